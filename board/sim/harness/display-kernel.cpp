// The display and the camera of the kernel bed's machine: the framebuffer
// of its virtio-gpu or cirrus-vga, and vivid's capture node, made what a
// scenario's display and camera lines ask for, or refused with the reason.
#include "display-kernel.h"

#include "camera_frames.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace devsim {

namespace {

constexpr const char *kFramebuffer = "/dev/fb0";
constexpr const char *kCamera = "/dev/video0";
// vivid's video output, whose frames its HDMI input loops back.
constexpr const char *kCameraOutput = "/dev/video1";
// What the display shows until the program draws: no picture a scenario
// expects, so a capture taken before the program drew never passes.
constexpr unsigned char kNeverDrawn = 0xA5;

// vivid's controls (its own class, then the standard ones it has).
constexpr uint32_t kTestPattern = 0x00f0f000;
constexpr uint32_t kOsdText = 0x00f0f001;
constexpr uint32_t kHorizontalMovement = 0x00f0f002;
constexpr uint32_t kVerticalMovement = 0x00f0f003;
constexpr uint32_t kShowBorder = 0x00f0f004;
constexpr uint32_t kShowSquare = 0x00f0f005;
constexpr uint32_t kYcbcrEncoding = 0x00f0f01b;
constexpr uint32_t kQuantization = 0x00f0f01c;
constexpr int kOsdNone = 2;
constexpr int kNoMovement = 3;

// The solid patterns vivid draws, by colour.
struct Solid {
  int r, g, b;
  int pattern;
  const char *name;
};
constexpr Solid kSolids[] = {{0, 0, 0, 5, "black"},   {255, 255, 255, 6, "white"},
                             {255, 0, 0, 7, "red"},   {0, 255, 0, 8, "green"},
                             {0, 0, 255, 9, "blue"}};

// The sizes vivid gives: those of its camera input, and of its HDMI input
// with timings that pass its CVT check (no others: it would scale).
struct CameraSize {
  long width, height;
  bool hdmi;
  // CVT reduced blanking: the vertical sync that tells its version and the
  // aspect, lines and pixels a frame, the pixel clock.
  uint32_t vsync, lines, pixels;
  uint64_t clock;
};
constexpr CameraSize kCameraSizes[] = {
    {320, 180, false, 0, 0, 0, 0},          {640, 360, false, 0, 0, 0, 0},
    {640, 480, false, 0, 0, 0, 0},          {1280, 720, false, 0, 0, 0, 0},
    {1920, 1080, false, 0, 0, 0, 0},        {320, 240, true, 4, 253, 480, 14500000},
    {800, 480, true, 8, 497, 880, 30615200},
};
constexpr uint32_t kCameraInput = 0, kHdmiInput = 1;

const CameraSize *camera_size(long width, long height) {
  for (const CameraSize &s : kCameraSizes)
    if (s.width == width && s.height == height) return &s;
  return nullptr;
}

// HDMI timings for a size of the table: vivid completes them from its CVT
// check, which these pass.
v4l2_dv_timings hdmi_timings(const CameraSize &s) {
  v4l2_dv_timings t{};
  t.type = V4L2_DV_BT_656_1120;
  v4l2_bt_timings &bt = t.bt;
  bt.width = static_cast<uint32_t>(s.width);
  bt.height = static_cast<uint32_t>(s.height);
  bt.polarities = V4L2_DV_HSYNC_POS_POL;
  bt.pixelclock = s.clock;
  bt.hsync = 32;
  bt.hfrontporch = s.vsync == 8 ? 8 : 48;
  bt.hbackporch = s.pixels - static_cast<uint32_t>(s.width) - bt.hsync - bt.hfrontporch;
  bt.vsync = s.vsync;
  bt.vfrontporch = 3;
  bt.vbackporch = s.lines - static_cast<uint32_t>(s.height) - bt.vsync - bt.vfrontporch;
  bt.standards = V4L2_DV_BT_STD_CVT;
  bt.flags = V4L2_DV_FL_REDUCED_BLANKING;
  return t;
}

struct Format {
  const char *name;
  uint32_t fourcc;
  camera_format frames;
};
constexpr Format kFormats[] = {{"xbgr32", V4L2_PIX_FMT_XBGR32, CAMERA_XBGR32},
                               {"xrgb32", V4L2_PIX_FMT_XRGB32, CAMERA_XRGB32},
                               {"rgb565", V4L2_PIX_FMT_RGB565, CAMERA_RGB565},
                               {"yuyv", V4L2_PIX_FMT_YUYV, CAMERA_YUYV}};

std::string sizes_text() {
  std::string s;
  for (const CameraSize &size : kCameraSizes)
    s += (s.empty() ? "" : ", ") + std::to_string(size.width) + "x" + std::to_string(size.height);
  return s;
}

// The blank-separated words of a mode line.
std::vector<std::string> words_of(const std::string &mode) {
  std::vector<std::string> w;
  for (size_t at = 0; at < mode.size();) {
    size_t end = mode.find(' ', at);
    if (end == std::string::npos) end = mode.size();
    if (end > at) w.push_back(mode.substr(at, end - at));
    at = end + 1;
  }
  return w;
}

bool number(const std::string &word, long &out) {
  char *end = nullptr;
  errno = 0;
  out = std::strtol(word.c_str(), &end, 10);
  return errno == 0 && end != word.c_str() && *end == '\0';
}

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void failed(const std::string &what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void set_control(int fd, uint32_t id, int value, const char *name) {
  v4l2_control c{};
  c.id = id;
  c.value = value;
  if (::ioctl(fd, VIDIOC_S_CTRL, &c) != 0) failed(std::string("vivid refused its ") + name + " control");
}

// A control of vivid's found by its name (its number is not in the
// kernel's headers); 0 when there is none.
uint32_t control_named(int fd, const char *name) {
  v4l2_queryctrl q{};
  q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  while (::ioctl(fd, VIDIOC_QUERYCTRL, &q) == 0) {
    if (std::strcmp(reinterpret_cast<const char *>(q.name), name) == 0) return q.id;
    q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  return 0;
}

void set_default(int fd, uint32_t id, const char *name) {
  v4l2_queryctrl q{};
  q.id = id;
  if (::ioctl(fd, VIDIOC_QUERYCTRL, &q) != 0) failed(std::string("vivid has no ") + name + " control");
  set_control(fd, id, q.default_value, name);
}

// A picture as the frames of vivid's video output, queued again as soon as
// vivid is done with each, for as long as the camera shows it.
class Loop {
 public:
  Loop(const std::vector<uint8_t> &rgb, const Format &format, const CameraSize &size) {
    fd_ = ::open(kCameraOutput, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) failed(std::string("the bed's vivid has no video output (") + kCameraOutput + ")");
    if (::pipe2(wake_, O_CLOEXEC) != 0) failed("pipe");
    int output = 0;
    if (::ioctl(fd_, VIDIOC_S_OUTPUT, &output) != 0) failed("vivid refused its HDMI output");
    v4l2_dv_timings t = hdmi_timings(size);
    if (::ioctl(fd_, VIDIOC_S_DV_TIMINGS, &t) != 0) failed("vivid refused the output's timings");
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    f.fmt.pix.width = static_cast<uint32_t>(size.width);
    f.fmt.pix.height = static_cast<uint32_t>(size.height);
    f.fmt.pix.pixelformat = format.fourcc;
    f.fmt.pix.field = V4L2_FIELD_NONE;
    if (::ioctl(fd_, VIDIOC_S_FMT, &f) != 0) failed("vivid refused the output's format");
    const uint32_t row = static_cast<uint32_t>(size.width) * camera_bytes_per_pixel(format.frames);
    if (f.fmt.pix.pixelformat != format.fourcc || f.fmt.pix.bytesperline != row ||
        f.fmt.pix.width != static_cast<uint32_t>(size.width) ||
        f.fmt.pix.height != static_cast<uint32_t>(size.height))
      throw std::runtime_error("vivid's output gives another format than its input's");
    std::vector<uint8_t> frame(size_t{row} * f.fmt.pix.height);
    camera_fill(format.frames, f.fmt.pix.width, f.fmt.pix.height, rgb.data(), frame.data());
    v4l2_requestbuffers req{};
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    req.memory = V4L2_MEMORY_MMAP;
    if (::ioctl(fd_, VIDIOC_REQBUFS, &req) != 0 || req.count == 0) failed("vivid's output has no buffers");
    for (uint32_t i = 0; i < req.count; ++i) {
      v4l2_buffer b = buffer(i);
      if (::ioctl(fd_, VIDIOC_QUERYBUF, &b) != 0) failed("vivid's output buffer");
      void *p = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
      if (p == MAP_FAILED) failed("vivid's output buffer not mapped");
      maps_.push_back({p, b.length});
      std::memcpy(p, frame.data(), std::min<size_t>(frame.size(), b.length));
      b.bytesused = static_cast<uint32_t>(std::min<size_t>(frame.size(), b.length));
      if (::ioctl(fd_, VIDIOC_QBUF, &b) != 0) failed("vivid's output buffer not queued");
    }
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (::ioctl(fd_, VIDIOC_STREAMON, &type) != 0) failed("vivid's output does not stream");
    thread_ = std::thread([this] { run(); });
  }

  ~Loop() {
    if (thread_.joinable()) {
      char c = 0;
      [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
      thread_.join();
    }
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (fd_ >= 0) ::ioctl(fd_, VIDIOC_STREAMOFF, &type);
    for (const auto &[p, length] : maps_) ::munmap(p, length);
    if (fd_ >= 0) ::close(fd_);
    for (int w : wake_)
      if (w >= 0) ::close(w);
  }
  Loop(const Loop &) = delete;
  Loop &operator=(const Loop &) = delete;

 private:
  static v4l2_buffer buffer(uint32_t index) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = index;
    return b;
  }

  void run() {
    for (;;) {
      pollfd p[2] = {{fd_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
      if (p[1].revents != 0) return;
      v4l2_buffer b = buffer(0);
      while (::ioctl(fd_, VIDIOC_DQBUF, &b) == 0) {
        ::ioctl(fd_, VIDIOC_QBUF, &b);
        b = buffer(0);
      }
      if (errno != EAGAIN && errno != EINTR) return;
    }
  }

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::vector<std::pair<void *, size_t>> maps_;
  std::thread thread_;
};

std::unique_ptr<Loop> looping;

}  // namespace

void stop_camera() { looping.reset(); }

std::string cannot_show(const std::vector<std::string> &w) {
  auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
  if (w.empty()) return {};
  if (w[0] == "display" && w.size() == 4) {
    long width = 0, height = 0;
    if (!number(arg(1), width) || !number(arg(2), height)) return {};
    // virtio-gpu's framebuffer has 32 bits a pixel only; cirrus-vga gives
    // 16 within its video memory and pitch.
    // (Smaller sizes get another mode of the drivers' own.)
    if (arg(3) == "xrgb8888" && (width < 320 || height < 240 || width > 3840 || height > 2160))
      return "the bed's virtio-gpu gives xrgb8888 from 320 x 240 to 3840 x 2160, not " + arg(1) +
             " x " + arg(2);
    if (arg(3) == "rgb565" && (width < 640 || height < 480 || width > 1280 || height > 1024 ||
                               width % 8 != 0))
      return "the bed's cirrus-vga gives rgb565 from 640 x 480 to 1280 x 1024, widths a multiple "
             "of 8, not " + arg(1) + " x " + arg(2);
    return {};
  }
  if (w[0] != "camera") return {};
  if (arg(1) == "solid" && w.size() >= 5) {
    long r = -1, g = -1, b = -1;
    if (!number(arg(2), r) || !number(arg(3), g) || !number(arg(4), b)) return {};
    bool known = false;
    for (const Solid &s : kSolids) known = known || (s.r == r && s.g == g && s.b == b);
    if (!known)
      return "vivid gives the solid colours 0 0 0, 255 255 255, 255 0 0, 0 255 0 and 0 0 255 "
             "only, not " + arg(2) + " " + arg(3) + " " + arg(4);
    if (w.size() >= 8) {
      long cw = 0, ch = 0;
      if (number(arg(6), cw) && number(arg(7), ch)) {
        if (camera_size(cw, ch) == nullptr)
          return "vivid's camera gives " + sizes_text() + ", not " + arg(6) + " x " + arg(7);
      }
    }
  }
  return {};
}

void show_display(const std::string &mode) {
  const std::vector<std::string> w = words_of(mode);
  long width = 0, height = 0;
  if (w.size() != 3 || !number(w[0], width) || !number(w[1], height))
    throw std::runtime_error("a display mode is W H FORMAT, not \"" + mode + "\"");
  Fd fb(::open(kFramebuffer, O_RDWR | O_CLOEXEC));
  if (fb.fd < 0)
    failed(std::string("the bed's machine has no display (") + kFramebuffer +
           "); devsim --kernel gives it one for a scenario with a display line");
  fb_var_screeninfo var{};
  fb_fix_screeninfo fix{};
  if (::ioctl(fb.fd, FBIOGET_VSCREENINFO, &var) != 0 || ::ioctl(fb.fd, FBIOGET_FSCREENINFO, &fix) != 0)
    failed(std::string(kFramebuffer) + " gives no screen information");
  const uint32_t bits = w[2] == "rgb565" ? 16 : 32;
  if (var.xres != static_cast<uint32_t>(width) || var.yres != static_cast<uint32_t>(height) ||
      var.bits_per_pixel != bits)
    throw std::runtime_error("the bed's display is " + std::to_string(var.xres) + "x" +
                             std::to_string(var.yres) + " at " +
                             std::to_string(var.bits_per_pixel) + " bits a pixel, not " + mode);
  // Written whole, so that it is on the screen without a flush.
  const std::vector<unsigned char> fill(size_t{fix.line_length} * var.yres, kNeverDrawn);
  size_t done = 0;
  while (done < fill.size()) {
    const ssize_t n = ::pwrite(fb.fd, fill.data() + done, fill.size() - done, static_cast<off_t>(done));
    if (n <= 0) failed(std::string("cannot write ") + kFramebuffer);
    done += static_cast<size_t>(n);
  }
  ::fsync(fb.fd);
}

void set_camera(const std::string &mode) {
  // FORMAT W H FPS solid R G B, FORMAT W H FPS off, FORMAT W H FPS image RGB-FILE
  std::vector<std::string> w = words_of(mode);
  long width = 0, height = 0, fps = 0, r = 0, g = 0, b = 0;
  const bool off = w.size() == 5 && w[4] == "off";
  const bool image = w.size() == 6 && w[4] == "image";
  std::string picture;
  if (image) {
    picture = w[5];
    w.resize(4);
    w.insert(w.end(), {"solid", "0", "0", "0"});
  }
  if (off) w.insert(w.end(), {"0", "0", "0"});
  if (w.size() != 8 || (w[4] != "solid" && !off) || !number(w[1], width) || !number(w[2], height) ||
      !number(w[3], fps) || !number(w[5], r) || !number(w[6], g) || !number(w[7], b))
    throw std::runtime_error("the kernel's camera plays solid frames or none, not \"" + mode + "\"");
  const Solid *solid = nullptr;
  for (const Solid &s : kSolids)
    if (s.r == r && s.g == g && s.b == b) solid = &s;
  const Format *format = nullptr;
  for (const Format &f : kFormats)
    if (w[0] == f.name) format = &f;
  const CameraSize *size = camera_size(width, height);
  if (solid == nullptr || format == nullptr)
    throw std::runtime_error("vivid cannot give " + mode);
  if (size == nullptr)
    throw std::runtime_error("vivid's camera gives " + sizes_text() + ", not " +
                             std::to_string(width) + "x" + std::to_string(height) +
                             " (the camera takes the display's size unless given one)");
  if (image && !size->hdmi)
    throw std::runtime_error("vivid loops a picture back through its HDMI input only: 320x240 or "
                             "800x480, not " + std::to_string(width) + "x" + std::to_string(height));
  // A picture shown before goes with this line.
  looping.reset();
  Fd cam(::open(kCamera, O_RDWR | O_CLOEXEC));
  if (cam.fd < 0) failed(std::string("the bed's machine has no camera (") + kCamera + ")");
  // Streaming to the program: the input stays as it is (the size is checked below).
  int input = static_cast<int>(size->hdmi ? kHdmiInput : kCameraInput);
  if (::ioctl(cam.fd, VIDIOC_S_INPUT, &input) != 0 && errno != EBUSY)
    failed("vivid refused its input");
  if (size->hdmi) {
    v4l2_dv_timings t = hdmi_timings(*size);
    if (::ioctl(cam.fd, VIDIOC_S_DV_TIMINGS, &t) != 0 && errno != EBUSY)
      failed("vivid refused the HDMI timings of " + std::to_string(width) + "x" + std::to_string(height));
  }
  // vivid keeps its controls between opens: each one the frame depends on is set.
  set_control(cam.fd, kTestPattern, solid->pattern, "test pattern");
  set_control(cam.fd, kOsdText, kOsdNone, "OSD text");
  set_control(cam.fd, kHorizontalMovement, kNoMovement, "horizontal movement");
  set_control(cam.fd, kVerticalMovement, kNoMovement, "vertical movement");
  set_control(cam.fd, kShowBorder, 0, "border");
  set_control(cam.fd, kShowSquare, 0, "square");
  set_control(cam.fd, kYcbcrEncoding, 0, "Y'CbCr encoding");
  set_control(cam.fd, kQuantization, 0, "quantization");
  // At their defaults, which for brightness depend on the input.
  set_default(cam.fd, V4L2_CID_BRIGHTNESS, "brightness");
  set_default(cam.fd, V4L2_CID_CONTRAST, "contrast");
  set_default(cam.fd, V4L2_CID_SATURATION, "saturation");
  set_default(cam.fd, V4L2_CID_HUE, "hue");
  set_control(cam.fd, V4L2_CID_ALPHA_COMPONENT, 0, "alpha component");
  // No signal: vivid streams, every frame dropped.
  const uint32_t dropped = control_named(cam.fd, "Percentage of Dropped Buffers");
  if (dropped == 0) throw std::runtime_error("vivid has no control to drop its frames");
  set_control(cam.fd, dropped, off ? 100 : 0, "dropped buffers");
  // The format the program finds set, as a camera set up by its system.
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.width = static_cast<uint32_t>(width);
  f.fmt.pix.height = static_cast<uint32_t>(height);
  f.fmt.pix.pixelformat = format->fourcc;
  f.fmt.pix.field = V4L2_FIELD_NONE;
  if (::ioctl(cam.fd, VIDIOC_S_FMT, &f) != 0) {
    // Streaming to the program: the new pattern comes in the format it has.
    if (errno != EBUSY || ::ioctl(cam.fd, VIDIOC_G_FMT, &f) != 0)
      failed("vivid refused the format " + w[0]);
  }
  if (f.fmt.pix.pixelformat != format->fourcc || f.fmt.pix.width != static_cast<uint32_t>(width) ||
      f.fmt.pix.height != static_cast<uint32_t>(height))
    throw std::runtime_error("vivid gives " + std::to_string(f.fmt.pix.width) + "x" +
                             std::to_string(f.fmt.pix.height) + " for " + mode);
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  p.parm.capture.timeperframe.numerator = 1;
  p.parm.capture.timeperframe.denominator = static_cast<uint32_t>(fps);
  if (::ioctl(cam.fd, VIDIOC_S_PARM, &p) != 0 && errno != EBUSY) failed("vivid refused the frame rate");
  // A picture: the frames of vivid's output, which its input shows as they are.
  const uint32_t loop = control_named(cam.fd, "Loop Video");
  if (loop == 0) throw std::runtime_error("vivid has no control to loop its output back");
  set_control(cam.fd, loop, image ? 1 : 0, "loop video");
  if (image) {
    std::ifstream in(picture, std::ios::binary);
    std::vector<uint8_t> rgb((std::istreambuf_iterator<char>(in)), {});
    if (rgb.size() != size_t(width) * size_t(height) * 3)
      throw std::runtime_error("the camera's picture is not " + std::to_string(width) + "x" +
                               std::to_string(height));
    looping = std::make_unique<Loop>(rgb, *format, *size);
  }
}

}  // namespace devsim
