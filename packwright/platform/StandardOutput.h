// Standard output as both tools write it, and the broken pipe. One
// implementation of the raw writes per platform: StandardOutput-posix.cpp and
// StandardOutput-win32.cpp (through the C runtime, so that its text mode turns
// each "\n" into "\r\n").
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

// Writes all of `data` to the process's standard output; false, with the
// reason in *error, when it cannot.
bool WriteStandardOutput(const char* data, size_t size, std::string* error);

// Makes a write to a standard output whose reader has gone fail like any other
// write instead of ending the process.
void IgnoreBrokenPipe();

// A buffer over the process's standard output that remembers its first
// failure; output after it is dropped.
class StandardOutputBuffer : public std::streambuf {
 public:
  StandardOutputBuffer();
  ~StandardOutputBuffer() override;

  bool Failed() const { return failed_; }
  const std::string& Error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool Drain();

  char buffer_[64 * 1024];
  bool failed_ = false;
  std::string error_;
};
