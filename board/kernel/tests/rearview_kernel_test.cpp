// rearview on the kernel bed, played by devsim --kernel: the machine's
// virtio-gpu (XRGB8888) and cirrus-vga (RGB565) screens, taken by qemu, hold
// pixel for pixel what the picture rule makes of vivid's known frames and the
// package's overlays. Each machine plays all its scenarios in one boot.
#include "camera_frames.h"
#include "compose.h"
#include "screen_png.h"

#include "PackageBytes.h"
#include "mrf.h"
#include "process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

using namespace devsim;
namespace fs = std::filesystem;

namespace {

// What vivid's solid patterns hold, in memory order, for each camera format.
struct Known {
  // Goes word for word into the "camera solid" line, so it has to be a colour that vivid offers;
  // bytes is the same colour as the frame memory holds it.
  const char *colour;  // as the scenario names it
  const char *format;
  // Repeated by expected() until the frame is full. It may also hold a whole frame, as the picture
  // scenarios pass it, but it must not be empty or that loop would not end.
  std::vector<uint8_t> bytes;  // one pixel, or a YUYV pair
  rv_frame_format frame;
};

// The blue byte comes first here, so red sits in the third byte. kBlueXrgb has the padding byte
// first and blue last, which tells the two byte orders apart.
const Known kRedXbgr{"255 0 0", "xbgr32", {0x00, 0x00, 0xff, 0x00}, RV_FRAME_BGRX32};
const Known kGreenXbgr{"0 255 0", "xbgr32", {0x00, 0xff, 0x00, 0x00}, RV_FRAME_BGRX32};
// Two pixels share one U and one V in the order Y, U, Y, V, so the pattern can only repeat in
// steps of four bytes.
const Known kGreenYuyv{"0 255 0", "yuyv", {0x90, 0x36, 0x90, 0x22}, RV_FRAME_YUYV};
const Known kRedYuyv{"255 0 0", "yuyv", {0x51, 0x5a, 0x51, 0xef}, RV_FRAME_YUYV};
const Known kBlueXrgb{"0 0 255", "xrgb32", {0x00, 0x00, 0x00, 0xff}, RV_FRAME_XRGB32};
// Both bytes are equal, so this pattern cannot show a swapped byte order.
const Known kWhiteRgb565{"255 255 255", "rgb565", {0xff, 0xff}, RV_FRAME_RGB565};

struct Size {
  uint32_t width, height;
};
constexpr Size kVga{640, 480};

// A guide-line-like overlay: 32-bit pixels with varied alpha.
TestEntry guides(uint32_t id, uint32_t width, uint32_t height) {
  std::vector<uint8_t> data;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Vertical bars 3 pixels wide every 20 columns and horizontal ones 2 pixels high every 16
      // rows. These get alpha 200; elsewhere alpha cycles through 0, 30, 60, 90 and 120, so
      // blending is tried at several strengths. At x 4, y 3 there is no line and alpha is 7 % 5 *
      // 30 = 60.
      const bool line = x % 20 < 3 || y % 16 < 2;
      // The casts wrap on purpose-sized images too: at y 64 the second byte goes from 0xFF to 0,
      // and at x 86 the first one from 255 to 2.
      const uint8_t px[] = {static_cast<uint8_t>(x * 3), static_cast<uint8_t>(0xC0 + y),
                            static_cast<uint8_t>(255 - x), static_cast<uint8_t>(line ? 200 : (x + y) % 5 * 30)};
      data.insert(data.end(), px, px + 4);
    }
  return ImageEntry(id, width, height, 32, data);
}

// An opaque 16-bit entry.
TestEntry badge(uint32_t id, uint32_t width, uint32_t height) {
  std::vector<uint8_t> data;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Red steps by 2 and wraps at 32, green steps by 3 and wraps at 64, blue stays 10. For x 3,
      // y 2 that is 6 << 11 | 6 << 5 | 10 = 0x30CA.
      const uint16_t w = static_cast<uint16_t>((x * 2 % 32) << 11 | (y * 3 % 64) << 5 | 0x0A);
      // Low byte first: 0x30CA is stored as CA 30.
      data.push_back(static_cast<uint8_t>(w));
      data.push_back(static_cast<uint8_t>(w >> 8));
    }
  return ImageEntry(id, width, height, 16, data);
}

// Borrows its entry, which must outlive it. The position is signed because an overlay may begin
// left of the screen or above it.
struct Placed {
  const TestEntry *entry;
  int32_t x, y;
};

// What the screen shows, as red, green, blue, after the rule drew the frame
// (none: a black screen) and the overlays and packed it for the screen.
RgbImage expected(rv_screen_format screen, const Known *camera, const std::vector<Placed> &overlays,
                  Size size = kVga) {
  // The frame, the canvas and the screen share this one size, so a scenario's display line must
  // name the same width and height.
  const uint32_t kWidth = size.width, kHeight = size.height;
  std::vector<uint32_t> pixels(size_t{kWidth} * kHeight);
  rv_canvas canvas{pixels.data(), kWidth, kHeight};
  rv_clear(&canvas);
  if (camera != nullptr) {
    // YUYV and RGB565 take 2 bytes a pixel, the others used here 4. A 640 x 480 YUYV frame is thus
    // 614400 bytes, or 153600 copies of its four-byte pair.
    const size_t bpp = camera->frame == RV_FRAME_YUYV || camera->frame == RV_FRAME_RGB565 ? 2 : 4;
    std::vector<uint8_t> frame;
    while (frame.size() < size_t{kWidth} * kHeight * bpp)
      frame.insert(frame.end(), camera->bytes.begin(), camera->bytes.end());
    // The rows are packed without padding, so the stride is just the width times the bytes of a
    // pixel.
    rv_draw_frame(&canvas, frame.data(), camera->frame, kWidth, kHeight, kWidth * bpp);
  }
  // Drawn in list order, after the frame. Where overlays overlap the order matters, so the list
  // should follow the order of the program's arguments.
  for (const Placed &p : overlays) {
    // Only points at the entry's bytes; nothing is copied, and the entry has to stay alive through
    // the draw call.
    const rv_overlay o{p.entry->data.data(), p.entry->width, p.entry->height, p.entry->bitsPerPixel};
    rv_draw_overlay(&canvas, &o, p.x, p.y);
  }
  const size_t bpp = screen == RV_SCREEN_XRGB8888 ? 4 : 2;
  std::vector<uint8_t> raw(size_t{kWidth} * kHeight * bpp);
  // Packing for the screen and unpacking again below keeps the loss of RGB565 in the expected
  // picture. Comparing the canvas itself would ask for colour bits that a 16-bit screen cannot
  // hold.
  rv_put_screen(&canvas, raw.data(), screen, kWidth * bpp);
  RgbImage image{kWidth, kHeight, {}};
  // The screen bytes are read as little-endian: XRGB8888 has blue, green, red and an ignored
  // fourth byte, RGB565 has its low byte first.
  for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) {
    uint32_t p;
    if (screen == RV_SCREEN_XRGB8888)
      p = uint32_t{raw[i * 4]} | uint32_t{raw[i * 4 + 1]} << 8 | uint32_t{raw[i * 4 + 2]} << 16;
    else
      p = rv_unpack_rgb565(static_cast<uint16_t>(raw[i * 2] | raw[i * 2 + 1] << 8));
    // Both branches leave red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; RgbImage
    // wants red first.
    image.rgb.push_back(static_cast<uint8_t>(p >> 16));
    image.rgb.push_back(static_cast<uint8_t>(p >> 8));
    image.rgb.push_back(static_cast<uint8_t>(p));
  }
  return image;
}

// Copies row by row and does not clip, so the rectangle must lie inside the picture; one too wide
// would take pixels from the next row. The corner at 500,380 of 140 x 100 ends exactly at 640,480.
RgbImage region(const RgbImage &whole, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  RgbImage part{w, h, {}};
  for (uint32_t r = y; r < y + h; ++r)
    part.rgb.insert(part.rgb.end(), whole.rgb.begin() + (size_t{r} * whole.width + x) * 3,
                    whole.rgb.begin() + (size_t{r} * whole.width + x + w) * 3);
  return part;
}

// Holds the packages, pictures and scripts of one test in a folder of its own. The helpers write a
// file and return its path, so a call can stand in the middle of a script's text; play() then
// hands all the scripts to one devsim run. GoogleTest builds a new fixture for each test, so tests
// can reuse names such as ui.pkg.
class RearviewKernel : public ::testing::Test {
 protected:
  // Only forms the path. A script that names a file this way relies on an earlier package() or
  // picture() call to have written it.
  std::string file(const std::string &name) const { return work_.path() + "/" + name; }

  std::string package(const std::string &name, const std::vector<TestEntry> &entries) {
    const BuiltPackage built = BuildPackage(entries);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream(file(name), std::ios::binary)
        .write(reinterpret_cast<const char *>(built.bytes.data()),
               static_cast<std::streamsize>(built.bytes.size()));
    return file(name);
  }

  std::string picture(const std::string &name, const RgbImage &image) {
    write_png(file(name), image);
    return file(name);
  }

  // One scenario: the package carried, the display and camera set, the
  // program started with `args`, then `steps`.
  std::string scenario(const std::string &name, const std::string &pkg, const char *display,
                       const Known *camera, const std::string &args, const std::string &steps) {
    // The order sets the line numbers that devsim reports: carry is 1, driver 2, display 3, and
    // the camera, if there is one, 4.
    std::string text = "carry " + pkg + "\ndriver backcardrv\ndisplay " + display + "\n";
    if (camera != nullptr) text += "camera solid " + std::string(camera->colour) + " " + camera->format + "\n";
    // Waiting for the ready line keeps the steps from sending a reverse signal before the program
    // can take it. A program that is meant to fail at the start therefore needs a script written
    // by hand.
    text += "start " + args + "\nwait line \"rearview ready\"\n" + steps;
    std::ofstream(file(name)) << text;
    return file(name);
  }

  // Plays the scenarios in one boot; each one's status and transcript by name.
  std::map<std::string, std::pair<int, std::string>> play(const std::vector<std::string> &scenarios,
                                                          std::string &err) {
    // The scripts follow the program in list order, which is the order in which they were added.
    std::vector<std::string> args = {DEVSIM_TOOL, "--kernel", "--log", file("events"), REARVIEW_ARM};
    args.insert(args.end(), scenarios.begin(), scenarios.end());
    // One allowance of 240 seconds covers the boot and all the scenarios together, so it has to
    // grow with the list.
    const Result r = capture(args, {"TMPDIR=" + work_.path()}, std::chrono::seconds(240));
    err = r.err;
    // An entry is made only when a status line is read, so a scenario cut short is absent from the
    // map and expect_played() reports it.
    std::map<std::string, std::pair<int, std::string>> played;
    const std::regex begin("=== scenario (.*)"), end("=== status ([0-9]+)");
    std::string name, text;
    // A scenario line starts a new transcript, a status line files it, and the lines between are
    // gathered as text. Only whole lines that match count as markers.
    for (const std::string &line : lines(r.out)) {
      std::smatch m;
      if (std::regex_match(line, m, begin)) {
        // The key is the bare file name: a path ending in /in.scn becomes "in.scn". Two scripts of
        // one run must not share a name, or the later result would replace the earlier.
        name = fs::path(m[1].str()).filename().string();
        text.clear();
      } else if (std::regex_match(line, m, end)) {
        played[name] = {std::stoi(m[1].str()), text};
      } else {
        text += line + "\n";
      }
    }
    return played;
  }

 private:
  TempFolder work_{"rearview-kernel"};
};

// The wait for the program's own line comes before any look at the screen, so a picture is not
// compared while the old one is still up.
const std::string kReverse = "send backcardrv 1\nwait line \"camera shown\"\n";
const std::string kOut = "send backcardrv 0\nwait line \"screen cleared\"\n";

// A failed ASSERT leaves only this helper, not the test, so the remaining scenarios are still
// checked. It also keeps the end iterator from being read below.
void expect_played(const std::map<std::string, std::pair<int, std::string>> &played,
                   const std::string &name, int status, const std::string &err) {
  auto it = played.find(name);
  ASSERT_NE(it, played.end()) << name << " did not play\n" << err;
  EXPECT_EQ(it->second.first, status) << name << "\n" << it->second.second << err;
}

TEST_F(RearviewKernel, VirtioGpuShowsTheCameraWithItsOverlays) {
  // The sizes decide the expected positions: the 48 x 32 no-signal image centred on 640 x 480
  // lands at (640 - 48) / 2 = 296 and (480 - 32) / 2 = 224.
  const TestEntry lines = guides(30, 200, 120), mark = badge(31, 40, 24), nosignal = badge(32, 48, 32);
  const std::string pkg = package("ui.pkg", {lines, mark, nosignal});
  const char *display = "640 480 xrgb8888";
  std::vector<std::string> scenarios;

  // Reverse in: XBGR32 frames, overlays at an offset, clipped at the right
  // and bottom and at the left and top; a rectangle; reverse out.
  const std::vector<Placed> placed = {{&lines, 220, 300}, {&lines, 520, 400}, {&mark, -10, -8}};
  // The list must match the arguments in the script below. The guide at 520,400 loses 80 columns
  // and 40 rows at the right and bottom; the badge at -10,-8 keeps 30 x 16 of its 40 x 24 pixels.
  const RgbImage in = expected(RV_SCREEN_XRGB8888, &kRedXbgr, placed);
  scenarios.push_back(scenario(
      "in.scn", pkg, display, &kRedXbgr, pkg + " 30@220,300 30@520,400 31@-10,-8",
      kReverse + "screen expect " + picture("in.png", in) + "\nscreen expect " +
          picture("corner.png", region(in, 500, 380, 140, 100)) + " 500 380 140 100\n" +
          kOut + "screen expect " +
          picture("black.png", expected(RV_SCREEN_XRGB8888, nullptr, {})) + "\nstop\n"));
  // YUYV frames, and an RGB format of the other byte order.
  scenarios.push_back(scenario("yuyv.scn", pkg, display, &kGreenYuyv, pkg + " 30@10,10",
                               kReverse + "screen expect " +
                                   picture("yuyv.png", expected(RV_SCREEN_XRGB8888, &kGreenYuyv, {{&lines, 10, 10}})) +
                                   "\nstop\n"));
  // The badge ends exactly at the right edge, 600 + 40 = 640, and loses 4 rows at the bottom, as
  // 460 + 24 = 484.
  scenarios.push_back(scenario("xrgb.scn", pkg, display, &kBlueXrgb, pkg + " 31@600,460",
                               kReverse + "screen expect " +
                                   picture("xrgb.png", expected(RV_SCREEN_XRGB8888, &kBlueXrgb, {{&mark, 600, 460}})) +
                                   "\nstop\n"));
  // No camera: the no-signal image, centred on black.
  scenarios.push_back(scenario(
      "absent.scn", pkg, display, nullptr, pkg + " 30 --no-signal 32",
      "send backcardrv 1\nwait line \"no signal shown\"\nscreen expect " +
          picture("nosignal.png", expected(RV_SCREEN_XRGB8888, nullptr, {{&nosignal, 296, 224}})) + "\nstop\n"));
  // A damaged package: refused, and the screen never drawn.
  BuiltPackage built = BuildPackage({lines});
  Poke32(built.bytes, built.offsets[0], 44);  // a header size that is neither 40 nor 52
  std::ofstream(file("bad.pkg"), std::ios::binary)
      .write(reinterpret_cast<const char *>(built.bytes.data()), static_cast<std::streamsize>(built.bytes.size()));
  std::ofstream(file("bad.scn")) << "carry " << file("bad.pkg") << "\ndriver backcardrv\ndisplay " << display
                                 << "\ncamera solid 255 0 0\nstart " << file("bad.pkg")
                                 << " 30\nwait exit 1\nscreen save " << file("never.png") << "\n";
  scenarios.push_back(file("bad.scn"));
  // What vivid cannot give is refused before the program starts.
  std::ofstream(file("colour.scn")) << "display " << display << "\ncamera solid 20 40 60\nstart " << pkg << "\n";
  scenarios.push_back(file("colour.scn"));
  // Uses black.png, which the first scenario's picture() call has already written. The picture
  // itself is fine; the 640 x 480 display is what rules it out.
  std::ofstream(file("image.scn")) << "display " << display << "\ncamera image " << file("black.png")
                                   << "\nstart " << pkg << "\n";
  scenarios.push_back(file("image.scn"));
  // The camera gives no frames: before the start, and while the program streams.
  std::ofstream(file("off.scn")) << "carry " << pkg << "\ndriver backcardrv\ndisplay " << display
                                 << "\ncamera off\nstart " << pkg << " 30 --no-signal 32\n"
                                 << "wait line \"rearview ready\"\nsend backcardrv 1\n"
                                 << "wait line \"no signal shown\"\nscreen expect " << file("nosignal.png")
                                 << "\nstop\n";
  // Expects the same nosignal.png as the scenario with no camera line, so a camera that is off
  // must look just like an absent one.
  scenarios.push_back(file("off.scn"));
  // Entry 30 has no position and is expected at 0,0. While the signal is lost only the no-signal
  // image shows, without the guides; the camera then returns in green, so an old red frame cannot
  // pass for a new one.
  scenarios.push_back(scenario("stops.scn", pkg, display, &kRedXbgr, pkg + " 30 --no-signal 32",
                               kReverse + "camera off\nwait line \"no signal shown\"\nscreen expect " +
                                   file("nosignal.png") + "\ncamera solid 0 255 0\nwait line \"camera shown\"\n" +
                                   "screen expect " + picture("green.png", expected(RV_SCREEN_XRGB8888, &kGreenXbgr, {{&lines, 0, 0}})) +
                                   "\nstop\n"));

  std::string err;
  // All the scripts and pictures must be written by now, since the one run reads them all.
  const auto played = play(scenarios, err);
  expect_played(played, "in.scn", 0, err);
  expect_played(played, "yuyv.scn", 0, err);
  expect_played(played, "xrgb.scn", 0, err);
  expect_played(played, "absent.scn", 0, err);
  // Status 125 comes from the screen save that has no picture to keep; the program's own exit with
  // 1 is what the script waited for.
  expect_played(played, "bad.scn", 125, err);
  // The error text is shared by all the scenarios, so the script's name and line tie each message
  // to its cause.
  EXPECT_NE(err.find("bad.scn:7: the program has not shown a picture yet"), std::string::npos) << err;
  EXPECT_NE(err.find("rearview: " + file("bad.pkg")), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(file("never.png")));
  expect_played(played, "colour.scn", 2, err);
  EXPECT_NE(err.find("colour.scn:2: vivid gives the solid colours"), std::string::npos) << err;
  expect_played(played, "image.scn", 125, err);
  EXPECT_NE(err.find("image.scn:2: vivid loops a picture back through its HDMI input only"),
            std::string::npos)
      << err;
  expect_played(played, "off.scn", 0, err);
  expect_played(played, "stops.scn", 0, err);
}

// 800 x 480 comes from vivid's HDMI input, with timings that pass its CVT
// check; so does a picture, which the input loops back from vivid's output.
TEST_F(RearviewKernel, VirtioGpuAt800x480TakesTheHdmiInput) {
  const TestEntry lines = guides(30, 200, 120);
  const std::string pkg = package("ui.pkg", {lines});
  const Size wide{800, 480};
  std::vector<std::string> scenarios;
  // The same colour as kBlueXrgb but in the other byte order, so that it fits the xbgr32 stream
  // already running when the pattern changes.
  const Known blue{"0 0 255", "xbgr32", {0xff, 0x00, 0x00, 0x00}, RV_FRAME_BGRX32};
  for (const Known *camera : {&kRedXbgr, &kRedYuyv}) {
    // The format is part of the name, which keeps the scripts and pictures of the two rounds
    // apart.
    const std::string name = std::string("wide-") + camera->format;
    // At 300,380 the guide loses its last 20 rows, as 380 + 120 = 500 on a screen 480 high.
    std::string steps = kReverse + "screen expect " +
                        picture(name + ".png", expected(RV_SCREEN_XRGB8888, camera, {{&lines, 300, 380}}, wide)) +
                        "\n";
    // Another pattern while the program streams: its next frames.
    if (camera == &kRedXbgr)
      steps += "camera solid 0 0 255\nscreen expect " +
               picture("blue.png", expected(RV_SCREEN_XRGB8888, &blue, {{&lines, 300, 380}}, wide)) + "\n";
    scenarios.push_back(scenario(name + ".scn", pkg, "800 480 xrgb8888", camera, pkg + " 30@300,380",
                                 steps + "stop\n"));
  }
  // A picture, looped back from vivid's output to its HDMI input, in the
  // simulator's frame bytes.
  RgbImage pattern{wide.width, wide.height, {}};
  for (uint32_t y = 0; y < wide.height; ++y)
    for (uint32_t x = 0; x < wide.width; ++x) {
      // Each channel changes at its own pace and wraps at 256, red at x 37 (259 becomes 3), so
      // neighbouring pixels differ and a shifted row or swapped channel shows up, unlike with a
      // solid colour.
      const uint8_t px[] = {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 3),
                            static_cast<uint8_t>(x + y)};
      pattern.rgb.insert(pattern.rgb.end(), px, px + 3);
    }
  for (camera_format format : {CAMERA_XBGR32, CAMERA_YUYV}) {
    const bool yuyv = format == CAMERA_YUYV;
    std::vector<uint8_t> frame(size_t{wide.width} * wide.height * camera_bytes_per_pixel(format));
    // Turns the picture into the camera's bytes, so the expected image includes what YUYV loses by
    // sharing colour between two pixels.
    camera_fill(format, wide.width, wide.height, pattern.rgb.data(), frame.data());
    // bytes is a full frame here, so the fill loop in expected() runs once. The colour is not
    // read, because the script below names a picture instead.
    const Known from_picture{"", yuyv ? "yuyv" : "xbgr32", frame, yuyv ? RV_FRAME_YUYV : RV_FRAME_BGRX32};
    const std::string name = std::string("picture-") + from_picture.format;
    // Written by hand, as scenario() can only write a solid camera. The guide at 650,400 is cut by
    // 50 columns and 40 rows.
    std::ofstream(file(name + ".scn"))
        << "carry " << pkg << "\ndriver backcardrv\ndisplay 800 480 xrgb8888\ncamera image "
        << picture("pattern.png", pattern) << " " << from_picture.format << "\nstart " << pkg
        << " 30@650,400\nwait line \"rearview ready\"\n" << kReverse << "screen expect "
        << picture(name + ".png", expected(RV_SCREEN_XRGB8888, &from_picture, {{&lines, 650, 400}}, wide))
        << "\nstop\n";
    scenarios.push_back(file(name + ".scn"));
  }
  // The example package's guide lines over a blue frame, its entry read by
  // libmrf; the screen kept as the docs show it.
  MrfPackage *example = nullptr;
  // An ASSERT, since the package pointer is used right after and the test cannot go on without it.
  ASSERT_EQ(Mrf_Open(EXAMPLE_PACKAGE, &example), 0);
  MrfEntry e{};
  ASSERT_EQ(Mrf_Find(example, 30, &e), 0);
  // The vector copies the entry's bytes while the package is still open, so nothing below depends
  // on it after Mrf_Close().
  const TestEntry guide = ImageEntry(30, e.width, e.height, e.bits_per_pixel,
                                     std::vector<uint8_t>(e.data, e.data + e.size));
  Mrf_Close(example);
  const RgbImage shown = expected(RV_SCREEN_XRGB8888, &blue, {{&guide, 300, 340}}, wide);
  // Entry 31 is named for a lost signal but is not in the expected picture, because this camera
  // delivers frames.
  scenarios.push_back(scenario("example.scn", EXAMPLE_PACKAGE, "800 480 xrgb8888", &blue,
                               std::string(EXAMPLE_PACKAGE) + " 30@300,340 --no-signal 31",
                               kReverse + "screen expect " + picture("example.png", shown) +
                                   "\nscreen save " + SCREENSHOT + "\nstop\n"));
  std::string err;
  const auto played = play(scenarios, err);
  expect_played(played, "wide-xbgr32.scn", 0, err);
  expect_played(played, "wide-yuyv.scn", 0, err);
  expect_played(played, "example.scn", 0, err);
  expect_played(played, "picture-xbgr32.scn", 0, err);
  expect_played(played, "picture-yuyv.scn", 0, err);
  // Checks the saved file as well as the live screen, against the same expected pixels.
  EXPECT_EQ(read_png(SCREENSHOT).rgb, shown.rgb);
}

TEST_F(RearviewKernel, CirrusShowsTheCameraInRgb565) {
  const TestEntry lines = guides(30, 200, 120), mark = badge(31, 40, 24);
  const std::string pkg = package("ui.pkg", {lines, mark});
  const char *display = "640 480 rgb565";
  std::vector<std::string> scenarios;
  // The guide at 500,-20 loses its top 20 rows and, as 500 + 200 = 700, 60 columns at the right.
  // The 16-bit badge lies wholly inside.
  scenarios.push_back(scenario(
      "in565.scn", pkg, display, &kRedYuyv, pkg + " 30@500,-20 31@100,200",
      kReverse + "screen expect " +
          picture("in565.png", expected(RV_SCREEN_RGB565, &kRedYuyv, {{&lines, 500, -20}, {&mark, 100, 200}})) +
          "\n" + kOut + "screen expect " + picture("black565.png", expected(RV_SCREEN_RGB565, nullptr, {})) +
          "\nstop\n"));
  // Cuts the other two sides: 100 columns at the left and, as 400 + 120 = 520, 40 rows at the
  // bottom.
  scenarios.push_back(scenario("white565.scn", pkg, display, &kWhiteRgb565, pkg + " 30@-100,400",
                               kReverse + "screen expect " +
                                   picture("white565.png", expected(RV_SCREEN_RGB565, &kWhiteRgb565, {{&lines, -100, 400}})) +
                                   "\nstop\n"));
  std::string err;
  const auto played = play(scenarios, err);
  expect_played(played, "in565.scn", 0, err);
  expect_played(played, "white565.scn", 0, err);
}

}  // namespace
