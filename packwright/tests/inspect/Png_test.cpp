// The PNG files packinspect writes: zlib streams that any inflater accepts,
// whole across the pieces a large picture is deflated in.
#include "Png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "InspectTest.h"
#include "PngFilter.h"
#include "TestFolder.h"

namespace inspect {
namespace {

using test::Bytes;

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

uint32_t Be32(const Bytes& bytes, size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

// The IDAT data of a PNG file, joined.
Bytes ImageData(const Bytes& png) {
  Bytes data;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = Be32(png, at);
    if (std::string(png.begin() + static_cast<long>(at) + 4,
                    png.begin() + static_cast<long>(at) + 8) == "IDAT") {
      data.insert(data.end(), png.begin() + static_cast<long>(at) + 8,
                  png.begin() + static_cast<long>(at + 8 + length));
    }
    at += 12 + length;
  }
  return data;
}

// A picture with smooth runs and sharp edges, different on every row.
Picture Pattern(uint32_t width, uint32_t height, int channels) {
  Picture picture(width, height, channels);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = picture.At(x, y);
      for (int c = 0; c < channels; ++c) {
        const uint32_t edge = ((x / 37 + y / 23) % 3 == 0) ? 0x55u : 0u;
        p[c] = static_cast<uint8_t>((x * (c + 1) + y * 3 + edge + x * y % 7) & 0xFF);
      }
    }
  }
  return picture;
}

TEST(PngOutput, InflatesToTheFilteredRowsAndDecodesToThePicture) {
  struct Case {
    uint32_t width;
    uint32_t height;
    int channels;
  };
  // Filtered sizes of less than a piece, of several, of exactly two, and one byte more.
  const std::vector<Case> cases = {{1, 1, 3},     {64, 64, 4},    {700, 400, 4},
                                   {341, 512, 3}, {1024, 128, 4}, {341, 512, 4}};
  TestFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                 std::to_string(c.channels));
    const Picture picture = Pattern(c.width, c.height, c.channels);
    const auto path = dir.Path() / "p.png";
    std::string error;
    ASSERT_TRUE(WritePng(path, picture, &error)) << error;

    // zlib checks the stream, its end and its Adler-32.
    const Bytes stream = ImageData(ReadFile(path));
    const size_t filtered = (size_t{c.width} * static_cast<size_t>(c.channels) + 1) * c.height;
    Bytes rows(filtered + 1);
    uLongf length = static_cast<uLongf>(rows.size());
    ASSERT_EQ(uncompress(rows.data(), &length, stream.data(), static_cast<uLong>(stream.size())),
              Z_OK);
    EXPECT_EQ(length, filtered);

    const test::LoadedPng loaded = test::LoadPng(path);
    EXPECT_EQ(loaded.width, static_cast<int>(c.width));
    EXPECT_EQ(loaded.height, static_cast<int>(c.height));
    EXPECT_EQ(loaded.channels, c.channels);
    EXPECT_EQ(loaded.pixels, picture.pixels);
  }
}

TEST(PngOutput, IsDeflatedAsTightlyAsZlibDoes) {
  // One colour: zlib's deflate comes near its limit of about 1000 to 1.
  Picture flat(1000, 1000, 3);
  for (size_t i = 0; i < flat.pixels.size(); ++i) flat.pixels[i] = "\x20\x80\xC0"[i % 3];
  TestFolder dir;
  std::string error;
  ASSERT_TRUE(WritePng(dir.Path() / "flat.png", flat, &error)) << error;
  EXPECT_LT(std::filesystem::file_size(dir.Path() / "flat.png"), 8000u);
  EXPECT_EQ(test::LoadPng(dir.Path() / "flat.png").pixels, flat.pixels);
}

// Row y of the picture under filter f, its filter byte first.
Bytes FilteredRow(const Picture& picture, uint32_t y, int f) {
  const size_t step = static_cast<size_t>(picture.channels);
  const size_t bytes = picture.width * step;
  const Bytes zeros(bytes);
  const uint8_t* z = picture.pixels.data() + y * bytes;
  const uint8_t* above = y == 0 ? zeros.data() : z - bytes;
  Bytes row = {static_cast<uint8_t>(f)};
  for (size_t i = 0; i < bytes; ++i) {
    const int a = i >= step ? z[i - step] : 0, b = above[i], c = i >= step ? above[i - step] : 0;
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    const int paeth = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
    const int predictor[5] = {0, a, b, (a + b) / 2, paeth};
    row.push_back(static_cast<uint8_t>(z[i] - predictor[f]));
  }
  return row;
}

// The entropy of bytes [1, end) of a row or rows, in bits a byte.
double PlainEntropy(const Bytes& bytes) {
  std::vector<double> counts(256);
  for (size_t i = 1; i < bytes.size(); ++i) ++counts[bytes[i]];
  const double total = static_cast<double>(bytes.size() - 1);
  double entropy = 0;
  for (double count : counts) {
    if (count > 0) entropy -= count / total * std::log2(count / total);
  }
  return entropy;
}

// The filter of each row, chosen the plain way: None, Sub, Up and Paeth in
// full (never Average), the smallest sum of the filtered bytes read as signed,
// the lower on a tie.
Bytes PlainFilter(const Picture& picture) {
  Bytes out;
  for (uint32_t y = 0; y < picture.height; ++y) {
    Bytes best;
    long bestCost = 0;
    for (int f : {0, 1, 2, 4}) {
      const Bytes row = FilteredRow(picture, y, f);
      long cost = 0;
      for (size_t i = 1; i < row.size(); ++i) cost += std::abs(static_cast<int8_t>(row[i]));
      if (f == 0 || cost < bestCost) {
        best = row;
        bestCost = cost;
      }
    }
    out.insert(out.end(), best.begin(), best.end());
  }
  return out;
}

TEST(PngOutput, EachRowTakesTheFilterWhoseBytesAddUpToTheLeastButNeverAverage) {
  for (int channels = 1; channels <= 4; ++channels) {
    for (uint32_t width : {1u, 2u, 3u, 5u, 9u, 17u, 40u}) {
      SCOPED_TRACE(std::to_string(width) + " pixels of " + std::to_string(channels));
      Picture picture = Pattern(width, 6, channels);
      // Rows of noise beside smooth ones, so that every filter, Average too,
      // would win somewhere.
      for (size_t i = picture.pixels.size() / 2; i < picture.pixels.size(); ++i) {
        picture.pixels[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
      }
      Bytes filtered((size_t{width} * static_cast<size_t>(channels) + 1) * 6);
      ByteCounts counts{};
      FilterRows(picture.pixels.data(), width, channels, 0, 6, filtered.data(), &counts);
      EXPECT_EQ(Entropy(counts), 0u);
      EXPECT_EQ(filtered, PlainFilter(picture));
    }
  }
}

TEST(PngOutput, RowsOfAThousandBytesTakeTheFilterOfLeastEntropy) {
  for (int channels = 1; channels <= 4; ++channels) {
    // Rows of exactly 1024 bytes where they can be, and longer ones.
    for (uint32_t width :
         {(1023u + static_cast<uint32_t>(channels)) / static_cast<uint32_t>(channels), 1031u}) {
      SCOPED_TRACE(std::to_string(width) + " pixels of " + std::to_string(channels));
      constexpr uint32_t kHeight = 8;
      Picture picture(width, kHeight, channels);
      // Each row made for one filter to win: two values at random (None),
      // a ramp (Sub), random bytes and the same again (Up), the mean of the
      // left and upper bytes or their Paeth predictor with a little noise over
      // random bytes (Average, Paeth).
      const size_t step = static_cast<size_t>(channels);
      const size_t bytes = width * step;
      const auto noise = [](size_t i, uint32_t y) { return (i + 977 * y) * 2654435761u >> 16; };
      for (uint32_t y = 0; y < kHeight; ++y) {
        uint8_t* z = picture.pixels.data() + y * bytes;
        const uint8_t* above = z - bytes;
        for (size_t i = 0; i < bytes; ++i) {
          const int a = i >= step ? z[i - step] : 0;
          const int b = y > 0 ? above[i] : 0;
          const int c = i >= step && y > 0 ? above[i - step] : 0;
          const int little = static_cast<int>(noise(i, y) % 4);
          switch (y) {
            case 0:
              z[i] = noise(i, y) % 2 ? 200 : 0;
              break;
            case 1:
              z[i] = static_cast<uint8_t>(i / step * 5);
              break;
            case 2:
            case 5:
              z[i] = static_cast<uint8_t>(noise(i, y));
              break;
            case 3:
              z[i] = above[i];
              break;
            case 4:
              z[i] = static_cast<uint8_t>((a + b) / 2 + little);
              break;
            default: {
              const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b),
                        pc = std::abs(p - c);
              z[i] = static_cast<uint8_t>((pa <= pb && pa <= pc ? a : (pb <= pc ? b : c)) + little);
            }
          }
        }
      }
      Bytes expected;
      std::set<int> chosen;
      for (uint32_t y = 0; y < kHeight; ++y) {
        Bytes best;
        for (int f = 0; f < 5; ++f) {
          Bytes row = FilteredRow(picture, y, f);
          if (f == 0 || PlainEntropy(row) < PlainEntropy(best)) best = row;
        }
        chosen.insert(best[0]);
        expected.insert(expected.end(), best.begin(), best.end());
      }
      EXPECT_GE(chosen.size(), 4u);
      EXPECT_EQ(chosen.count(3), 1u) << "no row took Average";

      Bytes filtered(expected.size());
      ByteCounts counts{};
      FilterRows(picture.pixels.data(), width, channels, 0, kHeight, filtered.data(), &counts);
      EXPECT_EQ(filtered, expected);
      const uint32_t entropy = Entropy(counts);
      // Bands of rows filtered apart give the same rows and, added up, the same counts.
      Bytes banded(expected.size());
      ByteCounts bandCounts{};
      for (uint32_t first = 0; first < kHeight; first += 3) {
        FilterRows(picture.pixels.data(), width, channels, first, std::min(kHeight, first + 3),
                   banded.data() + first * (bytes + 1), &bandCounts);
      }
      EXPECT_EQ(banded, expected);
      EXPECT_EQ(bandCounts, counts);
      // The entropy of all the filtered bytes, the filter bytes left out.
      Bytes all = {0};
      for (size_t at = 0; at < expected.size(); at += bytes + 1) {
        all.insert(all.end(), expected.begin() + static_cast<long>(at + 1),
                   expected.begin() + static_cast<long>(at + 1 + bytes));
      }
      EXPECT_NEAR(entropy / 65536.0, PlainEntropy(all), 0.001);
    }
  }
}

TEST(PngOutput, NoisyRowsAreDeflatedWithAWindowOfSixteenKilobytes) {
  struct Case {
    const char* name;
    uint32_t width;
    uint32_t height;
    bool noisy;
    uint8_t windowByte;  // the stream's first byte: 0x78 for 32 KiB, 0x68 for 16 KiB
  };
  // In several pieces, each primed with the window before it, and in one.
  const std::vector<Case> cases = {{"noisy, several pieces", 700, 400, true, 0x68},
                                   {"noisy, one piece", 300, 100, true, 0x68},
                                   {"smooth, several pieces", 700, 400, false, 0x78}};
  TestFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A gradient with grain, or without.
    Picture picture(c.width, c.height, 4);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
      const size_t x = i / 4 % c.width, y = i / 4 / c.width;
      uint32_t grain = static_cast<uint32_t>(i) * 2654435761u;
      grain = (grain ^ grain >> 15) * 2246822519u;
      grain = c.noisy ? (grain ^ grain >> 13) >> 26 : 0;
      picture.pixels[i] = static_cast<uint8_t>(x / 4 + y / 3 + i % 4 * 50 + grain);
    }
    const auto path = dir.Path() / "p.png";
    std::string error;
    ASSERT_TRUE(WritePng(path, picture, &error)) << error;
    const Bytes stream = ImageData(ReadFile(path));
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(stream[0], c.windowByte);
    EXPECT_EQ((stream[0] << 8 | stream[1]) % 31, 0);
    Bytes rows((size_t{c.width} * 4 + 1) * c.height + 1);
    uLongf length = static_cast<uLongf>(rows.size());
    ASSERT_EQ(uncompress(rows.data(), &length, stream.data(), static_cast<uLong>(stream.size())),
              Z_OK);
    EXPECT_EQ(length, rows.size() - 1);
    EXPECT_EQ(test::LoadPng(path).pixels, picture.pixels);
  }
}

}  // namespace
}  // namespace inspect
