// rearview played by devsim from a scenario: the display and camera lines,
// and screen expect passing on the picture the rule makes and failing, with
// the place of the first differing pixel, on any other.
#include "camera_frames.h"
#include "compose.h"
#include "screen_png.h"

#include "PackageBytes.h"
#include "board_test.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <tuple>

using namespace devsim;
namespace fs = std::filesystem;

namespace {

// Runs a scenario given as text: devsim writes it to case.scn in a temporary folder and passes the
// tool its options, the rearview program for the current mode and the scenario, in that order. A
// later run in the same test overwrites case.scn but finds the other files still there.
class RearviewScenario : public BoardTest {
 protected:
  std::string file(const std::string &name) const { return work_.path() + "/" + name; }
  Result devsim(const std::string &scenario, const std::vector<std::string> &options = {}) {
    std::ofstream(file("case.scn")) << scenario;
    std::vector<std::string> args = {DEVSIM_TOOL};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(program_path(mode(), "rearview"));
    args.push_back(file("case.scn"));
    return capture(args, {"TMPDIR=" + work_.path()}, std::chrono::seconds(60));
  }

 private:
  TempFolder work_{"rearview-scenario"};
};

// A translucent overlay over a solid camera, as the rule draws it.
RgbImage expected(uint32_t w, uint32_t h, const uint8_t rgb[3], camera_format format,
                  const TestEntry &overlay, int32_t x, int32_t y) {
  // One colour is repeated for the whole picture, three bytes a pixel, before camera_fill turns it
  // into the camera's format.
  std::vector<uint8_t> source;
  for (uint32_t i = 0; i < w * h; ++i) source.insert(source.end(), rgb, rgb + 3);
  std::vector<uint8_t> frame(size_t{w} * h * camera_bytes_per_pixel(format));
  camera_fill(format, w, h, source.data(), frame.data());
  // Indexed by the camera_format value, so the order must follow that enum. Changing either alone
  // would draw the expected picture from the wrong layout.
  const rv_frame_format formats[] = {RV_FRAME_BGRX32, RV_FRAME_XRGB32, RV_FRAME_RGB565,
                                     RV_FRAME_YUYV};
  std::vector<uint32_t> pixels(size_t{w} * h);
  rv_canvas canvas{pixels.data(), w, h};
  // The drawing calls are the ones the program itself makes, so these tests check that the picture
  // reaches the screen; the arithmetic is left to the compose tests.
  rv_draw_frame(&canvas, frame.data(), formats[format], w, h, size_t{w} * camera_bytes_per_pixel(format));
  const rv_overlay o{overlay.data.data(), overlay.width, overlay.height, overlay.bitsPerPixel};
  rv_draw_overlay(&canvas, &o, x, y);
  // The screen is RGB565: packed, then widened as devsim shows it.
  std::vector<uint8_t> screen(size_t{w} * h * 2);
  rv_put_screen(&canvas, screen.data(), RV_SCREEN_RGB565, size_t{w} * 2);
  RgbImage image{w, h, {}};
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    // The low byte comes first. Going through 16 bits matters: the screen cannot hold the full 8
    // bits of a channel, so an unpacked canvas would not match.
    const uint32_t p = rv_unpack_rgb565(static_cast<uint16_t>(screen[i * 2] | screen[i * 2 + 1] << 8));
    image.rgb.push_back(static_cast<uint8_t>(p >> 16));
    image.rgb.push_back(static_cast<uint8_t>(p >> 8));
    image.rgb.push_back(static_cast<uint8_t>(p));
  }
  return image;
}

// Checks the whole screen and a part of it, then a picture with one altered pixel, which must fail
// at the right place and leave the real screen behind as a PNG.
TEST_P(RearviewScenario, ScreenExpectSeesThePictureTheRuleMakes) {
  std::vector<uint8_t> pixels;
  for (int i = 0; i < 6 * 4; ++i) {
    // Blue, green, red, alpha. Alpha climbs from 0 to 230 in tens, so each overlay pixel blends
    // differently and a shifted overlay would not match.
    const uint8_t px[] = {40, 200, 250, static_cast<uint8_t>(i * 10)};
    pixels.insert(pixels.end(), px, px + 4);
  }
  const TestEntry overlay = ImageEntry(30, 6, 4, 32, pixels);
  const BuiltPackage pkg = BuildPackage({overlay});
  std::ofstream(file("ui.pkg"), std::ios::binary)
      .write(reinterpret_cast<const char *>(pkg.bytes.data()), static_cast<std::streamsize>(pkg.bytes.size()));
  const uint8_t camera[3] = {20, 40, 60};
  // The format and the place 3,2 repeat the camera and start lines of the scenario below; they
  // have to change together.
  RgbImage want = expected(16, 10, camera, CAMERA_YUYV, overlay, 3, 2);
  write_png(file("want.png"), want);
  RgbImage region{6, 4, {}};
  // Cuts out columns 3 to 8 of rows 2 to 5, the overlay's own rectangle, at three bytes a pixel in
  // rows of 16.
  for (uint32_t y = 2; y < 6; ++y)
    region.rgb.insert(region.rgb.end(), want.rgb.begin() + (y * 16 + 3) * 3,
                      want.rgb.begin() + (y * 16 + 9) * 3);
  write_png(file("region.png"), region);
  // Flips the top bit of red at column 11, row 7, below the overlay. The error expected further
  // down names this place as 11,7. The correct picture and its region are already written by now.
  want.rgb[(7 * 16 + 11) * 3] ^= 0x80;  // one pixel off
  write_png(file("wrong.png"), want);

  const std::string start = "driver backcardrv\ndisplay 16 10 rgb565\ncamera solid 20 40 60 yuyv\n"
                            "start " + file("ui.pkg") + " 30@3,2\nwait line \"rearview ready\"\n"
                            "send backcardrv 1\nwait line \"camera shown\"\n";
  const Result good = devsim(start + "screen expect " + file("want.png") + "\nscreen expect " +
                             file("region.png") + " 3 2 6 4\nsend backcardrv 0\n"
                             "wait line \"screen cleared\"\nstop\n");
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  EXPECT_NE(good.out.find("check: screen as " + file("want.png")), std::string::npos) << good.out;
  EXPECT_NE(good.out.find("check: screen as " + file("region.png")), std::string::npos) << good.out;
  EXPECT_NE(good.out.find("fb0: present, 16x10 rgb565"), std::string::npos) << good.out;
  EXPECT_NE(good.out.find("video0: stream on 16x10"), std::string::npos) << good.out;

  // The short timeout keeps the failing check from holding up the test.
  const Result bad = devsim(start + "timeout 1\nscreen expect " + file("wrong.png") + "\n",
                            {"--log", file("events")});
  // A check that fails ends with 125, unlike a scenario line that is refused, which ends with 2.
  EXPECT_EQ(bad.status, 125) << bad.out << bad.err;
  EXPECT_NE(bad.err.find("case.scn:9: the screen is not " + file("wrong.png") +
                         ": 1 pixels differ, the first at 11,7"),
            std::string::npos)
      << bad.err;
  // Built afresh, because want now carries the altered pixel.
  EXPECT_EQ(read_png(file("screen-line9.png")).rgb, expected(16, 10, camera, CAMERA_YUYV, overlay, 3, 2).rgb);
}

// The latency line: from one word to the reverse-gear driver to the first
// flush that showed the picture checked, once a word, whenever the check
// runs; none after a burst of words, whose pictures cannot be told apart.
TEST_P(RearviewScenario, LatencyRunsFromTheWordToTheFirstPictureThatPasses) {
  std::vector<uint8_t> pixels(4 * 2 * 4, 0x80);
  const TestEntry overlay = ImageEntry(30, 4, 2, 32, pixels);
  const BuiltPackage pkg = BuildPackage({overlay});
  std::ofstream(file("ui.pkg"), std::ios::binary)
      .write(reinterpret_cast<const char *>(pkg.bytes.data()),
             static_cast<std::streamsize>(pkg.bytes.size()));
  const uint8_t camera[3] = {20, 40, 60};
  // The scenario's camera line names no format, and the picture is computed for CAMERA_XBGR32.
  write_png(file("camera.png"), expected(8, 6, camera, CAMERA_XBGR32, overlay, 1, 1));
  write_png(file("black.png"), RgbImage{8, 6, std::vector<uint8_t>(8 * 6 * 3, 0)});
  // The no-signal picture is the entry centred on black: (8 - 4) / 2 = 2 across and (6 - 2) / 2 =
  // 2 down. The overlay placed at 1,1 is not drawn with it.
  write_png(file("sign.png"),
            expected(8, 6, std::array<uint8_t, 3>{0, 0, 0}.data(), CAMERA_XBGR32, overlay, 2, 2));
  const std::string set_up = "driver backcardrv\ndisplay 8 6 rgb565\n";
  const std::string begin = "wait line \"rearview ready\"\n";
  // The check a second after the picture: the figure is the picture's.
  const Result late =
      devsim(set_up + "camera solid 20 40 60\nstart " + file("ui.pkg") + " 30@1,1\n" + begin +
             "send backcardrv 1\nwait line \"camera shown\"\n"
             "sleep 1\nscreen expect " +
             file("camera.png") + "\nscreen expect " + file("camera.png") +
             "\nsend backcardrv 0 1 0\nwait line \"screen cleared\"\n"
             "wait line \"screen cleared\"\nscreen expect " +
             file("black.png") + "\nstop\n");
  EXPECT_EQ(late.status, 0) << late.out << late.err;
  // The groups are the word sent, the picture's path and the milliseconds. The path is read up to
  // the next colon, so it must not contain one.
  const std::regex line(
      "latency: backcardrv word (-?[0-9]+) at [0-9.]+ s to the picture as ([^:]+): ([0-9.]+) ms");
  std::vector<std::tuple<std::string, std::string, double>> told;
  for (const std::string &l : lines(late.out))
    if (std::smatch m; std::regex_search(l, m, line))
      told.emplace_back(m[1], m[2], std::stod(m[3]));
  ASSERT_EQ(told.size(), 1u) << late.out;
  EXPECT_EQ(std::get<0>(told[0]), "1");
  EXPECT_EQ(std::get<1>(told[0]), file("camera.png"));
  // The check runs at least 1000 ms after the picture, because of the sleep. A figure under 900
  // therefore shows that the time ends at the picture and not at the check.
  EXPECT_LT(std::get<2>(told[0]), 900.0) << late.out;

  // No camera: the no-signal picture comes after the limit, half a second.
  const Result none =
      devsim(set_up + "start " + file("ui.pkg") + " 30@1,1 --no-signal 30\n" + begin +
             "send backcardrv 1\nwait line \"no signal shown\"\nscreen expect " + file("sign.png") +
             "\nstop\n");
  EXPECT_EQ(none.status, 0) << none.out << none.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(none.out, m, line)) << none.out;
  // Matches NO_SIGNAL_MS. The program begins its wait when it reads the word, so the time from
  // sending it includes the whole limit; no upper bound is set.
  EXPECT_GE(std::stod(m[3]), 500.0) << none.out;
}

// Each bad line stands first in its scenario, so the error must begin with case.scn:1: followed by
// the message.
TEST_P(RearviewScenario, BadLinesAreRefusedWithTheirLine) {
  struct Case {
    const char *line;
    const char *message;
  };
  // The sizes and colours sit just past a limit: width 0, channel 300, and a yuyv width of 5,
  // which would leave a pixel without a partner to share its chroma.
  const Case cases[] = {
      {"display 0 10 rgb565", "a display from 1 x 1 to 8192 x 8192"},
      {"display 8 8 bgr24", "display formats: xrgb8888, rgb565"},
      {"camera solid 1 2", "too few arguments for camera"},
      {"camera solid 1 2 300", "a colour channel from 0 to 255"},
      {"camera solid 1 2 3 nv12", "camera formats: xbgr32, xrgb32, rgb565, yuyv"},
      {"camera solid 1 2 3 yuyv 5 4", "a yuyv camera has an even width"},
      {"camera image /nonexistent.png", "cannot read the PNG /nonexistent.png"},
      {"screen expect /nonexistent.png", "cannot read the PNG /nonexistent.png"},
      {"screen look x.png", "screen expect|save"},
  };
  for (const Case &c : cases) {
    const Result r = devsim(std::string(c.line) + "\nstart\n");
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_NE(r.err.find(std::string("case.scn:1: ") + c.message), std::string::npos)
        << c.line << ": " << r.err;
  }
}

}  // namespace

// TEST_P cases do not run until their suite is instantiated, and this line names the suite.
DEVSIM_BOTH_WAYS(RearviewScenario);
