// The inflater on hosts without libdeflate: the decoder's own, so the rows are
// the very ones the decoder would unfilter, extra bytes after them included.
#include "ImageDecoder.h"
#include "Inflate.h"

InflatedRows InflateRows(std::span<const uint8_t> stream, size_t size) {
  size_t length = 0;
  InflatedRows rows(InflateAsTheDecoder(stream, size, &length));
  if (!rows || length < size) return nullptr;
  return rows;
}
