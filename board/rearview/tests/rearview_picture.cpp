// What rearview should show, made on the host with the same picture rule from
// the package's entries (read with libmrf) and the frame the simulated camera
// gives; written as the PNG that devsim's `screen expect` compares with. Also
// the camera's test card and a damaged copy of a package, so that the shipped
// scenarios need no picture that was not computed.
//
//   rearview_picture picture OUT.png W H xrgb8888|rgb565
//                    [--camera solid R G B FORMAT [CW CH] | --camera image FILE.png FORMAT]
//                    [--package PKG [OVERLAY-ID[@X,Y]]... [--no-signal ID]]
//   rearview_picture card OUT.png W H
//   rearview_picture damaged IN.pkg OUT.pkg
//
// With a camera: its frame centred, the overlays over it in order. Without:
// the screen rearview shows with no frame, black with the no-signal image
// centred (or all black).
#include "camera_frames.h"
#include "compose.h"
#include "screen_png.h"

#include <mrf.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using devsim::RgbImage;

[[noreturn]] void usage() {
  std::fputs(
      "usage: rearview_picture picture OUT.png W H xrgb8888|rgb565\n"
      "         [--camera solid R G B FORMAT [CW CH] | --camera image FILE.png FORMAT]\n"
      "         [--package PKG [OVERLAY-ID[@X,Y]]... [--no-signal ID]]\n"
      "       rearview_picture card OUT.png W H\n"
      "       rearview_picture damaged IN.pkg OUT.pkg\n",
      stderr);
  std::exit(2);
}

long number(const std::string &text, long low, long high) {
  size_t end = 0;
  long v = 0;
  try {
    v = std::stol(text, &end);
  } catch (const std::logic_error &) {
    end = 0;
  }
  if (end == 0 || end != text.size() || v < low || v > high)
    throw std::runtime_error("not a number from " + std::to_string(low) + " to " +
                             std::to_string(high) + ": " + text);
  return v;
}

camera_format format_named(const std::string &name) {
  camera_format f;
  if (!camera_format_named(name.c_str(), &f))
    throw std::runtime_error("camera formats: xbgr32, xrgb32, rgb565, yuyv; not " + name);
  return f;
}

// The test card: colours that name their place, with a white line every 32
// pixels and a black one through the middle, so a shift or a crop shows.
RgbImage card(uint32_t w, uint32_t h) {
  RgbImage image{w, h, {}};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t px[3] = {static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1)),
                       static_cast<uint8_t>(y * 255 / (h > 1 ? h - 1 : 1)),
                       static_cast<uint8_t>(160 - (x + y) % 64)};
      if (x % 32 == 0 || y % 32 == 0) px[0] = px[1] = px[2] = 255;
      if (x == w / 2 || y == h / 2) px[0] = px[1] = px[2] = 0;
      image.rgb.insert(image.rgb.end(), px, px + 3);
    }
  return image;
}

struct Placed {
  uint32_t id;
  int32_t x, y;
};

Placed placed(const std::string &text) {
  const size_t at = text.find('@');
  Placed p{static_cast<uint32_t>(number(text.substr(0, at), 0, UINT32_MAX)), 0, 0};
  if (at == std::string::npos) return p;
  const size_t comma = text.find(',', at);
  if (comma == std::string::npos) throw std::runtime_error("not OVERLAY-ID@X,Y: " + text);
  p.x = static_cast<int32_t>(number(text.substr(at + 1, comma - at - 1), INT32_MIN, INT32_MAX));
  p.y = static_cast<int32_t>(number(text.substr(comma + 1), INT32_MIN, INT32_MAX));
  return p;
}

rv_overlay image_entry(const MrfPackage *package, uint32_t id) {
  MrfEntry e;
  const int rc = Mrf_Find(package, id, &e);
  if (rc != 0) throw std::runtime_error("entry " + std::to_string(id) + ": " + Mrf_Error(rc));
  if (e.type != MRF_IMAGE)
    throw std::runtime_error("entry " + std::to_string(id) + " is not an image");
  return {e.data, e.width, e.height, e.bits_per_pixel};
}

int picture(const std::vector<std::string> &a) {
  if (a.size() < 4) usage();
  const std::string out = a[0];
  const uint32_t w = static_cast<uint32_t>(number(a[1], 1, 8192));
  const uint32_t h = static_cast<uint32_t>(number(a[2], 1, 8192));
  if (a[3] != "xrgb8888" && a[3] != "rgb565")
    throw std::runtime_error("screen formats: xrgb8888, rgb565");
  const rv_screen_format screen = a[3] == "rgb565" ? RV_SCREEN_RGB565 : RV_SCREEN_XRGB8888;

  bool camera = false;
  camera_format format = CAMERA_XBGR32;
  RgbImage source;
  std::string package_path;
  std::vector<Placed> overlays;
  bool no_signal_given = false;
  uint32_t no_signal = 0;
  for (size_t i = 4; i < a.size(); ++i) {
    const auto need = [&](size_t n) {
      if (i + n >= a.size()) usage();
    };
    if (a[i] == "--camera" && i + 1 < a.size() && a[i + 1] == "solid") {
      need(5);
      uint8_t rgb[3];
      for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint8_t>(number(a[i + 2 + c], 0, 255));
      format = format_named(a[i + 5]);
      i += 5;
      uint32_t cw = w, ch = h;
      if (i + 2 < a.size() && a[i + 1][0] != '-') {
        cw = static_cast<uint32_t>(number(a[i + 1], 1, 8192));
        ch = static_cast<uint32_t>(number(a[i + 2], 1, 8192));
        i += 2;
      }
      source = {cw, ch, {}};
      for (size_t p = 0; p < size_t{cw} * ch; ++p)
        source.rgb.insert(source.rgb.end(), rgb, rgb + 3);
      camera = true;
    } else if (a[i] == "--camera" && i + 1 < a.size() && a[i + 1] == "image") {
      need(3);
      source = devsim::read_png(a[i + 2]);
      format = format_named(a[i + 3]);
      i += 3;
      camera = true;
    } else if (a[i] == "--package") {
      need(1);
      package_path = a[++i];
    } else if (a[i] == "--no-signal") {
      need(1);
      no_signal_given = true;
      no_signal = static_cast<uint32_t>(number(a[++i], 0, UINT32_MAX));
    } else if (!a[i].empty() && a[i][0] != '-') {
      overlays.push_back(placed(a[i]));
    } else {
      usage();
    }
  }
  if (camera && format == CAMERA_YUYV && (source.width & 1))
    throw std::runtime_error("a yuyv camera has an even width");
  if ((!overlays.empty() || no_signal_given) && package_path.empty())
    throw std::runtime_error("overlays and --no-signal need --package");

  MrfPackage *package = nullptr;
  if (!package_path.empty()) {
    const int rc = Mrf_Open(package_path.c_str(), &package);
    if (rc != 0) throw std::runtime_error(package_path + ": " + Mrf_Error(rc));
  }
  std::vector<uint32_t> pixels(size_t{w} * h, 0);
  rv_canvas canvas{pixels.data(), w, h};
  if (camera) {
    const uint32_t bpp = camera_bytes_per_pixel(format);
    std::vector<uint8_t> frame(size_t{source.width} * source.height * bpp);
    camera_fill(format, source.width, source.height, source.rgb.data(), frame.data());
    const rv_frame_format formats[] = {RV_FRAME_BGRX32, RV_FRAME_XRGB32, RV_FRAME_RGB565,
                                       RV_FRAME_YUYV};
    rv_draw_frame(&canvas, frame.data(), formats[format], source.width, source.height,
                  size_t{source.width} * bpp);
    for (const Placed &p : overlays) {
      const rv_overlay o = image_entry(package, p.id);
      rv_draw_overlay(&canvas, &o, p.x, p.y);
    }
  } else if (no_signal_given) {
    const rv_overlay o = image_entry(package, no_signal);
    rv_draw_overlay(&canvas, &o, (static_cast<int32_t>(w) - static_cast<int32_t>(o.width)) / 2,
                    (static_cast<int32_t>(h) - static_cast<int32_t>(o.height)) / 2);
  }
  if (package != nullptr) Mrf_Close(package);

  // Into the screen's format and out as devsim shows a screen: RGB565
  // widened by repeating each channel's top bits.
  const uint32_t bytes = screen == RV_SCREEN_RGB565 ? 2 : 4;
  std::vector<uint8_t> raw(size_t{w} * h * bytes);
  rv_put_screen(&canvas, raw.data(), screen, size_t{w} * bytes);
  RgbImage image{w, h, {}};
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    const uint32_t p =
        screen == RV_SCREEN_RGB565
            ? rv_unpack_rgb565(static_cast<uint16_t>(raw[i * 2] | raw[i * 2 + 1] << 8))
            : static_cast<uint32_t>(raw[i * 4] | raw[i * 4 + 1] << 8 | raw[i * 4 + 2] << 16);
    const uint8_t px[3] = {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                           static_cast<uint8_t>(p)};
    image.rgb.insert(image.rgb.end(), px, px + 3);
  }
  devsim::write_png(out, image);
  return 0;
}

// A package cut short in its last entry's data, as a copy that stopped
// early leaves it: libmrf refuses it whole.
int damaged(const std::vector<std::string> &a) {
  if (a.size() != 2) usage();
  std::ifstream in(a[0], std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + a[0]);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  MrfPackage *package = nullptr;
  const int rc = Mrf_OpenMemory(bytes.data(), bytes.size(), &package);
  if (rc != 0) throw std::runtime_error(a[0] + ": " + Mrf_Error(rc));
  Mrf_Close(package);
  bytes.resize(bytes.size() - 1);
  std::ofstream out(a[1], std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + a[1]);
  if (Mrf_OpenMemory(bytes.data(), bytes.size(), &package) == 0) {
    Mrf_Close(package);
    throw std::runtime_error(a[0] + " cut short still opens");
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) usage();
  const std::string verb = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  try {
    if (verb == "picture") return picture(args);
    if (verb == "card") {
      if (args.size() != 3) usage();
      devsim::write_png(args[0], card(static_cast<uint32_t>(number(args[1], 1, 8192)),
                                      static_cast<uint32_t>(number(args[2], 1, 8192))));
      return 0;
    }
    if (verb == "damaged") return damaged(args);
  } catch (const std::runtime_error &e) {
    std::fprintf(stderr, "rearview_picture: %s\n", e.what());
    return 1;
  }
  usage();
}
