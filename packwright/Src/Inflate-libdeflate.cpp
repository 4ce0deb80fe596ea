// The inflater on hosts with libdeflate. It checks the stream's Adler-32,
// which the decoder does not, and takes no more bytes than asked for: a stream
// it refuses goes to the decoder. libdeflate also reads some malformed streams
// that the decoder reads otherwise or refuses, so it inflates only a stream
// that is strictly well formed, on which the two cannot differ.
#include <libdeflate.h>

#include "DeflateCheck.h"
#include "Inflate.h"

namespace {

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* Decompressor() {
  static const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  return decompressor.get();
}

}  // namespace

InflatedRows InflateRows(std::span<const uint8_t> stream, size_t size) {
  libdeflate_decompressor* decompressor = Decompressor();
  if (decompressor == nullptr || size == 0 || !IsStrictZlibStream(stream, size)) return nullptr;
  InflatedRows rows(static_cast<uint8_t*>(std::malloc(size)));
  if (!rows) return nullptr;
  size_t consumed = 0;
  size_t written = 0;
  const libdeflate_result result = libdeflate_zlib_decompress_ex(
      decompressor, stream.data(), stream.size(), rows.get(), size, &consumed, &written);
  if (result != LIBDEFLATE_SUCCESS || written != size) return nullptr;
  return rows;
}
