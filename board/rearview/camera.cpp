/*
 * Captures frames from the V4L2 device at CAMERA_NODE through memory-mapped buffers, without
 * copying pixels. camera_start comes first: it settles a format, maps and queues the buffers, then
 * starts streaming. camera_take hands out the newest filled buffer, which stays held, out of the
 * driver's queue, until a newer frame replaces it or camera_release gives it back. camera_stop
 * undoes all of this and also cleans up after a failed start or dequeue, so either failure leaves
 * fd and held at -1.
 */
#include "rearview.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The camera formats the picture rule takes, in the order asked for.
struct known_format {
  uint32_t fourcc;
  enum rv_frame_format format;
  // Bytes per pixel, from which try_format works out the smallest possible stride.
  uint32_t bytes;
};

const known_format known_formats[] = {
    {V4L2_PIX_FMT_XBGR32, RV_FRAME_BGRX32, 4}, {V4L2_PIX_FMT_BGR32, RV_FRAME_BGRX32, 4},
    {V4L2_PIX_FMT_XRGB32, RV_FRAME_XRGB32, 4}, {V4L2_PIX_FMT_RGB32, RV_FRAME_XRGB32, 4},
    {V4L2_PIX_FMT_RGB565, RV_FRAME_RGB565, 2}, {V4L2_PIX_FMT_YUYV, RV_FRAME_YUYV, 2},
};

const known_format *find_format(uint32_t fourcc) {
  for (const known_format &k : known_formats)
    if (k.fourcc == fourcc)
      return &k;
  return nullptr;
}

// A signal can interrupt the call before it has done anything, so EINTR means try again; other
// failures return -1 with errno kept for the caller.
int xioctl(int fd, unsigned long request, void *arg) {
  int r;
  do
    r = ioctl(fd, request, arg);
  while (r == -1 && errno == EINTR);
  return r;
}

// A capture buffer of this camera, by index.
v4l2_buffer mmap_buffer(uint32_t index) {
  v4l2_buffer b;
  // V4L2 wants reserved fields zero, so the whole struct is cleared before the few used ones are
  // set.
  memset(&b, 0, sizeof b);
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  b.index = index;
  return b;
}

// Hands a buffer back to the camera to fill.
void requeue(int fd, uint32_t index) {
  v4l2_buffer b = mmap_buffer(index);
  xioctl(fd, VIDIOC_QBUF, &b);
}

// Reports errno before camera_stop, whose own calls may overwrite it. Returns false so that
// camera_start can clean up and leave in one statement.
bool fail(struct camera *c, const char *step) {
  fprintf(stderr, "rearview: %s: %s: %s\n", CAMERA_NODE, step, strerror(errno));
  camera_stop(c);
  return false;
}

// Asks for the format at the screen's size where the camera can make it;
// false when the camera refuses it or gives one the rule does not take.
bool try_format(struct camera *c, uint32_t fourcc, uint32_t width, uint32_t height) {
  v4l2_format f;
  memset(&f, 0, sizeof f);
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.width = width;
  f.fmt.pix.height = height;
  f.fmt.pix.pixelformat = fourcc;
  f.fmt.pix.field = V4L2_FIELD_NONE;
  if (xioctl(c->fd, VIDIOC_S_FMT, &f) != 0)
    return false;
  // The driver may change the size and pixel format it was asked for, so what counts is what it
  // wrote back into f.
  const known_format *got = find_format(f.fmt.pix.pixelformat);
  if (got == nullptr || f.fmt.pix.width == 0 || f.fmt.pix.height == 0)
    return false;
  c->width = f.fmt.pix.width;
  c->height = f.fmt.pix.height;
  c->format = got->format;
  // A bytesperline too small for a row is replaced by the packed row size: 640 pixels of YUYV need
  // at least 640 * 2 = 1280 bytes.
  c->stride = f.fmt.pix.bytesperline >= c->width * got->bytes ? f.fmt.pix.bytesperline
                                                              : c->width * got->bytes;
  return true;
}

// The format the camera is set to when the rule takes it (as its system set
// it up), else the first it offers that the rule takes.
bool choose_format(struct camera *c, uint32_t width, uint32_t height) {
  v4l2_format now;
  memset(&now, 0, sizeof now);
  now.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // A camera already set to YUYV stays with it even though XBGR32 is listed first; try_format
  // still asks for the new size.
  if (xioctl(c->fd, VIDIOC_G_FMT, &now) == 0 && find_format(now.fmt.pix.pixelformat) != nullptr &&
      try_format(c, now.fmt.pix.pixelformat, width, height))
    return true;
  for (const known_format &k : known_formats)
    if (try_format(c, k.fourcc, width, height))
      return true;
  return false;
}

}  // namespace

bool camera_start(struct camera *c, uint32_t width, uint32_t height) {
  // Overwrites the struct without releasing anything, so a running camera must go through
  // camera_stop first. The zeroed pointers also let camera_stop tell mapped buffers from unmapped
  // ones.
  memset(c, 0, sizeof *c);
  c->held = -1;
  // O_NONBLOCK makes a dequeue with no frame ready fail with EAGAIN, which is how the loop in
  // camera_take ends.
  c->fd = open(CAMERA_NODE, O_RDWR | O_NONBLOCK);
  if (c->fd < 0)
    return fail(c, "cannot open");
  v4l2_capability cap;
  memset(&cap, 0, sizeof cap);
  if (xioctl(c->fd, VIDIOC_QUERYCAP, &cap) != 0)
    return fail(c, "not a camera");
  // capabilities covers the whole physical device; device_caps, when present, covers just this
  // node.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
    // The capability test sets no errno, so one is chosen here for fail to print.
    errno = ENODEV;
    return fail(c, "no streaming capture");
  }
  if (!choose_format(c, width, height)) {
    errno = EINVAL;
    return fail(c, "offers no format of XBGR32, XRGB32, RGB565 or YUYV");
  }
  v4l2_requestbuffers req;
  memset(&req, 0, sizeof req);
  req.count = CAMERA_BUFFERS;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (xioctl(c->fd, VIDIOC_REQBUFS, &req) != 0)
    return fail(c, "buffers refused");
  // The driver may grant fewer buffers than asked. One can be held by the caller, so a second is
  // needed for capture to go on.
  if (req.count < 2) {
    errno = ENOMEM;
    return fail(c, "fewer than two buffers");
  }
  c->count = req.count < CAMERA_BUFFERS ? req.count : CAMERA_BUFFERS;
  for (uint32_t i = 0; i < c->count; ++i) {
    v4l2_buffer b = mmap_buffer(i);
    if (xioctl(c->fd, VIDIOC_QUERYBUF, &b) != 0)
      return fail(c, "buffer not described");
    void *p = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, c->fd, b.m.offset);
    if (p == MAP_FAILED)
      return fail(c, "buffer not mapped");
    c->buffers[i] = p;
    c->lengths[i] = b.length;
    if (xioctl(c->fd, VIDIOC_QBUF, &b) != 0)
      return fail(c, "buffer not queued");
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(c->fd, VIDIOC_STREAMON, &type) != 0)
    return fail(c, "streaming refused");
  c->streaming = true;
  return true;
}

// Returns 1 with out filled, 0 when there is no new usable frame, and -1 when the camera is not
// open or had to be stopped. out->pixels points into the mapped buffer, so it must not be used
// after the next take that returns 1, a release or a stop.
int camera_take(struct camera *c, struct frame *out) {
  if (c->fd < 0)
    return -1;
  int newest = -1;
  uint32_t used = 0;
  for (;;) {
    // The index passed in is a placeholder; the dequeue overwrites it with the buffer it took.
    // With frames in buffers 0, 1 and 2 waiting, 0 and 1 are requeued and 2 is kept.
    v4l2_buffer b = mmap_buffer(0);
    if (xioctl(c->fd, VIDIOC_DQBUF, &b) != 0) {
      if (errno == EAGAIN)
        break;
      fprintf(stderr, "rearview: %s: frame lost: %s\n", CAMERA_NODE, strerror(errno));
      camera_stop(c);
      return -1;
    }
    if (b.index >= c->count)
      continue;
    if (newest >= 0)
      requeue(c->fd, static_cast<uint32_t>(newest));  // an older frame goes straight back
    newest = static_cast<int>(b.index);
    used = b.bytesused;
  }
  if (newest < 0)
    return 0;
  const size_t need = size_t{c->stride} * c->height;
  // A bytesused of 0 is taken as not reported, leaving just the mapped length to check. At stride
  // 1280 and height 480 a frame needs 614400 bytes.
  if ((used != 0 && used < need) || c->lengths[newest] < need) {
    // A short frame is not shown; the one held stays.
    requeue(c->fd, static_cast<uint32_t>(newest));
    return 0;
  }
  // The old frame is given up only now that its replacement has passed the size check.
  camera_release(c);
  c->held = newest;
  out->pixels = static_cast<const uint8_t *>(c->buffers[newest]);
  out->width = c->width;
  out->height = c->height;
  out->stride = c->stride;
  out->format = c->format;
  return 1;
}

void camera_release(struct camera *c) {
  if (c->held < 0 || c->fd < 0)
    return;
  requeue(c->fd, static_cast<uint32_t>(c->held));
  c->held = -1;
}

// Can be called again after a stop, since fd is then -1 and count 0. Streaming ends before the
// buffers are unmapped, and the descriptor is closed last.
void camera_stop(struct camera *c) {
  if (c->fd >= 0 && c->streaming) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(c->fd, VIDIOC_STREAMOFF, &type);
  }
  for (uint32_t i = 0; i < c->count; ++i)
    if (c->buffers[i] != nullptr)
      munmap(c->buffers[i], c->lengths[i]);
  if (c->fd >= 0)
    close(c->fd);
  memset(c, 0, sizeof *c);
  c->fd = -1;
  c->held = -1;
}
