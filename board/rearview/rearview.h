// rearview: the camera's frames on the display, with the package's overlays
// drawn over them, while reverse gear is engaged.
#pragma once

#include <stdint.h>

#include "compose.h"

#define CAMERA_NODE "/dev/video0"
#define DISPLAY_NODE "/dev/fb0"

// How long reverse gear may wait for a frame before the no-signal picture.
#define NO_SIGNAL_MS 500

// The display: its mapping (or a buffer written with write(2) where the
// driver maps nothing), size, format and bytes per row.
struct display {
  int fd;
  uint8_t *screen;
  bool mapped;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  enum rv_screen_format format;
  size_t size;
};

// Opens the display and reads its format; false (with a line on standard
// error) when it cannot be used.
bool display_open(struct display *d);
// Shows the canvas: packs it into the screen and flushes it to the driver.
void display_show(struct display *d, const struct rv_canvas *canvas);
void display_close(struct display *d);

// A frame the camera handed out, until camera_release.
struct frame {
  const uint8_t *pixels;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  enum rv_frame_format format;
};

#define CAMERA_BUFFERS 4

struct camera {
  int fd;
  bool streaming;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  enum rv_frame_format format;
  void *buffers[CAMERA_BUFFERS];
  size_t lengths[CAMERA_BUFFERS];
  uint32_t count;
  int held;  // the buffer handed out, or -1
};

// Opens the camera, asks for frames of the screen's size in a format the
// picture rule takes, and starts streaming. False (with a line on standard
// error) when any step fails; the camera is then closed.
bool camera_start(struct camera *c, uint32_t width, uint32_t height);
// Takes the newest frame queued, handing back the older ones and the one
// held before. 1: a frame, 0: none new (the one held stays), -1: the camera
// failed and is closed.
int camera_take(struct camera *c, struct frame *out);
void camera_release(struct camera *c);
void camera_stop(struct camera *c);

// Reverse gear: the reverse-camera driver's node set up as the monitors set
// it up, then read by poll(2). Returns the descriptor, or -1.
int gear_open(void);
