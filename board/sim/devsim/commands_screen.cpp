// The display and the camera: what the program is given to show, and the
// checks of what it showed. The display's pictures are taken when the
// program flushes them (fsync), while it waits for the answer, so each is
// whole; a picture is never taken before the program's first flush.
#include "player_parts.h"

#include "../camera_frames.h"
#include "screen_png.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace devsim {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

struct Player::Screen {
  uint32_t width = 0, height = 0;
  bool rgb565 = false;
  std::mutex mutex;
  std::vector<uint8_t> last;  // the newest flushed picture, as the driver holds it
  uint64_t flushes = 0;

  // Since the last word to the reverse-gear driver, until a check tells its
  // latency: each flush's time and picture, the pictures kept once each in
  // the order they first came (a camera's frames are mostly the same).
  bool timing = false;
  int32_t word = 0;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<std::pair<int64_t, size_t>> timed;  // flush time, its picture
  bool overflow = false;

  size_t bytes() const { return size_t{width} * height * (rgb565 ? 2 : 4); }

  // The picture as red, green and blue: RGB565 widened by repeating its top bits.
  RgbImage rgb(const std::vector<uint8_t> &raw) const {
    RgbImage image{width, height, {}};
    image.rgb.reserve(size_t{width} * height * 3);
    for (size_t i = 0; i < size_t{width} * height; ++i) {
      if (rgb565) {
        const unsigned w = raw[i * 2] | raw[i * 2 + 1] << 8;
        const unsigned r = w >> 11 & 0x1F, g = w >> 5 & 0x3F, b = w & 0x1F;
        image.rgb.push_back(static_cast<uint8_t>(r << 3 | r >> 2));
        image.rgb.push_back(static_cast<uint8_t>(g << 2 | g >> 4));
        image.rgb.push_back(static_cast<uint8_t>(b << 3 | b >> 2));
      } else {
        image.rgb.push_back(raw[i * 4 + 2]);
        image.rgb.push_back(raw[i * 4 + 1]);
        image.rgb.push_back(raw[i * 4]);
      }
    }
    return image;
  }
};

namespace {

constexpr uint8_t kNeverDrawn = 0xA5;  // the display's bytes before any picture
// Different pictures a latency is looked for among; more and it is not told.
constexpr size_t kTimedPictures = 16;

std::string colour(const uint8_t *p) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", p[0], p[1], p[2]);
  return text;
}

}  // namespace

void Player::keep_screens_in(const std::string &dir) { screens_dir_ = dir; }

Player::Screen &Player::screen() {
  if (!screen_) throw StepFailed("no display: give one with \"display W H FORMAT\"");
  return *screen_;
}

// From the drivers' thread: the picture the program flushed.
void Player::screen_flushed(int64_t ns) {
  if (!screen_) return;
  std::ifstream f(sim_->dir() + "/fb0", std::ios::binary);
  std::vector<uint8_t> raw((std::istreambuf_iterator<char>(f)), {});
  Screen &s = *screen_;
  std::lock_guard lock(s.mutex);
  if (raw.size() >= s.bytes()) raw.resize(s.bytes());
  if (s.timing && !s.overflow && ns != 0) {
    if (s.pictures.empty() || s.pictures.back() != raw) {
      if (s.pictures.size() == kTimedPictures)
        s.overflow = true;
      else
        s.pictures.push_back(raw);
    }
    if (!s.overflow) s.timed.emplace_back(ns, s.pictures.size() - 1);
  }
  s.last = std::move(raw);
  ++s.flushes;
}

void Player::time_from_word(int32_t word, bool timed) {
  if (!screen_) return;
  std::lock_guard lock(screen_->mutex);
  screen_->timing = timed;
  screen_->word = word;
  screen_->pictures.clear();
  screen_->timed.clear();
  screen_->overflow = false;
  word_ns_ = 0;
}

Player::Action Player::parse_display(const Line &l) {
  need_args(l, 4);
  most_args(l, 4);
  if (parsed_start_) throw ScenarioError("display must come before start");
  if (parsed_display_) throw ScenarioError("there is a display already");
  parsed_display_ = true;
  const int w = parsed([&] { return count(l.words[1]); });
  const int h = parsed([&] { return count(l.words[2]); });
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192)
    throw ScenarioError("a display from 1 x 1 to 8192 x 8192, not " + l.words[1] + " x " + l.words[2]);
  const std::string format = l.words[3];
  if (format != "xrgb8888" && format != "rgb565")
    throw ScenarioError("display formats: xrgb8888, rgb565; not " + shown(format));
  return [this, w, h, format] {
    auto s = std::make_shared<Screen>();
    s->width = static_cast<uint32_t>(w);
    s->height = static_cast<uint32_t>(h);
    s->rgb565 = format == "rgb565";
    std::ofstream(sim_->dir() + "/fb0", std::ios::binary)
        << std::string(s->bytes(), static_cast<char>(kNeverDrawn));
    sim_->steer("fb0.mode", std::to_string(w) + " " + std::to_string(h) + " " + format);
    screen_ = std::move(s);
    if (screen_on_host())
      host_screen("display " + std::to_string(w) + " " + std::to_string(h) + " " + format);
    event("fb0", "present, " + std::to_string(w) + "x" + std::to_string(h) + " " + format);
  };
}

Player::Action Player::parse_camera(const Line &l) {
  need_args(l, 2);
  const std::string kind = l.words[1];
  // camera solid R G B [FORMAT [W H [FPS]]] | image FILE [FORMAT [FPS]] | off
  std::string format = "xbgr32";
  int fps = 30, w = -1, h = -1;
  std::string what;
  std::shared_ptr<RgbImage> image;
  size_t at = 2;
  if (kind == "solid") {
    need_args(l, 5);
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
      rgb[i] = parsed([&] { return count(l.words[2 + i]); });
      if (rgb[i] > 255) throw ScenarioError("a colour channel from 0 to 255, not " + l.words[2 + i]);
    }
    what = "solid " + std::to_string(rgb[0]) + " " + std::to_string(rgb[1]) + " " +
           std::to_string(rgb[2]);
    at = 5;
  } else if (kind == "image") {
    need_args(l, 3);
    image = std::make_shared<RgbImage>(parsed([&] { return read_png(l.words[2]); }));
    w = static_cast<int>(image->width);
    h = static_cast<int>(image->height);
    what = "image " + l.words[2];
    at = 3;
  } else if (kind == "off") {
    most_args(l, 2);
    what = "off";
  } else {
    throw ScenarioError("camera solid|image|off, not " + shown(kind));
  }
  if (at < l.words.size()) {
    format = l.words[at++];
    camera_format f;
    if (!camera_format_named(format.c_str(), &f))
      throw ScenarioError("camera formats: xbgr32, xrgb32, rgb565, yuyv; not " + shown(format));
  }
  if (kind == "solid" && at + 1 < l.words.size()) {
    w = parsed([&] { return count(l.words[at]); });
    h = parsed([&] { return count(l.words[at + 1]); });
    at += 2;
  }
  if (at < l.words.size()) fps = parsed([&] { return count(l.words[at++]); });
  most_args(l, at);
  if (fps < 1 || fps > 1000) throw ScenarioError("from 1 to 1000 frames a second, not " + std::to_string(fps));
  if (w == 0 || h == 0 || w > 8192 || h > 8192) throw ScenarioError("a camera from 1 x 1 to 8192 x 8192");
  if (format == "yuyv" && w > 0 && (w & 1)) throw ScenarioError("a yuyv camera has an even width");
  return [this, kind, format, fps, w, h, what, image] {
    uint32_t width = static_cast<uint32_t>(w), height = static_cast<uint32_t>(h);
    if (w < 0) {
      // Of the display's size, or of the last camera's.
      width = camera_width_ != 0 ? camera_width_ : screen_ ? screen_->width : 640;
      height = camera_height_ != 0 ? camera_height_ : screen_ ? screen_->height : 480;
    }
    camera_width_ = width;
    camera_height_ = height;
    std::string mode = format + " " + std::to_string(width) + " " + std::to_string(height) + " " +
                       std::to_string(fps) + " ";
    if (kind == "image") {
      const std::string raw = sim_->dir() + "/camera-" + std::to_string(++camera_images_) + ".rgb";
      std::ofstream(raw, std::ios::binary)
          .write(reinterpret_cast<const char *>(image->rgb.data()),
                 static_cast<std::streamsize>(image->rgb.size()));
      mode += "image " + raw;
    } else {
      mode += what;
    }
    std::ofstream(sim_->dir() + "/video0");
    sim_->steer("video0.mode", mode);
    event("video0", what + ", " + format + " " + std::to_string(width) + "x" +
                        std::to_string(height) + " at " + std::to_string(fps) + " frames a second");
  };
}

// The first picture since the last word to the reverse-gear driver that
// passes the check: the time from the driver's word to the flush that showed
// it, told once for each word. Nothing is told when no flush after the word
// showed it (the screen held it already). Without `passes` (the kernel's
// screen, which the host checks after the fact) it is the first flush after
// the word.
void Player::tell_latency(Screen &s, const std::string &file,
                          const std::function<bool(const std::vector<uint8_t> &)> &passes) {
  std::vector<std::pair<int64_t, size_t>> timed;
  std::vector<std::vector<uint8_t>> pictures;
  int32_t word;
  bool overflow;
  {
    std::lock_guard lock(s.mutex);
    if (!s.timing || word_ns_ == 0) return;
    s.timing = false;
    overflow = s.overflow;
    timed.swap(s.timed);
    pictures.swap(s.pictures);
    word = s.word;
  }
  // The word's time on the driver's clock: on the kernel, since its start.
  char at[48];
  std::snprintf(at, sizeof at, " at %.6f s", static_cast<double>(word_ns_) / 1e9);
  const std::string what =
      "backcardrv word " + std::to_string(word) + at + " to the picture as " + file + ": ";
  if (overflow) {
    event("latency", what + "not measured, more than " + std::to_string(kTimedPictures) +
                         " different pictures came between");
    return;
  }
  std::vector<int> verdict(pictures.size(), -1);
  for (const auto &[ns, picture] : timed) {
    if (ns < word_ns_) continue;
    if (verdict[picture] < 0) verdict[picture] = !passes || passes(pictures[picture]) ? 1 : 0;
    if (verdict[picture] == 0) continue;
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.3f ms", static_cast<double>(ns - word_ns_) / 1e6);
    event("latency", what + figure);
    return;
  }
}

// Asks the host that takes the machine's screen; its answer "ok" or the
// reason the step fails.
void Player::host_screen(const std::string &request, std::chrono::milliseconds timeout) {
  try {
    screen_host_ask(request);
  } catch (const std::runtime_error &e) {
    throw StepFailed(e.what());
  }
  std::optional<std::string> answer;
  // The host gives up first; this is for a host that is gone.
  if (!until(timeout + std::chrono::seconds(5),
             [&] { return (answer = screen_host_answer()).has_value(); }))
    throw StepFailed("the host did not answer for the screen");
  if (answer->starts_with("fail ")) throw StepFailed(answer->substr(5));
  if (answer->starts_with("timeout ")) timed_out(timeout, answer->substr(8));
  if (*answer != "ok") throw StepFailed("the host answered for the screen: " + *answer);
}

// On the kernel the host checks the screen: the PNG files are its own.
Player::Action Player::parse_host_screen(const Line &l) {
  const std::string verb = l.words[1];
  const std::string file = l.words[2];
  if (verb == "save") {
    most_args(l, 3);
    return [this, file] {
      screen();
      host_screen("save " + file);
      check("screen saved as " + file);
    };
  }
  if (l.words.size() != 3 && l.words.size() != 7)
    throw ScenarioError("screen expect FILE.png [X Y W H]");
  int x = 0, y = 0, w = -1, h = -1;
  if (l.words.size() == 7) {
    x = parsed([&] { return count(l.words[3]); });
    y = parsed([&] { return count(l.words[4]); });
    w = parsed([&] { return count(l.words[5]); });
    h = parsed([&] { return count(l.words[6]); });
  }
  const std::string name = l.words[2];
  const int number = l.number;
  return [this, name, x, y, w, h, number] {
    screen();
    host_screen("expect " + std::to_string(number) + " " + std::to_string(timeout_.count()) + " " +
                    std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                    std::to_string(h) + " " + name,
                timeout_);
    check("screen as " + name);
    // The host checked the screen as it settled; the pictures' times are
    // the display's fsync calls, traced by the kernel: those not delivered
    // yet are taken now, unless one after the word is there already.
    Screen &s = screen();
    bool timed;
    {
      std::lock_guard lock(s.mutex);
      timed = !s.timing || std::any_of(s.timed.begin(), s.timed.end(),
                                       [&](const auto &t) { return t.first >= word_ns_; });
    }
    if (!timed) {
      std::lock_guard lock(io_);
      sim_->sync();
    }
    tell_latency(s, name, nullptr);
  };
}

Player::Action Player::parse_screen(const Line &l) {
  need_args(l, 3);
  const std::string verb = l.words[1];
  const std::string file = l.words[2];
  if (verb != "save" && verb != "expect")
    throw ScenarioError("screen expect|save, not " + shown(verb));
  if (screen_on_host()) return parse_host_screen(l);
  if (verb == "save") {
    most_args(l, 3);
    return [this, file] {
      Screen &s = screen();
      std::vector<uint8_t> raw;
      {
        std::lock_guard lock(s.mutex);
        raw = s.last;
      }
      if (raw.empty()) throw StepFailed("the program has not shown a picture yet");
      try {
        write_png(file, s.rgb(raw));
      } catch (const std::runtime_error &e) {
        throw StepFailed(e.what());
      }
      check("screen saved as " + file);
    };
  }
  if (verb != "expect") throw ScenarioError("screen expect|save, not " + shown(verb));
  if (l.words.size() != 3 && l.words.size() != 7)
    throw ScenarioError("screen expect FILE.png [X Y W H]");
  auto want = std::make_shared<RgbImage>(parsed([&] { return read_png(file); }));
  int x = 0, y = 0, w = static_cast<int>(want->width), h = static_cast<int>(want->height);
  if (l.words.size() == 7) {
    x = parsed([&] { return count(l.words[3]); });
    y = parsed([&] { return count(l.words[4]); });
    w = parsed([&] { return count(l.words[5]); });
    h = parsed([&] { return count(l.words[6]); });
    if (static_cast<uint32_t>(w) != want->width || static_cast<uint32_t>(h) != want->height)
      throw ScenarioError(file + " is " + std::to_string(want->width) + " x " +
                          std::to_string(want->height) + ", not " + l.words[5] + " x " + l.words[6]);
  }
  const int number = l.number;
  return [this, file, want, x, y, w, h, number] {
    Screen &s = screen();
    if (static_cast<uint32_t>(x + w) > s.width || static_cast<uint32_t>(y + h) > s.height)
      throw StepFailed(file + " at " + std::to_string(x) + "," + std::to_string(y) +
                       " does not fit the display");
    uint64_t compared = 0;
    std::vector<uint8_t> raw;
    size_t differing = 0;
    std::string first;
    // How many pixels of a picture differ from the expected ones.
    const auto compare = [&](const std::vector<uint8_t> &picture) {
      const RgbImage got = s.rgb(picture);
      differing = 0;
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
          const uint8_t *g = &got.rgb[(size_t(y + r) * s.width + size_t(x + c)) * 3];
          const uint8_t *e = &want->rgb[(size_t(r) * size_t(w) + size_t(c)) * 3];
          if (g[0] == e[0] && g[1] == e[1] && g[2] == e[2]) continue;
          if (differing++ == 0)
            first = std::to_string(x + c) + "," + std::to_string(y + r) + " (" + colour(g) +
                    ", expected " + colour(e) + ")";
        }
      return differing == 0;
    };
    const auto matches = [&] {
      {
        std::lock_guard lock(s.mutex);
        if (s.flushes == 0 || s.flushes == compared) return false;
        compared = s.flushes;
        raw = s.last;
      }
      if (raw.size() < s.bytes()) return false;
      return compare(raw);
    };
    if (until(timeout_, matches)) {
      check("screen as " + file);
      tell_latency(s, file, compare);
      return;
    }
    if (compared == 0) timed_out(timeout_, "a picture on the display");
    const std::string seen =
        (fs::path(screens_dir_.empty() ? "." : screens_dir_) /
         ("screen-line" + std::to_string(number) + ".png")).string();
    std::string saved;
    try {
      write_png(seen, s.rgb(raw));
      saved = "; what it showed is in " + seen;
    } catch (const std::runtime_error &) {
    }
    throw StepFailed("the screen is not " + file + ": " + std::to_string(differing) +
                     " pixels differ, the first at " + first + saved);
  };
}

}  // namespace devsim
