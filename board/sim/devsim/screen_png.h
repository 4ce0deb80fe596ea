// PNG files of red, green, blue pixels, for the screen and camera commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows back to back
};

// Throws std::runtime_error saying why the file cannot be read or written.
RgbImage read_png(const std::string &path);
void write_png(const std::string &path, const RgbImage &image);

// Whether the screen is taken on the host: the kernel bed's player asks the
// host, which takes the machine's own screen and checks it, over a console
// of its own (a request a line, an answer a line). Throws std::runtime_error
// when there is no such console.
bool screen_on_host();
void screen_host_ask(const std::string &request);
// The host's answer to the last request, once it has come.
std::optional<std::string> screen_host_answer();

}  // namespace devsim
