// The display "/dev/fb0". Its entry in the simulator folder is a regular
// file holding the screen's pixels, row after row, so a program's mmap and
// write reach it as they would the driver's memory, and the harness reads
// the screen from it. The file beside it says what the screen is:
//   fb0.mode   "<width> <height> xrgb8888|rgb565 [<bytes a row>]"
// The screen information requests are answered from it; fsync tells the
// harness that a picture is ready ("fsync ns=<its CLOCK_MONOTONIC time>"), and
// returns once it has seen it.
#include "control.h"
#include "sim.h"

#include <linux/fb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <cerrno>

namespace {

constexpr const char *fb_node = "/dev/fb0";

struct fb_mode {
  uint32_t width, height, bpp, stride;
};

bool read_mode(int fd, fb_mode *m) {
  char text[128];
  if (sim_read_side(fd, "mode", text, sizeof text) < 0) return false;
  char format[32] = "";
  unsigned w = 0, h = 0, stride = 0;
  const int n = sscanf(text, "%u %u %31s %u", &w, &h, format, &stride);
  if (n < 3 || w == 0 || h == 0) return false;
  if (strcmp(format, "xrgb8888") == 0)
    m->bpp = 32;
  else if (strcmp(format, "rgb565") == 0)
    m->bpp = 16;
  else
    return false;
  m->width = w;
  m->height = h;
  m->stride = n == 4 ? stride : w * (m->bpp / 8);
  return true;
}

void field(fb_bitfield *f, uint32_t offset, uint32_t length) {
  f->offset = offset;
  f->length = length;
  f->msb_right = 0;
}

int fb_ioctl(int fd, unsigned int request, void *arg) {
  fb_mode m;
  if (!read_mode(fd, &m)) {
    errno = ENODEV;
    return -1;
  }
  switch (request) {
    case FBIOGET_VSCREENINFO: {
      if (arg == nullptr) break;
      fb_var_screeninfo v;
      memset(&v, 0, sizeof v);
      v.xres = v.xres_virtual = m.width;
      v.yres = v.yres_virtual = m.height;
      v.bits_per_pixel = m.bpp;
      if (m.bpp == 32) {
        field(&v.red, 16, 8), field(&v.green, 8, 8), field(&v.blue, 0, 8);
      } else {
        field(&v.red, 11, 5), field(&v.green, 5, 6), field(&v.blue, 0, 5);
      }
      v.height = v.width = UINT32_MAX;
      memcpy(arg, &v, sizeof v);
      return 0;
    }
    case FBIOGET_FSCREENINFO: {
      if (arg == nullptr) break;
      fb_fix_screeninfo f;
      memset(&f, 0, sizeof f);
      strncpy(f.id, "devsim", sizeof f.id - 1);
      f.smem_len = m.stride * m.height;
      f.type = FB_TYPE_PACKED_PIXELS;
      f.visual = FB_VISUAL_TRUECOLOR;
      f.line_length = m.stride;
      memcpy(arg, &f, sizeof f);
      return 0;
    }
    case FBIOPUT_VSCREENINFO: {
      // The mode is the scenario's: only the same one is taken.
      if (arg == nullptr) break;
      const fb_var_screeninfo *v = static_cast<const fb_var_screeninfo *>(arg);
      if (v->xres == m.width && v->yres == m.height && v->bits_per_pixel == m.bpp) return 0;
      errno = EINVAL;
      return -1;
    }
    case FBIOPAN_DISPLAY:
    case FBIOBLANK:
      return 0;
    default:
      errno = ENOTTY;
      return -1;
  }
  errno = EFAULT;
  return -1;
}

// The note says when the program asked for the picture, on its own
// CLOCK_MONOTONIC: "fsync ns=<nanoseconds>".
int fb_fsync(int fd) {
  (void)fd;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char text[48];
  snprintf(text, sizeof text, "fsync ns=%lld",
           static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec);
  sim_note(fb_node, text);
  return 0;
}

const sim_device fb_device = {
    fb_node, nullptr, fb_ioctl, nullptr, nullptr, nullptr, nullptr, nullptr, 29, 0, 0660, 0,
};
const sim_memory_hooks fb_memory = {&fb_device, nullptr, fb_fsync};

__attribute__((constructor)) void register_fb() {
  sim_register(&fb_device);
  sim_register_memory(&fb_memory);
}

}  // namespace
