// The kernel bed's player: PNG files stay on the host, which takes the
// screen from the machine itself and checks it when asked.
#include "screen_png.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace devsim {

namespace {

// The console on which the host takes requests for the screen.
constexpr const char *kScreenConsole = "/dev/hvc5";

int console = -1;
std::string partial;

}  // namespace

// The host decodes the PNG files a scenario's camera shows and carries their
// pixels to their paths as binary PPM files.
RgbImage read_png(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  long width = 0, height = 0, depth = 0;
  in >> magic >> width >> height >> depth;
  if (!in || magic != "P6" || depth != 255 || width <= 0 || height <= 0 || width > 8192 ||
      height > 8192)
    throw std::runtime_error("cannot read the PNG " + path + ": the host carried no picture for it");
  in.get();
  RgbImage image{static_cast<uint32_t>(width), static_cast<uint32_t>(height), {}};
  image.rgb.resize(size_t(width) * size_t(height) * 3);
  if (!in.read(reinterpret_cast<char *>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size())))
    throw std::runtime_error("cannot read the PNG " + path + ": the host's picture is cut short");
  return image;
}

void write_png(const std::string &path, const RgbImage &) {
  throw std::runtime_error("PNG files are written on the host, not here: " + path);
}

bool screen_on_host() { return true; }

void screen_host_ask(const std::string &request) {
  if (console < 0) {
    console = ::open(kScreenConsole, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (console < 0)
      throw std::runtime_error(std::string("no console to the host for the screen (") +
                               kScreenConsole + "): " + std::strerror(errno));
    termios t{};
    if (tcgetattr(console, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(console, TCSANOW, &t);
    }
  }
  // An answer left from a request that timed out is not this one's.
  char buf[512];
  while (::read(console, buf, sizeof buf) > 0) {
  }
  partial.clear();
  const std::string line = request + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(console, line.data() + done, line.size() - done);
    if (n < 0 && errno == EAGAIN) {
      pollfd p{console, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) throw std::runtime_error(std::string("cannot ask the host for the screen: ") + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
}

std::optional<std::string> screen_host_answer() {
  char buf[512];
  ssize_t n;
  while ((n = ::read(console, buf, sizeof buf)) > 0) partial.append(buf, static_cast<size_t>(n));
  const size_t nl = partial.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  std::string answer = partial.substr(0, nl);
  partial.erase(0, nl + 1);
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer;
}

}  // namespace devsim
