/*
 * Opens the framebuffer, accepts only the two pixel layouts that rv_put_screen packs, and shows a
 * canvas by packing it into d->screen. That buffer is the device's shared mapping or, when mmap
 * fails, heap memory that display_show writes out with pwrite. The mapped flag records which, so
 * that showing and closing treat the buffer the right way. Once the node is open, each failure
 * path in display_open goes through display_close before returning false.
 */
#include "rearview.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

bool is_field(const fb_bitfield &f, uint32_t offset, uint32_t length) {
  return f.offset == offset && f.length == length;
}

// The two layouts the picture rule packs, from the driver's own description.
bool screen_format(const fb_var_screeninfo &v, enum rv_screen_format *out) {
  if (v.bits_per_pixel == 32 && is_field(v.red, 16, 8) && is_field(v.green, 8, 8) &&
      is_field(v.blue, 0, 8)) {
    *out = RV_SCREEN_XRGB8888;
    return true;
  }
  if (v.bits_per_pixel == 16 && is_field(v.red, 11, 5) && is_field(v.green, 5, 6) &&
      is_field(v.blue, 0, 5)) {
    *out = RV_SCREEN_RGB565;
    return true;
  }
  return false;
}

}  // namespace

bool display_open(struct display *d) {
  // Zeroing leaves screen null, so a display_close from an early failure finds no buffer to unmap
  // or free.
  memset(d, 0, sizeof *d);
  d->fd = open(DISPLAY_NODE, O_RDWR);
  if (d->fd < 0) {
    fprintf(stderr, "rearview: cannot open %s: %s\n", DISPLAY_NODE, strerror(errno));
    return false;
  }
  fb_var_screeninfo var;
  fb_fix_screeninfo fix;
  if (ioctl(d->fd, FBIOGET_VSCREENINFO, &var) != 0 || ioctl(d->fd, FBIOGET_FSCREENINFO, &fix) != 0) {
    fprintf(stderr, "rearview: %s gives no screen information: %s\n", DISPLAY_NODE,
            strerror(errno));
    display_close(d);
    return false;
  }
  if (!screen_format(var, &d->format)) {
    fprintf(stderr, "rearview: %s: %u bits a pixel (red %u/%u, green %u/%u, blue %u/%u) is "
            "neither XRGB8888 nor RGB565\n", DISPLAY_NODE, var.bits_per_pixel, var.red.offset,
            var.red.length, var.green.offset, var.green.length, var.blue.offset, var.blue.length);
    display_close(d);
    return false;
  }
  d->width = var.xres;
  d->height = var.yres;
  d->stride = fix.line_length;
  const uint32_t bytes = d->format == RV_SCREEN_XRGB8888 ? 4 : 2;
  // A row may be longer than its pixels, never shorter: 800 pixels of RGB565 need a stride of at
  // least 1600 bytes.
  if (d->width == 0 || d->height == 0 || d->stride < d->width * bytes) {
    fprintf(stderr, "rearview: %s: a screen of %ux%u with %u bytes a row cannot be drawn\n",
            DISPLAY_NODE, d->width, d->height, d->stride);
    display_close(d);
    return false;
  }
  d->size = size_t{d->stride} * d->height;
  void *map = mmap(nullptr, d->size, PROT_READ | PROT_WRITE, MAP_SHARED, d->fd, 0);
  if (map != MAP_FAILED) {
    d->screen = static_cast<uint8_t *>(map);
    d->mapped = true;
  } else {
    d->screen = static_cast<uint8_t *>(malloc(d->size));
    if (d->screen == nullptr) {
      fprintf(stderr, "rearview: out of memory for the screen\n");
      display_close(d);
      return false;
    }
  }
  return true;
}

void display_show(struct display *d, const struct rv_canvas *canvas) {
  rv_put_screen(canvas, d->screen, d->format, d->stride);
  if (!d->mapped) {
    size_t done = 0;
    while (done < d->size) {
      // The offset is explicit, so a short write resumes where it stopped and the next picture
      // starts at byte 0 again.
      const ssize_t n = pwrite(d->fd, d->screen + done, d->size - done, static_cast<off_t>(done));
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
  }
  // The driver puts what changed on the screen now.
  fsync(d->fd);
}

void display_close(struct display *d) {
  if (d->screen != nullptr) {
    if (d->mapped)
      munmap(d->screen, d->size);
    else
      free(d->screen);
  }
  if (d->fd >= 0)
    close(d->fd);
  // With both fields reset, a second display_close does nothing.
  d->screen = nullptr;
  d->fd = -1;
}
