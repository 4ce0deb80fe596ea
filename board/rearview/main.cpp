// rearview PACKAGE [OVERLAY-ID[@X,Y]]... [--no-signal ID]
// Waits for reverse gear; while it is engaged, shows the camera's frames with
// the package's overlays over them, in the order given, and the no-signal
// picture when the camera gives nothing. Leaving reverse clears the screen.
#include "rearview.h"

#include <errno.h>
#include <mrf.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "../monitors/camera_power.h"

namespace {

#define MAX_OVERLAYS 32

struct placed_overlay {
  struct rv_overlay image;
  int32_t x;
  int32_t y;
};

struct options {
  const char *package;
  uint32_t ids[MAX_OVERLAYS];
  int32_t xs[MAX_OVERLAYS];
  int32_t ys[MAX_OVERLAYS];
  int count;
  bool no_signal_given;
  uint32_t no_signal_id;
};

void usage() {
  fputs("Usage: rearview PACKAGE [OVERLAY-ID[@X,Y]]... [--no-signal ID]\n", stderr);
  exit(2);
}

// A decimal number that fits its type; false otherwise.
bool parse_number(const char *text, const char **end, int64_t low, int64_t high, int64_t *out) {
  const char *p = text;
  bool negative = false;
  if (*p == '-' && low < 0) {
    negative = true;
    ++p;
  }
  if (*p < '0' || *p > '9')
    return false;
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    if (v > high + 1)
      return false;
    ++p;
  }
  if (negative)
    v = -v;
  if (v < low || v > high)
    return false;
  *end = p;
  *out = v;
  return true;
}

bool parse_id(const char *text, uint32_t *id) {
  const char *end;
  int64_t v;
  if (!parse_number(text, &end, 0, UINT32_MAX, &v) || *end != '\0')
    return false;
  *id = static_cast<uint32_t>(v);
  return true;
}

// ID, or ID@X,Y with X and Y signed.
bool parse_overlay(const char *text, uint32_t *id, int32_t *x, int32_t *y) {
  const char *end;
  int64_t v, vx, vy;
  if (!parse_number(text, &end, 0, UINT32_MAX, &v))
    return false;
  *id = static_cast<uint32_t>(v);
  *x = *y = 0;
  if (*end == '\0')
    return true;
  if (*end != '@' || !parse_number(end + 1, &end, INT32_MIN, INT32_MAX, &vx) || *end != ',' ||
      !parse_number(end + 1, &end, INT32_MIN, INT32_MAX, &vy) || *end != '\0')
    return false;
  *x = static_cast<int32_t>(vx);
  *y = static_cast<int32_t>(vy);
  return true;
}

void parse_options(int argc, char **argv, struct options *o) {
  memset(o, 0, sizeof *o);
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (strcmp(a, "--no-signal") == 0) {
      if (i + 1 >= argc || !parse_id(argv[i + 1], &o->no_signal_id)) {
        fprintf(stderr, "rearview: --no-signal takes an entry identifier\n");
        usage();
      }
      o->no_signal_given = true;
      ++i;
    } else if (o->package == nullptr && a[0] != '\0') {
      o->package = a;
    } else {
      if (o->count == MAX_OVERLAYS) {
        fprintf(stderr, "rearview: at most %d overlays\n", MAX_OVERLAYS);
        usage();
      }
      if (!parse_overlay(a, &o->ids[o->count], &o->xs[o->count], &o->ys[o->count])) {
        fprintf(stderr, "rearview: \"%s\" is not OVERLAY-ID or OVERLAY-ID@X,Y\n", a);
        usage();
      }
      ++o->count;
    }
  }
  if (o->package == nullptr)
    usage();
}

// The entry as an image the picture rule draws; false (said) when it is none.
bool image_entry(const MrfPackage *package, uint32_t id, struct rv_overlay *out) {
  MrfEntry e;
  const int rc = Mrf_Find(package, id, &e);
  if (rc != 0) {
    fprintf(stderr, "rearview: entry %u: %s\n", id, Mrf_Error(rc));
    return false;
  }
  if (e.type != 1 || (e.bits_per_pixel != 16 && e.bits_per_pixel != 32)) {
    fprintf(stderr, "rearview: entry %u is not an image\n", id);
    return false;
  }
  out->pixels = e.data;
  out->width = e.width;
  out->height = e.height;
  out->bits_per_pixel = e.bits_per_pixel;
  return true;
}

// What the screen shows, told once each time it changes.
enum screen_shows { SHOWS_NOTHING, SHOWS_CAMERA, SHOWS_NO_SIGNAL };

// The frame with the overlays over it, on the screen.
void show_camera(struct rv_canvas *canvas, struct display *screen, const placed_overlay *overlays,
                 int count, const struct frame *f, enum screen_shows *shows) {
  rv_draw_frame(canvas, f->pixels, f->format, f->width, f->height, f->stride);
  for (int i = 0; i < count; ++i)
    rv_draw_overlay(canvas, &overlays[i].image, overlays[i].x, overlays[i].y);
  display_show(screen, canvas);
  if (*shows != SHOWS_CAMERA)
    puts("camera shown");
  *shows = SHOWS_CAMERA;
}

int64_t now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  options o;
  parse_options(argc, argv, &o);

  MrfPackage *package = nullptr;
  const int rc = Mrf_Open(o.package, &package);
  if (rc != 0) {
    fprintf(stderr, "rearview: %s: %s\n", o.package, Mrf_Error(rc));
    return 1;
  }
  placed_overlay overlays[MAX_OVERLAYS];
  for (int i = 0; i < o.count; ++i) {
    if (!image_entry(package, o.ids[i], &overlays[i].image))
      return 1;
    overlays[i].x = o.xs[i];
    overlays[i].y = o.ys[i];
  }
  rv_overlay no_signal;
  if (o.no_signal_given && !image_entry(package, o.no_signal_id, &no_signal))
    return 1;

  display screen;
  if (!display_open(&screen))
    return 1;
  rv_canvas canvas = {static_cast<uint32_t *>(calloc(size_t{screen.width} * screen.height, 4)),
                      screen.width, screen.height};
  if (canvas.pixels == nullptr) {
    fputs("rearview: out of memory for the canvas\n", stderr);
    return 1;
  }

  const int gear = gear_open();
  if (gear < 0)
    return 1;
  // The camera streams from the start, and the newest frame is kept while
  // reverse is not engaged, so that reverse gear shows it at once. Ready once
  // the first frame is in hand, or the camera has given none for the limit.
  camera cam;
  if (!camera_start(&cam, screen.width, screen.height))
    cam.fd = -1;
  frame held;
  bool have_frame = false;
  int64_t held_at = 0;
  const int64_t started = now_ms();
  while (cam.fd >= 0 && !have_frame) {
    const int64_t left = started + NO_SIGNAL_MS - now_ms();
    if (left <= 0)
      break;
    pollfd p = {cam.fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR)
      break;
    if (p.revents == 0)
      continue;
    const int took = camera_take(&cam, &held);
    if (took < 0)
      puts("camera lost");
    if (took > 0) {
      have_frame = true;
      held_at = now_ms();
    }
  }
  puts("rearview ready");

  screen_shows shows = SHOWS_NOTHING;
  bool reverse = false;
  int64_t last_frame = 0;
  for (;;) {
    pollfd fds[2];
    nfds_t n = 0;
    fds[n++] = {gear, POLLIN, 0};
    const int cam_slot = cam.fd >= 0 ? static_cast<int>(n) : -1;
    if (cam.fd >= 0)
      fds[n++] = {cam.fd, POLLIN, 0};
    int timeout = -1;
    if (reverse && shows != SHOWS_NO_SIGNAL) {
      const int64_t left = last_frame + NO_SIGNAL_MS - now_ms();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    if (poll(fds, n, timeout) < 0) {
      if (errno == EINTR)
        continue;
      perror("rearview: poll");
      return 1;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      int32_t word = 0;
      const ssize_t got = read(gear, &word, sizeof word);
      if ((got < 0 && errno != EAGAIN && errno != EINTR) || got == 0) {
        // Without the driver no transition can be learnt any more.
        if (got < 0)
          puts("read backcar_signal_status fail");
        fprintf(stderr, "rearview: %s %s\n", BACKCAR_NODE,
                got == 0 ? "hung up" : strerror(errno));
        rv_clear(&canvas);
        display_show(&screen, &canvas);
        return 1;
      }
      if (got > 0) {
        const bool into = word == STATUS_WORD_INTO;
        printf("backcar_signal_status: %d\n", static_cast<int>(word));
        puts(into ? "into backcar!" : "outof backcar!");
        if (into && !reverse) {
          reverse = true;
          last_frame = now_ms();
          // The newest frame, if the camera gave it within the limit: the
          // camera streams, so it is at most a frame's time old.
          if (have_frame && last_frame - held_at < NO_SIGNAL_MS) {
            show_camera(&canvas, &screen, overlays, o.count, &held, &shows);
            last_frame = held_at;
          }
        } else if (!into && reverse) {
          reverse = false;
          rv_clear(&canvas);
          display_show(&screen, &canvas);
          shows = SHOWS_NOTHING;
          puts("screen cleared");
        }
      }
    }
    if (cam_slot >= 0 && (fds[cam_slot].revents & (POLLIN | POLLERR | POLLHUP))) {
      // The newest frame replaces the one held (handed back to the camera).
      const int took = camera_take(&cam, &held);
      if (took < 0) {
        puts("camera lost");
        have_frame = false;
      } else if (took > 0) {
        have_frame = true;
        held_at = now_ms();
        if (reverse) {
          show_camera(&canvas, &screen, overlays, o.count, &held, &shows);
          last_frame = held_at;
        }
      }
    }
    if (reverse && shows != SHOWS_NO_SIGNAL && now_ms() - last_frame >= NO_SIGNAL_MS) {
      rv_clear(&canvas);
      if (o.no_signal_given) {
        // Centred, as a frame of its size would be.
        const int32_t x =
            (static_cast<int32_t>(canvas.width) - static_cast<int32_t>(no_signal.width)) / 2;
        const int32_t y =
            (static_cast<int32_t>(canvas.height) - static_cast<int32_t>(no_signal.height)) / 2;
        rv_draw_overlay(&canvas, &no_signal, x, y);
      }
      display_show(&screen, &canvas);
      shows = SHOWS_NO_SIGNAL;
      puts("no signal shown");
    }
  }
}
