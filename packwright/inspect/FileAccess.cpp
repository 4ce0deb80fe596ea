// What the platforms share: fresh names and the standard output buffer.
#include "FileAccess.h"

#include <random>

namespace inspect {

namespace fs = std::filesystem;

// For out/5.png and attempt 0 this gives a name like out/.5.png.123456-0.part. Staying in the same
// folder keeps the later rename within one file system.
fs::path FreshNameBeside(const fs::path& path, unsigned attempt) {
  static std::mt19937 engine{std::random_device{}()};
  fs::path fresh = path.parent_path() / ".";
  fresh += path.filename();
  fresh += "." + std::to_string(engine() % 1000000u) + "-" + std::to_string(attempt) + ".part";
  return fresh;
}

StandardOutputBuffer::StandardOutputBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }

StandardOutputBuffer::~StandardOutputBuffer() { Drain(); }

// The buffer is emptied before the write is tried, so after a failure its contents are dropped and
// callers still find room.
bool StandardOutputBuffer::Drain() {
  const size_t count = static_cast<size_t>(pptr() - pbase());
  setp(buffer_, buffer_ + sizeof buffer_);
  if (failed_ || count == 0) return !failed_;
  failed_ = !WriteStandardOutput(buffer_, count, &error_);
  return !failed_;
}

StandardOutputBuffer::int_type StandardOutputBuffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  // An eof argument asks for a flush without a character to store; not_eof() turns it into a value
  // that means success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int StandardOutputBuffer::sync() { return Drain() ? 0 : -1; }

}  // namespace inspect
