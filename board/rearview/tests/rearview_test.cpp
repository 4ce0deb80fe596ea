// rearview against the simulated reverse-gear driver, display and camera:
// every picture is compared pixel for pixel with what the picture rule makes
// of the camera's frame and the package's overlays.
#include "camera_frames.h"
#include "compose.h"

#include "PackageBytes.h"
#include "board_test.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>

using namespace devsim;
namespace fs = std::filesystem;

namespace {

// Computes the wanted screen on the host and holds it against what the program wrote to the
// simulated display. A Bench sets up the drivers in a folder, a BoardProgram runs rearview there,
// and the test sends gear words and waits for the printed line that tells of each change. Tests
// count the pictures before they trigger a change, so that an older picture cannot pass for its
// result. Wanted screens come from expected_screen, and difference turns a mismatch into text,
// empty when the screens agree.
struct Screen {
  uint32_t width, height;
  rv_screen_format format;
  uint32_t stride() const { return width * (format == RV_SCREEN_XRGB8888 ? 4 : 2); }
  size_t size() const { return size_t{stride()} * height; }
  const char *name() const { return format == RV_SCREEN_XRGB8888 ? "xrgb8888" : "rgb565"; }
};

// The format values double as indexes into the tables below, so those tables must keep the order
// of the camera_format enum.
struct Camera {
  camera_format format;
  uint32_t width, height;
  std::vector<uint8_t> rgb;  // width * height * 3
};

// Pixels that name their place, so that a shift or a crop shows.
Camera patterned(camera_format format, uint32_t width, uint32_t height) {
  // At the sizes used here no channel wraps: at x = 15 red is 20 + 135 = 155, and at y = 10 green
  // is 200. Red steps by 9, more than the 8 that RGB565 drops, so neighbours in a row stay
  // different on a 16-bit screen too.
  Camera c{format, width, height, {}};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      c.rgb.push_back(static_cast<uint8_t>(20 + x * 9));
      c.rgb.push_back(static_cast<uint8_t>(30 + y * 17));
      c.rgb.push_back(static_cast<uint8_t>(200 - x * 3 - y * 5));
    }
  return c;
}

// An overlay entry: 32-bit pixels with varied alpha, or opaque 16-bit ones.
TestEntry overlay_entry(uint32_t id, uint32_t width, uint32_t height, uint32_t bpp) {
  std::vector<uint8_t> data;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      if (bpp == 32) {
        // The fourth byte is the alpha. It is 0 where x + y divides by 3, so some pixels must
        // leave the picture beneath untouched. Elsewhere it grows with x and wraps in the cast: x
        // = 3 gives 240, x = 4 gives 300 - 256 = 44.
        const uint8_t px[] = {static_cast<uint8_t>(x * 40), 0xF0, static_cast<uint8_t>(y * 50),
                              static_cast<uint8_t>((x + y) % 3 == 0 ? 0 : 60 + 60 * x)};
        data.insert(data.end(), px, px + 4);
      } else {
        // Full red, x * 7 in the green bits and y in the blue ones, stored low byte first. For x =
        // 1, y = 2 this is 0xF8E2, so the bytes are E2 F8. A width above 10 would push green into
        // the red bits.
        const uint16_t w = static_cast<uint16_t>(0xF800 | (x * 7) << 5 | y);
        data.push_back(static_cast<uint8_t>(w));
        data.push_back(static_cast<uint8_t>(w >> 8));
      }
    }
  return ImageEntry(id, width, height, bpp, data);
}

// x and y are the overlay's top left corner on the screen. They may be negative or leave part of
// the overlay off the screen.
struct Placed {
  TestEntry entry;
  int32_t x, y;
};

// The result points into the entry's own data, so the entry must outlive it.
rv_overlay as_overlay(const TestEntry &e) {
  return {e.data.data(), e.width, e.height, e.bitsPerPixel};
}

// What the screen should hold: the frame centred, the overlays in order.
std::vector<uint8_t> expected_screen(const Screen &s, const Camera *cam,
                                     const std::vector<Placed> &overlays) {
  // Zeroed pixels make everything that neither the frame nor an overlay covers black. A null
  // camera with no overlays therefore gives the cleared screen, and a null camera with one overlay
  // the no-signal screen.
  std::vector<uint32_t> pixels(size_t{s.width} * s.height, 0);
  rv_canvas canvas{pixels.data(), s.width, s.height};
  if (cam != nullptr) {
    std::vector<uint8_t> frame(size_t{cam->width} * cam->height * camera_bytes_per_pixel(cam->format));
    camera_fill(cam->format, cam->width, cam->height, cam->rgb.data(), frame.data());
    // Indexed by camera_format, so the order is that of the enum. camera_fill writes xbgr32 as the
    // bytes B, G, R, 0, which is the BGRX32 layout.
    const rv_frame_format formats[] = {RV_FRAME_BGRX32, RV_FRAME_XRGB32, RV_FRAME_RGB565,
                                       RV_FRAME_YUYV};
    rv_draw_frame(&canvas, frame.data(), formats[cam->format], cam->width, cam->height,
                  size_t{cam->width} * camera_bytes_per_pixel(cam->format));
  }
  // Order matters where overlays overlap, since a later one blends over what the earlier ones
  // left.
  for (const Placed &p : overlays) {
    const rv_overlay o = as_overlay(p.entry);
    rv_draw_overlay(&canvas, &o, p.x, p.y);
  }
  std::vector<uint8_t> out(s.size());
  rv_put_screen(&canvas, out.data(), s.format, s.stride());
  return out;
}

std::string difference(const Screen &s, const std::vector<uint8_t> &got,
                       const std::vector<uint8_t> &want) {
  // Checked first because the loop indexes both buffers by the size of one. It also reports the
  // empty vector that picture_after returns when no picture came, as a screen of 0 bytes.
  if (got.size() != want.size()) return "screen of " + std::to_string(got.size()) + " bytes";
  const uint32_t bytes = s.format == RV_SCREEN_XRGB8888 ? 4 : 2;
  size_t differing = 0, first = SIZE_MAX;
  // Steps by whole pixels, so a pixel with several wrong bytes counts once. On a 12 pixel wide
  // xrgb8888 screen, a first difference at byte 112 is pixel 28, reported as 4,2.
  for (size_t i = 0; i < got.size(); i += bytes)
    if (memcmp(&got[i], &want[i], bytes) != 0) {
      ++differing;
      if (first == SIZE_MAX) first = i / bytes;
    }
  if (differing == 0) return "";
  return std::to_string(differing) + " pixels differ, the first at " +
         std::to_string(first % s.width) + "," + std::to_string(first / s.width);
}

// The simulated drivers for one run: reverse gear, a display, maybe a camera,
// and every picture the program flushed.
class Bench {
 public:
  explicit Bench(const Screen &screen) : screen_(screen) {
    sim_.add_driver("backcardrv");
    std::ofstream(sim_.dir() + "/" + SIM_NOTES_ENTRY);  // the display tells of each picture
    std::ofstream(sim_.dir() + "/fb0", std::ios::binary)
        << std::string(screen.size(), '\xA5');  // never a picture a program draws
    sim_.steer("fb0.mode", std::to_string(screen.width) + " " + std::to_string(screen.height) +
                               " " + screen.name());
    // Keeps a copy of the whole display file at each fsync note, since the next picture overwrites
    // it. The file is read before the lock is taken, so the mutex is held only while the list
    // grows.
    sim_.on_event([this](const Event &e) {
      if (e.kind != Event::Kind::note || e.node != "fb0" || !e.text.starts_with("fsync")) return;
      std::ifstream f(sim_.dir() + "/fb0", std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
      std::lock_guard<std::mutex> lock(mutex_);
      shown_.push_back(std::move(bytes));
    });
  }

  Sim &sim() { return sim_; }
  std::string dir() const { return sim_.dir(); }

  // Can be called again during a run to bring the frames back after camera_off. Without any call
  // there is no video0 entry, which is how a test gets a board with no camera.
  void camera(const Camera &c, uint32_t rate = 100) {
    const std::string image = sim_.dir() + "/frame.rgb";
    // Raw RGB with no header, so the mode line must carry the size. The temporary stream closes at
    // the end of the statement, and the image is complete before the mode names it.
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char *>(c.rgb.data()), static_cast<std::streamsize>(c.rgb.size()));
    const char *names[] = {"xbgr32", "xrgb32", "rgb565", "yuyv"};
    std::ofstream(sim_.dir() + "/video0");
    sim_.steer("video0.mode", std::string(names[c.format]) + " " + std::to_string(c.width) + " " +
                                  std::to_string(c.height) + " " + std::to_string(rate) +
                                  " image " + image);
  }
  // Keeps the video0 entry, the format and the size, and replaces only the image with off: the
  // camera is still there but gives no frames.
  void camera_off(const Camera &c) {
    const char *names[] = {"xbgr32", "xrgb32", "rgb565", "yuyv"};
    sim_.steer("video0.mode", std::string(names[c.format]) + " " + std::to_string(c.width) + " " +
                                  std::to_string(c.height) + " 100 off");
  }

  size_t pictures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_.size();
  }
  // Waits for a picture after the first `after` and returns the newest.
  std::vector<uint8_t> picture_after(size_t after) {
    // Waits at most 400 times 10 ms, about 4 seconds. The lock is taken only after the loop
    // because pictures() takes the same mutex, which is not recursive.
    for (int i = 0; i < 400 && pictures() <= after; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_.size() > after ? shown_.back() : std::vector<uint8_t>{};
  }
  // Reads the display file as it stands, flushed or not, so call it once the program has printed
  // that the change is done.
  std::vector<uint8_t> screen_now() {
    std::ifstream f(sim_.dir() + "/fb0", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
  }

  // Writes the same overlay.pkg each time, so a second call replaces the first package.
  std::string write_package(const std::vector<TestEntry> &entries) {
    const BuiltPackage p = BuildPackage(entries);
    const std::string path = sim_.dir() + "/overlay.pkg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
    return path;
  }

 private:
  Screen screen_;
  Sim sim_;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> shown_;
};

class Rearview : public BoardTest {};

// Reverse in: the camera with the overlays, for each screen and camera
// format, the frame cropped or bordered, overlays at offsets and clipped.
TEST_P(Rearview, ShowsTheCameraWithItsOverlays) {
  struct Case {
    const char *name;
    Screen screen;
    Camera camera;
  };
  // The 16x6 camera loses 2 columns on each side and leaves a black row above and below. The last
  // two cases leave odd margins, 3 rows too many for 10x11 and 5 columns spare for 7x5, so the
  // rounding of the centring is tested as well.
  const Case cases[] = {
      {"xrgb8888 screen, xbgr32 camera of its size", {12, 8, RV_SCREEN_XRGB8888},
       patterned(CAMERA_XBGR32, 12, 8)},
      {"xrgb8888 screen, wider yuyv camera", {12, 8, RV_SCREEN_XRGB8888},
       patterned(CAMERA_YUYV, 16, 6)},
      {"rgb565 screen, xrgb32 camera, taller", {12, 8, RV_SCREEN_RGB565},
       patterned(CAMERA_XRGB32, 10, 11)},
      {"rgb565 screen, rgb565 camera, smaller", {12, 8, RV_SCREEN_RGB565},
       patterned(CAMERA_RGB565, 7, 5)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(c.screen);
    bench.camera(c.camera);
    // On the 12x8 screen the first lies wholly inside. The second, at 10,-2, shows only its
    // columns 0 and 1 and rows 2 and 3 in the top right corner; the third, at -1,6, loses its left
    // column and its bottom row.
    const std::vector<Placed> overlays = {{overlay_entry(7, 5, 3, 32), 2, 1},
                                          {overlay_entry(8, 4, 4, 16), 10, -2},
                                          {overlay_entry(9, 3, 3, 32), -1, 6}};
    // Entry 5 comes first and is never asked for, so picking entries by position instead of by id
    // would show. The arguments after the package must repeat the places in overlays.
    const std::string pkg = bench.write_package(
        {overlay_entry(5, 2, 2, 32), overlays[0].entry, overlays[1].entry, overlays[2].entry});
    BoardProgram p(mode(), "rearview", bench.sim(), {pkg, "7@2,1", "8@10,-2", "9@-1,6"});
    ASSERT_TRUE(p.wait_line("rearview ready")) << p.out() << p.err();
    const size_t before = bench.pictures();
    bench.sim().send_word("backcardrv", 1);
    ASSERT_TRUE(p.wait_line("camera shown")) << p.out() << p.err();
    const std::vector<uint8_t> shown = bench.picture_after(before);
    EXPECT_EQ(difference(c.screen, shown, expected_screen(c.screen, &c.camera, overlays)), "");
    p.kill();
  }
}

TEST_P(Rearview, LeavingReverseClearsTheScreen) {
  const Screen screen{8, 4, RV_SCREEN_XRGB8888};
  Bench bench(screen);
  const Camera cam = patterned(CAMERA_XBGR32, 8, 4);
  bench.camera(cam);
  const std::string pkg = bench.write_package({overlay_entry(1, 2, 2, 32)});
  BoardProgram p(mode(), "rearview", bench.sim(), {pkg, "1"});
  ASSERT_TRUE(p.wait_line("rearview ready")) << p.err();
  bench.sim().send_word("backcardrv", 1);
  ASSERT_TRUE(p.wait_line("camera shown")) << p.out() << p.err();
  bench.sim().send_word("backcardrv", 0);
  ASSERT_TRUE(p.wait_line("screen cleared")) << p.out();
  EXPECT_EQ(difference(screen, bench.screen_now(), expected_screen(screen, nullptr, {})), "");
  // The camera still gives 100 frames a second here, so a program that went on drawing would soon
  // raise the count.
  const size_t after = bench.pictures();
  std::this_thread::sleep_for(kQuietTime);
  EXPECT_EQ(bench.pictures(), after) << "frames drawn out of reverse";
  // The whole output is compared, so the spelling and the space after one "succesee" must match
  // what the program prints. "camera shown" stands once although many frames may have been drawn.
  EXPECT_EQ(p.kill().out,
            "IOCTL_ZEP_NOTIFY_APP_READY succesee\nIOCTL_ZEP_NOTIFY_ARM2_STOP succesee \n"
            "IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET succesee\nIOCTL_BC_GPIOINIT succesee\n"
            "rearview ready\nbackcar_signal_status: 1\ninto backcar!\ncamera shown\n"
            "backcar_signal_status: 0\noutof backcar!\nscreen cleared\n");
}

// No camera at all, and a camera that stops giving frames and starts again.
TEST_P(Rearview, NoSignalShowsItsImage) {
  const Screen screen{10, 6, RV_SCREEN_RGB565};
  const TestEntry sign = overlay_entry(3, 4, 2, 32);
  // Centred by hand for a 4x2 sign on a 10x6 screen: (10 - 4) / 2 = 3 and (6 - 2) / 2 = 2.
  const std::vector<Placed> centred = {{sign, 3, 2}};
  {
    Bench bench(screen);
    const std::string pkg = bench.write_package({sign});
    BoardProgram p(mode(), "rearview", bench.sim(), {pkg, "--no-signal", "3"});
    ASSERT_TRUE(p.wait_line("rearview ready")) << p.err();
    bench.sim().send_word("backcardrv", 1);
    ASSERT_TRUE(p.wait_line("no signal shown")) << p.out() << p.err();
    EXPECT_EQ(difference(screen, bench.screen_now(), expected_screen(screen, nullptr, centred)), "");
    EXPECT_NE(p.err().find("/dev/video0"), std::string::npos) << p.err();
    p.kill();
  }
  {
    Bench bench(screen);
    const Camera cam = patterned(CAMERA_YUYV, 10, 6);
    bench.camera(cam);
    const std::string pkg = bench.write_package({sign});
    BoardProgram p(mode(), "rearview", bench.sim(), {pkg, "--no-signal", "3"});
    ASSERT_TRUE(p.wait_line("rearview ready")) << p.err();
    bench.sim().send_word("backcardrv", 1);
    ASSERT_TRUE(p.wait_line("camera shown")) << p.out() << p.err();
    bench.camera_off(cam);
    ASSERT_TRUE(p.wait_line("no signal shown")) << p.out();
    EXPECT_EQ(difference(screen, bench.screen_now(), expected_screen(screen, nullptr, centred)), "");
    const size_t before = bench.pictures();
    bench.camera(cam);
    // Waits for the second such line, as the first was printed before the camera went off. The
    // wanted picture then has no overlay, which also proves that the sign is gone.
    ASSERT_TRUE(p.wait_line("camera shown", 2)) << p.out();
    EXPECT_EQ(difference(screen, bench.picture_after(before), expected_screen(screen, &cam, {})), "");
    p.kill();
  }
}

TEST_P(Rearview, RefusedPackageLeavesTheScreenAlone) {
  const Screen screen{8, 4, RV_SCREEN_XRGB8888};
  Bench bench(screen);
  BuiltPackage built = BuildPackage({overlay_entry(1, 2, 2, 32), overlay_entry(2, 2, 2, 32)});
  // Only the second entry is damaged while the program asks for the first, so the package has to
  // be refused as a whole.
  Poke32(built.bytes, built.offsets[1], 44);  // a header size that is neither 40 nor 52
  const std::string pkg = bench.dir() + "/bad.pkg";
  std::ofstream(pkg, std::ios::binary)
      .write(reinterpret_cast<const char *>(built.bytes.data()), static_cast<std::streamsize>(built.bytes.size()));
  const std::vector<uint8_t> before = bench.screen_now();
  const Result r = run(mode(), "rearview", bench.sim(), {pkg, "1"});
  EXPECT_NE(r.status, 0);
  // A normal run starts by printing its driver set-up lines, so empty output shows that the
  // refusal came before them.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("bad.pkg"), std::string::npos) << r.err;
  EXPECT_EQ(bench.screen_now(), before);
  EXPECT_EQ(bench.pictures(), 0u);

  // An overlay that the package does not hold, and one that is no image.
  const std::string good = bench.write_package({overlay_entry(1, 2, 2, 32), RawEntry(2, 4, {1, 2})});
  for (const char *id : {"9", "2"}) {
    const Result missing = run(mode(), "rearview", bench.sim(), {good, id});
    EXPECT_NE(missing.status, 0) << id;
    EXPECT_NE(missing.err.find("entry " + std::string(id)), std::string::npos) << missing.err;
  }
  // Still the fill that Bench wrote at the start, since none of the three runs may touch the
  // screen.
  EXPECT_EQ(bench.screen_now(), before);
}

// Twenty quick toggles: the screen ends as the last word says, and every
// reverse period shows the camera again.
TEST_P(Rearview, QuickTogglesEndInTheLastState) {
  const Screen screen{8, 4, RV_SCREEN_XRGB8888};
  Bench bench(screen);
  const Camera cam = patterned(CAMERA_XBGR32, 8, 4);
  bench.camera(cam, 200);
  const TestEntry line = overlay_entry(1, 3, 2, 32);
  const std::string pkg = bench.write_package({line});
  BoardProgram p(mode(), "rearview", bench.sim(), {pkg, "1@1,1"});
  ASSERT_TRUE(p.wait_line("rearview ready")) << p.err();
  // No waiting between the words, so they can pile up faster than the program draws.
  for (int i = 0; i < 20; ++i) {
    bench.sim().send_word("backcardrv", 1);
    bench.sim().send_word("backcardrv", 0);
  }
  // Waiting for the twentieth line of each kind shows that every word was acted on and none merged
  // with the next.
  ASSERT_TRUE(p.wait_line("outof backcar!", 20)) << p.out();
  ASSERT_TRUE(p.wait_line("screen cleared", 20)) << p.out();
  EXPECT_EQ(difference(screen, bench.screen_now(), expected_screen(screen, nullptr, {})), "");
  const size_t before = bench.pictures();
  bench.sim().send_word("backcardrv", 1);
  // Waits for the 21st entry into reverse and not for "camera shown", because a quick toggle may
  // end before a frame is drawn and the number of those lines is not fixed.
  ASSERT_TRUE(p.wait_line("into backcar!", 21)) << p.out();
  const std::vector<uint8_t> shown = bench.picture_after(before);
  EXPECT_EQ(difference(screen, shown, expected_screen(screen, &cam, {{line, 1, 1}})), "");
  p.kill();
}

}  // namespace

// googletest runs TEST_P bodies only for a suite that is given parameters, so the tests above
// depend on this line, and mode() tells each run which build to start.
DEVSIM_BOTH_WAYS(Rearview);
