// The inflater on hosts with libdeflate: the strict inflater, which takes only
// streams that every correct inflater reads the same way, and libdeflate's
// Adler-32 of what it wrote, which the decoder does not check. It takes no
// more bytes than asked for; a stream it refuses goes to the decoder.
#include <libdeflate.h>

#include "Inflate.h"
#include "StrictInflate.h"

namespace {

uint32_t Be32(const uint8_t* at) {
  return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
}

}  // namespace

InflatedRows InflateRows(std::span<const uint8_t> stream, size_t size) {
  if (size == 0) return nullptr;
  InflatedRows rows(static_cast<uint8_t*>(std::malloc(size)));
  if (!rows) return nullptr;
  size_t adlerAt = 0;
  if (!InflateStrictZlib(stream, rows.get(), size, &adlerAt) ||
      libdeflate_adler32(1, rows.get(), size) != Be32(&stream[adlerAt])) {
    return nullptr;
  }
  return rows;
}
