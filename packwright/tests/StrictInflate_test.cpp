// The strict inflater against zlib: what zlib deflates, in every form of
// block and match it writes, comes back byte for byte, only at its exact
// size; what it leaves out of a strict stream is in MalformedDeflateForms and
// the PNG tests.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "StrictInflate.h"

namespace {

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& data, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
  std::vector<uint8_t> stream(deflateBound(&z, data.size()));
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = stream.data();
  z.avail_out = static_cast<uInt>(stream.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  stream.resize(z.total_out);
  deflateEnd(&z);
  return stream;
}

// Bytes that repeat every `period`, with a change now and then, so that
// matches of that distance and of every length, and literals between them,
// fill the stream; period 0 is noise.
std::vector<uint8_t> Content(size_t size, size_t period) {
  std::vector<uint8_t> data(size);
  uint32_t noise = 12345;
  for (size_t i = 0; i < size; ++i) {
    noise = noise * 1103515245u + 12345u;
    const auto random = static_cast<uint8_t>(noise >> 16);
    if (period == 0 || i < period || random % 97 == 0) {
      data[i] = random;
    } else {
      data[i] = data[i - period];
    }
  }
  return data;
}

TEST(StrictInflateTest, GivesBackWhatZlibDeflatesAtItsExactSizeOnly) {
  struct Form {
    const char* name;
    int level;
    int strategy;
  };
  const Form forms[] = {
      {"stored", 0, Z_DEFAULT_STRATEGY},   {"level 1", 1, Z_DEFAULT_STRATEGY},
      {"level 6", 6, Z_DEFAULT_STRATEGY},  {"level 9", 9, Z_DEFAULT_STRATEGY},
      {"fixed codes", 6, Z_FIXED},         {"Huffman only", 6, Z_HUFFMAN_ONLY},
      {"runs", 6, Z_RLE},
  };
  // Sizes about the ends of fast stores and copies, up to several blocks
  // (and stored blocks of 64 KiB).
  const size_t sizes[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 300, 4099, 150000};
  const size_t periods[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 100, 300};
  for (const Form& form : forms) {
    for (const size_t size : sizes) {
      for (const size_t period : periods) {
        SCOPED_TRACE(std::string(form.name) + ", " + std::to_string(size) + " bytes, period " +
                     std::to_string(period));
        const std::vector<uint8_t> data = Content(size, period);
        const std::vector<uint8_t> stream = Deflated(data, form.level, form.strategy);
        std::vector<uint8_t> out(size + 1, 0xA5);
        size_t adlerAt = 0;
        ASSERT_TRUE(InflateStrictZlib(stream, out.data(), size, &adlerAt));
        EXPECT_EQ(adlerAt, stream.size() - 4);
        EXPECT_EQ(out[size], 0xA5) << "a byte past the size was written";
        out.resize(size);
        EXPECT_EQ(out, data);
        EXPECT_FALSE(InflateStrictZlib(stream, out.data(), size - 1, &adlerAt));
        out.resize(size + 1);
        EXPECT_FALSE(InflateStrictZlib(stream, out.data(), size + 1, &adlerAt));
        // No room for the Adler-32 after the blocks.
        const std::vector<uint8_t> cut(stream.begin(), stream.end() - 1);
        EXPECT_FALSE(InflateStrictZlib(cut, out.data(), size, &adlerAt));
      }
    }
  }
}

}  // namespace
