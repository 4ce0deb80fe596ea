// The kernel bed's player: PNG files stay on the host, which takes the
// screen from the machine itself.
#include "screen_png.h"

#include <stdexcept>

namespace devsim {

RgbImage read_png(const std::string &path) {
  throw std::runtime_error("PNG files are read on the host, not here: " + path);
}

void write_png(const std::string &path, const RgbImage &) {
  throw std::runtime_error("PNG files are written on the host, not here: " + path);
}

}  // namespace devsim
