// What the platforms share: the loop over the raw writes, and the buffer.
#include "StandardOutput.h"

#include "Loops.h"
#include "StandardOutputOnce.h"

bool WriteStandardOutput(const char* data, size_t size, std::string* error) {
  return loops::WriteAll(data, size, [error](const char* at, size_t left) {
    return WriteStandardOutputOnce(at, left, error);
  });
}

StandardOutputBuffer::StandardOutputBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }

StandardOutputBuffer::~StandardOutputBuffer() { Drain(); }

bool StandardOutputBuffer::Drain() {
  const size_t count = static_cast<size_t>(pptr() - pbase());
  // The pointers go back to the start before the write, so the buffer has room again even when the
  // write fails and its bytes are dropped.
  setp(buffer_, buffer_ + sizeof buffer_);
  // After one failure nothing more is written, and the first error text stays.
  if (failed_ || count == 0) return !failed_;
  failed_ = !WriteStandardOutput(buffer_, count, &error_);
  return !failed_;
}

StandardOutputBuffer::int_type StandardOutputBuffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  // An end-of-file argument asks for a flush only; there is no character to store.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  // Drain has just emptied the buffer, so the character fits.
  pbump(1);
  return c;
}

int StandardOutputBuffer::sync() { return Drain() ? 0 : -1; }
