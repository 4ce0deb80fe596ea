// The texts the platform layer gives for failures of its own, beside the
// system's (SystemErrorText). Each is written here and nowhere else.
#pragma once

#include <cstdint>
#include <string>

namespace messages {

// A pipe, socket, device or anything else that is no file on disk.
inline constexpr char kNotARegularFile[] = "not a regular file";
// A name Windows gives one of its devices in every folder (NUL, CON, COM1, ...).
inline constexpr char kDeviceName[] = "a Windows device name, not a file";
// A read that wanted more bytes than the file still held.
inline constexpr char kFileEndedEarly[] = "the file ended early";

// An image file larger than the decoder takes.
inline std::string TooLargeForTheDecoder(uint64_t size) {
  return "too large for the decoder (" + std::to_string(size) + " bytes)";
}

}  // namespace messages
