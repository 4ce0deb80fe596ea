// The camera "/dev/video0": V4L2 capture with mmap buffers. Its entry in the
// simulator folder is a plain file whose presence is the camera's; the file
// beside it says what the camera gives, read again for every frame:
//   video0.mode  "<format> <width> <height> <frames a second> solid <r> <g> <b>"
//                "<format> <width> <height> <frames a second> image <file>"
//                "<format> <width> <height> <frames a second> off"
// with <format> one of xbgr32, xrgb32, rgb565, yuyv; an image file holds
// width x height pixels of 3 bytes (red, green, blue), rows back to back;
// "off" streams but gives no frame (no signal). The descriptor a program
// holds is a timer that fires at the frame rate while streaming, so poll and
// select wake when a frame is due; buffers live in one shared memory file.
#include "camera_frames.h"
#include "control.h"
#include "sim.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>

namespace {

constexpr const char *video_node = "/dev/video0";
// Requests for more buffers are cut to this number, which also sizes the queued array, so an index
// below cam.count is a valid index into it.
constexpr uint32_t max_buffers = 8;

struct camera_mode {
  camera_format format;
  uint32_t width, height, rate;
  enum { SOLID, IMAGE, OFF } kind;
  uint8_t rgb[3];
  char image[1024];
};

// One camera per process, as one program holds one.
struct camera_state {
  // The timer's descriptor, or -1 while the camera is closed. Open, close and mmap all test it to
  // tell whether the camera is in use and whether a descriptor belongs to it.
  int fd = -1;
  int memory = -1;  // the buffers' shared memory file
  uint8_t *buffers = nullptr;
  size_t buffer_size = 0;  // one buffer, rounded up to whole pages
  uint32_t count = 0;
  // True while a buffer waits for a frame: QBUF sets it, and a filled DQBUF, STREAMOFF or freeing
  // the buffers clears it.
  bool queued[max_buffers] = {};
  bool streaming = false;
  uint32_t sequence = 0;
  // The mode that buffer sizes and format replies are worked out from. It stays fixed while
  // buffers exist, even if the mode file changes.
  camera_mode mode{};
} cam;

// On false, *m may be partly filled, so callers read into a local and use it only after success.
bool read_mode(int fd, camera_mode *m) {
  char text[1200];
  if (sim_read_side(fd, "mode", text, sizeof text) < 0) return false;
  char format[16] = "", kind[16] = "";
  int used = 0;
  unsigned w = 0, h = 0, rate = 0;
  // %n stores where the kind's own arguments begin and is not counted in the result, hence 5. For
  // "rgb565 640 480 30 solid 255 0 0" used is 24, the offset of "255".
  if (sscanf(text, "%15s %u %u %u %15s %n", format, &w, &h, &rate, kind, &used) < 5) return false;
  // The size limit keeps byte counts and buffer offsets within 32 bits: 8192 x 8192 at 4 bytes is
  // 268435456, and eight such buffers take 2^31. A rate of 0 would divide by zero in arm_timer.
  // YUYV stores pixels in pairs, so its width must be even.
  if (!camera_format_named(format, &m->format) || w == 0 || h == 0 || w > 8192 || h > 8192 ||
      rate == 0 || rate > 1000 || (m->format == CAMERA_YUYV && (w & 1)))
    return false;
  m->width = w, m->height = h, m->rate = rate;
  if (strcmp(kind, "solid") == 0) {
    unsigned r, g, b;
    if (sscanf(text + used, "%u %u %u", &r, &g, &b) != 3 || r > 255 || g > 255 || b > 255)
      return false;
    m->kind = camera_mode::SOLID;
    m->rgb[0] = static_cast<uint8_t>(r), m->rgb[1] = static_cast<uint8_t>(g),
    m->rgb[2] = static_cast<uint8_t>(b);
  } else if (strcmp(kind, "image") == 0) {
    m->kind = camera_mode::IMAGE;
    if (sscanf(text + used, "%1023s", m->image) != 1) return false;
  } else if (strcmp(kind, "off") == 0) {
    m->kind = camera_mode::OFF;
  } else {
    return false;
  }
  return true;
}

uint32_t fourcc(camera_format f) {
  switch (f) {
    case CAMERA_XBGR32: return V4L2_PIX_FMT_XBGR32;
    case CAMERA_XRGB32: return V4L2_PIX_FMT_XRGB32;
    case CAMERA_RGB565: return V4L2_PIX_FMT_RGB565;
    case CAMERA_YUYV: return V4L2_PIX_FMT_YUYV;
  }
  return 0;
}

uint32_t frame_bytes(const camera_mode &m) {
  return m.width * m.height * camera_bytes_per_pixel(m.format);
}

// Rows carry no padding: 640x480 rgb565 gives 1280 bytes a line and an image of 614400.
void describe(const camera_mode &m, v4l2_pix_format *p) {
  memset(p, 0, sizeof *p);
  p->width = m.width;
  p->height = m.height;
  p->pixelformat = fourcc(m.format);
  p->field = V4L2_FIELD_NONE;
  p->bytesperline = m.width * camera_bytes_per_pixel(m.format);
  p->sizeimage = frame_bytes(m);
  p->colorspace = m.format == CAMERA_YUYV ? V4L2_COLORSPACE_SMPTE170M : V4L2_COLORSPACE_SRGB;
}

int fail(int error) {
  errno = error;
  return -1;
}

void note(const char *text) { sim_note(video_node, text); }

// The frame's pixels as the mode makes them; false when the image is missing
// or of another size.
bool fill(const camera_mode &m, uint8_t *out) {
  const size_t pixels = size_t{m.width} * m.height;
  uint8_t *rgb = static_cast<uint8_t *>(malloc(pixels * 3));
  if (rgb == nullptr) return false;
  bool ok = true;
  if (m.kind == camera_mode::SOLID) {
    // Both kinds first build a plain red, green, blue picture, so camera_fill alone handles the
    // pixel formats.
    for (size_t i = 0; i < pixels; ++i) memcpy(rgb + i * 3, m.rgb, 3);
  } else {
    const int f = sim_real_open(m.image, O_RDONLY | O_CLOEXEC, 0);
    size_t got = 0;
    // A read may return less than asked, so it repeats until width x height x 3 bytes are in. A
    // missing file, an error or an early end leaves got short, and the output buffer is then not
    // touched.
    while (f >= 0 && got < pixels * 3) {
      const ssize_t n = sim_real_read(f, rgb + got, pixels * 3 - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (f >= 0) sim_real_close(f);
    ok = got == pixels * 3;
  }
  if (ok) camera_fill(m.format, m.width, m.height, rgb, out);
  free(rgb);
  return ok;
}

void release_buffers() {
  // The unmapping needs the old count for its length, so it comes before the reset. Mappings the
  // program made through video_mmap are its own and keep the memory alive until it unmaps them.
  if (cam.buffers != nullptr) munmap(cam.buffers, cam.buffer_size * cam.count);
  if (cam.memory >= 0) sim_real_close(cam.memory);
  cam.buffers = nullptr;
  cam.memory = -1;
  cam.count = 0;
  memset(cam.queued, 0, sizeof cam.queued);
}

// Off leaves the whole itimerspec zero, which disarms the timer. On makes the first frame due one
// period after the start.
void arm_timer(bool on) {
  itimerspec t;
  memset(&t, 0, sizeof t);
  if (on) {
    const long period = 1000000000L / static_cast<long>(cam.mode.rate);
    // tv_nsec must stay below one second, so the period is split: at 1 frame a second it is 1 s
    // and 0 ns, at 30 it is 0 s and 33333333 ns.
    t.it_interval.tv_sec = period / 1000000000L;
    t.it_interval.tv_nsec = period % 1000000000L;
    t.it_value = t.it_interval;
  }
  timerfd_settime(cam.fd, 0, &t, nullptr);
}

int request_buffers(v4l2_requestbuffers *r) {
  if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP) return fail(EINVAL);
  if (cam.streaming) return fail(EBUSY);
  // The old buffers go before anything new is made, so a count of 0 just frees them, and a later
  // failure leaves the camera with none.
  release_buffers();
  memset(r->reserved, 0, sizeof r->reserved);
  if (r->count == 0) return 0;
  const uint32_t count = r->count > max_buffers ? max_buffers : r->count;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Mapping offsets must be multiples of the page size, so each buffer fills whole pages. With
  // 4096-byte pages, an 800x480 rgb565 frame of 768000 bytes takes 188 pages, 770048 bytes.
  const size_t size = (frame_bytes(cam.mode) + page - 1) / page * page;
  const int memory = memfd_create("devsim-camera", MFD_CLOEXEC);
  if (memory < 0) return -1;
  if (ftruncate(memory, static_cast<off_t>(size * count)) != 0) {
    sim_real_close(memory);
    return fail(ENOMEM);
  }
  void *p = sim_real_mmap(nullptr, size * count, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
  if (p == MAP_FAILED) {
    sim_real_close(memory);
    return fail(ENOMEM);
  }
  cam.memory = memory;
  cam.buffers = static_cast<uint8_t *>(p);
  cam.buffer_size = size;
  cam.count = count;
  r->count = count;
  return 0;
}

void describe_buffer(uint32_t i, v4l2_buffer *b) {
  const uint32_t index = i;
  memset(b, 0, sizeof *b);
  b->index = index;
  b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b->memory = V4L2_MEMORY_MMAP;
  // The program hands this offset back to mmap, where video_mmap uses it unchanged as the place in
  // the shared memory file. The length below is the frame's, without the page rounding.
  b->m.offset = static_cast<uint32_t>(index * cam.buffer_size);
  b->length = frame_bytes(cam.mode);
  b->flags = V4L2_BUF_FLAG_MAPPED | (cam.queued[index] ? V4L2_BUF_FLAG_QUEUED : 0);
  b->field = V4L2_FIELD_NONE;
}

// The next frame into a queued buffer, once the timer says one is due.
int dequeue(v4l2_buffer *b) {
  if (!cam.streaming) return fail(EINVAL);
  const bool wait = (fcntl(cam.fd, F_GETFL) & O_NONBLOCK) == 0;
  for (;;) {
    uint32_t i = 0;
    while (i < cam.count && !cam.queued[i]) ++i;
    // With nothing queued there is no buffer to fill, so a blocking call fails at once instead of
    // waiting for a frame it could not store.
    if (i == cam.count) return fail(wait ? EINVAL : EAGAIN);
    uint64_t due = 0;
    // The read waits for the timer and resets its expiry count. Several missed periods therefore
    // give one frame, not a burst.
    if (sim_real_read(cam.fd, &due, sizeof due) != sizeof due) return -1;  // EAGAIN or EINTR
    camera_mode m;
    // The mode is read afresh, so a new colour or image shows in the next frame. A changed format
    // or size no longer fits the buffers and counts as no signal; the buffer stays queued.
    if (!read_mode(cam.fd, &m) || m.format != cam.mode.format || m.width != cam.mode.width ||
        m.height != cam.mode.height || m.kind == camera_mode::OFF ||
        !fill(m, cam.buffers + i * cam.buffer_size)) {
      if (!wait) return fail(EAGAIN);
      continue;  // no signal: nothing comes until the camera gives frames again
    }
    // This clears the whole structure, so the flags, byte count, sequence and timestamp have to be
    // set after it.
    describe_buffer(i, b);
    cam.queued[i] = false;
    b->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    b->bytesused = frame_bytes(cam.mode);
    b->sequence = cam.sequence++;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    b->timestamp.tv_sec = now.tv_sec;
    b->timestamp.tv_usec = now.tv_nsec / 1000;
    return 0;
  }
}

int video_ioctl(int fd, unsigned int request, void *arg) {
  if (arg == nullptr) return fail(EFAULT);
  camera_mode m;
  if (!read_mode(fd, &m)) return fail(EIO);
  // Follows the mode file only while no buffers exist and nothing streams; from REQBUFS on, the
  // size the program was told holds until the buffers are freed.
  if (!cam.streaming && cam.count == 0) cam.mode = m;
  switch (request) {
    case VIDIOC_QUERYCAP: {
      v4l2_capability *c = static_cast<v4l2_capability *>(arg);
      memset(c, 0, sizeof *c);
      strncpy(reinterpret_cast<char *>(c->driver), "devsim", sizeof c->driver - 1);
      strncpy(reinterpret_cast<char *>(c->card), "devsim camera", sizeof c->card - 1);
      strncpy(reinterpret_cast<char *>(c->bus_info), "platform:devsim", sizeof c->bus_info - 1);
      c->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
      c->capabilities = c->device_caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      v4l2_fmtdesc *d = static_cast<v4l2_fmtdesc *>(arg);
      if (d->index != 0 || d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      // Saved before the memset, which would wipe the caller's index and type from the same
      // structure.
      const uint32_t index = d->index, type = d->type;
      memset(d, 0, sizeof *d);
      d->index = index, d->type = type;
      d->pixelformat = fourcc(cam.mode.format);
      return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
      // The camera makes one format at one size: every request gets it.
      v4l2_format *f = static_cast<v4l2_format *>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      if (request == VIDIOC_S_FMT && cam.count != 0) return fail(EBUSY);
      describe(cam.mode, &f->fmt.pix);
      return 0;
    }
    case VIDIOC_REQBUFS:
      return request_buffers(static_cast<v4l2_requestbuffers *>(arg));
    case VIDIOC_QUERYBUF: {
      v4l2_buffer *b = static_cast<v4l2_buffer *>(arg);
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= cam.count) return fail(EINVAL);
      describe_buffer(b->index, b);
      return 0;
    }
    case VIDIOC_QBUF: {
      v4l2_buffer *b = static_cast<v4l2_buffer *>(arg);
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP ||
          b->index >= cam.count || cam.queued[b->index])
        return fail(EINVAL);
      cam.queued[b->index] = true;
      b->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_QUEUED;
      return 0;
    }
    case VIDIOC_DQBUF:
      return dequeue(static_cast<v4l2_buffer *>(arg));
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF: {
      if (*static_cast<int *>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      const bool on = request == VIDIOC_STREAMON;
      if (on && cam.count == 0) return fail(EINVAL);
      // Repeating the current state succeeds without restarting the timer or sending a second
      // note.
      if (on != cam.streaming) {
        cam.streaming = on;
        arm_timer(on);
        // Stopping takes back all buffers, so the program must queue them again before it can
        // dequeue after the next start.
        if (!on)
          for (bool &q : cam.queued) q = false;
        char text[64];
        snprintf(text, sizeof text, on ? "stream on %ux%u" : "stream off", cam.mode.width,
                 cam.mode.height);
        note(text);
      }
      return 0;
    }
    default:
      return fail(ENOTTY);
  }
}

int video_open(const char *entry, int flags) {
  struct stat st;
  if (stat(entry, &st) != 0) return -1;
  // A second open in the same process is refused until video_close resets the state, because there
  // is only one cam.
  if (cam.fd >= 0) return fail(EBUSY);
  // O_NONBLOCK is carried over to the timer, where dequeue later reads it back to choose between
  // waiting and EAGAIN.
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | ((flags & O_NONBLOCK) ? TFD_NONBLOCK : 0));
  if (fd < 0) return -1;
  cam = camera_state{};
  cam.fd = fd;
  return fd;
}

void video_close(int fd) {
  if (fd != cam.fd) return;
  release_buffers();
  cam = camera_state{};
}

// The descriptor is a timer and has no memory to map, so the request is redirected to the buffers'
// file. The mapping must be shared for the program to see the frames that fill writes later.
void *video_mmap(void *addr, size_t length, int prot, int flags, int fd, long long offset) {
  if (fd != cam.fd || cam.buffers == nullptr || offset < 0 ||
      static_cast<unsigned long long>(offset) + length > cam.buffer_size * cam.count ||
      (flags & MAP_SHARED) == 0) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  return sim_real_mmap(addr, length, prot, flags, cam.memory, offset);
}

const sim_device video_device = {
    video_node, video_open, video_ioctl, nullptr, nullptr, nullptr, nullptr, video_close, 81, 0, 0660, 0,
};
// Mapping is hooked here because the device table has no slot for it; the last entry, fsync, is
// unused by the camera.
const sim_memory_hooks video_memory = {&video_device, video_mmap, nullptr};

__attribute__((constructor)) void register_video() {
  sim_register(&video_device);
  sim_register_memory(&video_memory);
}

}  // namespace
