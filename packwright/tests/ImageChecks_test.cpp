// The checks an image file passes before the decoder sees it, and what the
// decoder then gives: JPEG markers, BMP rows and headers, memory it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ImageFixtures.h"
#include "Imaging.h"

namespace {

using namespace fixtures;
using Bytes = std::vector<uint8_t>;

// One marker segment of a JPEG file; a scan keeps its coded data with it.
struct Segment {
  uint8_t marker = 0;
  Bytes body;
  Bytes codedData;
};

// The segments between the start and end markers of a well-formed JPEG.
std::vector<Segment> Split(const Bytes& jpeg) {
  std::vector<Segment> segments;
  size_t at = 2;
  while (at + 1 < jpeg.size() && jpeg[at + 1] != 0xD9) {
    Segment s;
    s.marker = jpeg[at + 1];
    const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    s.body.assign(jpeg.begin() + static_cast<ptrdiff_t>(at + 4),
                  jpeg.begin() + static_cast<ptrdiff_t>(at + 2 + length));
    at += 2 + length;
    if (s.marker == 0xDA) {
      size_t end = at;
      while (!(jpeg[end] == 0xFF && jpeg[end + 1] != 0x00 && (jpeg[end + 1] & 0xF8) != 0xD0)) ++end;
      s.codedData.assign(jpeg.begin() + static_cast<ptrdiff_t>(at),
                         jpeg.begin() + static_cast<ptrdiff_t>(end));
      at = end;
    }
    segments.push_back(s);
  }
  return segments;
}

Bytes Join(const std::vector<Segment>& segments, bool endMarker = true) {
  Bytes out = {0xFF, 0xD8};
  for (const Segment& s : segments) {
    const size_t length = s.body.size() + 2;
    out.insert(out.end(), {0xFF, s.marker, uint8_t(length >> 8), uint8_t(length)});
    out.insert(out.end(), s.body.begin(), s.body.end());
    out.insert(out.end(), s.codedData.begin(), s.codedData.end());
  }
  if (endMarker) out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

Segment* Find(std::vector<Segment>* segments, uint8_t marker) {
  for (Segment& s : *segments) {
    if (s.marker == marker) return &s;
  }
  return nullptr;
}

// A baseline colour JPEG as the builder's own writer makes it.
Bytes BaselineJpeg(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgba;
  for (uint32_t i = 0; i < width * height; ++i) {
    rgba.insert(rgba.end(), {uint8_t(i * 7), uint8_t(i * 3), uint8_t(255 - i), 0xFF});
  }
  for (const ImageCodecInfo& writer : ImageEncoders()) {
    Bytes jpeg;
    if (writer.MimeType == u"image/jpeg" && writer.Write(width, height, rgba.data(), &jpeg)) {
      return jpeg;
    }
  }
  ADD_FAILURE() << "no JPEG writer";
  return {};
}

TEST(JpegCheckTest, RefusesMarkersTheDecoderWouldMisread) {
  const Bytes good = BaselineJpeg(16, 16);
  ASSERT_TRUE(ReadImageBytes(good).problem.empty());
  const std::vector<Segment> segments = Split(good);
  ASSERT_NE(Find(const_cast<std::vector<Segment>*>(&segments), 0xC4), nullptr);
  using Edit = void (*)(std::vector<Segment>*);
  struct Case {
    const char* what;
    Edit edit;
    std::string reason;
    bool endMarker = true;
  };
  const std::vector<Case> cases = {
      {"a Huffman table of more than 256 codes",
       [](std::vector<Segment>* s) {
         Segment& tables = *Find(s, 0xC4);
         // The first table: 17 codes of each length, values to match.
         Bytes body = {tables.body[0]};
         body.insert(body.end(), 16, 17);
         body.insert(body.end(), 16 * 17, 0);
         tables.body = body;
       },
       "a Huffman table of more than 256 codes"},
      {"a scan of tables no segment defined",
       [](std::vector<Segment>* s) { Find(s, 0xDA)->body[2] = 0x33; },
       "a scan uses a DC Huffman table that no DHT segment defined"},
      {"an AC table missing",
       [](std::vector<Segment>* s) { Find(s, 0xDA)->body[2] = 0x03; },
       "a scan uses an AC Huffman table that no DHT segment defined"},
      {"the tables only after the scan",
       [](std::vector<Segment>* s) {
         const Segment tables = *Find(s, 0xC4);
         std::erase_if(*s, [](const Segment& x) { return x.marker == 0xC4; });
         s->push_back(tables);
       },
       "a scan uses a DC Huffman table that no DHT segment defined"},
      {"no quantization table",
       [](std::vector<Segment>* s) {
         std::erase_if(*s, [](const Segment& x) { return x.marker == 0xDB; });
       },
       "a scan uses a quantization table that no DQT segment defined"},
      {"the scan before the frame",
       [](std::vector<Segment>* s) {
         const Segment frame = *Find(s, 0xC0);
         std::erase_if(*s, [](const Segment& x) { return x.marker == 0xC0; });
         s->push_back(frame);
       },
       "a scan before the frame header"},
      {"a second frame",
       [](std::vector<Segment>* s) { s->insert(s->begin() + 1, *Find(s, 0xC0)); },
       "a second frame header"},
      {"a component no scan fills",
       [](std::vector<Segment>* s) {
         Segment& scan = *Find(s, 0xDA);
         scan.body = {1, scan.body[1], scan.body[2], 0, 63, 0};
       },
       "a component that no scan fills"},
      {"a segment past the end of the file",
       [](std::vector<Segment>* s) {
         Segment& tables = *Find(s, 0xC4);
         s->erase(s->begin() + (&tables - s->data()) + 1, s->end());
         tables.body.resize(tables.body.size() + 40000, 0);
       },
       "a segment runs past the end of the file"},
      {"no end of image", [](std::vector<Segment>*) {}, "no end-of-image marker", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Segment> edited = segments;
    c.edit(&edited);
    Bytes jpeg = Join(edited, c.endMarker);
    if (std::string(c.what) == "a segment past the end of the file") jpeg.resize(jpeg.size() - 30000);
    const ImageRead read = ReadImageBytes(jpeg);
    EXPECT_EQ(read.problem, c.reason);
    EXPECT_EQ(read.image.width, 0u);
    EXPECT_FALSE(read.outOfMemory);
  }
}

Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// The picture the JPEG files beside the tests were made of, as grey when the
// file is grey.
uint32_t Pictured(uint32_t x, uint32_t y, bool grey) {
  const uint32_t r = (x * 13) % 256, g = (y * 19) % 256, b = (x * y) % 256;
  if (grey) {
    const uint32_t l = (r * 299 + g * 587 + b * 114 + 500) / 1000;
    return 0xFF000000 | l << 16 | l << 8 | l;
  }
  return 0xFF000000 | r << 16 | g << 8 | b;
}

TEST(JpegCheckTest, TakesEveryKindOfJpeg) {
  struct Case {
    const char* file;
    uint32_t width, height;
    bool grey;
    bool compare;  // CMYK colours depend on how the writer inverted them
  };
  const Case cases[] = {
      {"jpeg-baseline-444.jpg", 19, 13, false, true},
      {"jpeg-baseline-422.jpg", 19, 13, false, true},
      {"jpeg-baseline-420.jpg", 19, 13, false, true},
      {"jpeg-progressive-420.jpg", 19, 13, false, true},
      {"jpeg-progressive-444.jpg", 19, 13, false, true},
      {"jpeg-grey.jpg", 19, 13, true, true},
      {"jpeg-grey-progressive.jpg", 19, 13, true, true},
      {"jpeg-optimized.jpg", 19, 13, false, true},
      {"jpeg-restarts.jpg", 40, 24, false, true},
      {"jpeg-cmyk.jpg", 19, 13, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ImageRead read = ReadImageBytes(ReadFile(std::string(PACKWRIGHT_JPEG_DIR "/") + c.file));
    ASSERT_EQ(read.problem, "");
    ASSERT_EQ(read.image.width, c.width);
    ASSERT_EQ(read.image.height, c.height);
    if (!c.compare) continue;
    uint64_t error = 0;
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        const uint32_t want = Pictured(x, y, c.grey);
        const uint8_t* got = &read.image.rgba[4 * (size_t{y} * c.width + x)];
        for (int k = 0; k < 3; ++k) {
          error += static_cast<uint64_t>(std::abs(int(got[k]) - int(want >> (16 - 8 * k) & 0xFF)));
        }
        EXPECT_EQ(got[3], 0xFF);
      }
    }
    EXPECT_LT(error / (uint64_t{c.width} * c.height * 3), 16u) << "mean channel error";
  }
}

// Leaves `pattern` in memory the heap is likely to hand out next.
void ScribbleOnTheHeap(uint8_t pattern) {
  std::vector<void*> blocks;
  for (size_t size = 64; size <= 64 * 1024; size *= 2) {
    for (int i = 0; i < 8; ++i) {
      void* block = std::malloc(size);
      std::memset(block, pattern, size);
      blocks.push_back(block);
    }
  }
  for (void* block : blocks) std::free(block);
}

// A restart interval whose marker is missing makes the decoder stop the scan
// early: the blocks it leaves show the same whatever the heap held.
TEST(JpegCheckTest, AScanCutShortLeavesNoStaleMemoryInThePixels) {
  std::vector<Segment> segments = Split(BaselineJpeg(48, 32));
  Segment interval;
  interval.marker = 0xDD;
  interval.body = {0, 1};
  segments.insert(segments.end() - 1, interval);
  Bytes& coded = segments.back().codedData;
  coded.erase(std::find(coded.begin(), coded.end(), 0xFF), coded.end());
  const Bytes jpeg = Join(segments);
  std::vector<Bytes> decoded;
  for (uint8_t pattern : {uint8_t{0xA5}, uint8_t{0x5A}}) {
    ScribbleOnTheHeap(pattern);
    const ImageRead read = ReadImageBytes(jpeg);
    ASSERT_EQ(read.problem, "");
    ASSERT_EQ(read.image.width, 48u);
    decoded.emplace_back(read.image.rgba.get(), read.image.rgba.get() + 48 * 32 * 4);
  }
  EXPECT_EQ(decoded[0], decoded[1]);
}

std::vector<uint32_t> Colours(size_t count) {
  const uint32_t palette[] = {kRed, kGreen, kBlue, kWhite, kBlack};
  std::vector<uint32_t> argb;
  for (size_t i = 0; i < count; ++i) argb.push_back(palette[i * 3 % 5]);
  return argb;
}

TEST(BmpCheckTest, RowsThatDoNotFitTheFileDoNotDecode) {
  struct Case {
    const char* what;
    uint16_t bits;
    uint32_t infoSize;
    uint32_t compression;
    int64_t cut;  // bytes taken off the end of the file
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"24-bit, the last row's padding missing", 24, 40, 0, 3, ""},
      {"24-bit, a byte of the last row missing", 24, 40, 0, 4,
       "its pixel data is cut short (98 of 99 bytes)"},
      {"24-bit, a row missing", 24, 40, 0, 12, "its pixel data is cut short (90 of 99 bytes)"},
      {"32-bit, the pixels missing", 32, 40, 0, 48, "its pixel data is cut short (54 of 102 bytes)"},
      {"16-bit bit fields, a pixel missing", 16, 40, 3, 4,
       "its pixel data is cut short (94 of 96 bytes)"},
      {"8-bit palette, a row missing", 8, 40, 0, 4,
       "its pixel data is cut short (1090 of 1093 bytes)"},
      {"OS/2 24-bit, a row missing", 24, 12, 0, 12, "its pixel data is cut short (62 of 71 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BmpFile bmp;
    bmp.width = 3;
    bmp.height = 4;
    bmp.bits = c.bits;
    bmp.infoSize = c.infoSize;
    bmp.compression = c.compression;
    bmp.masks = {0xF800, 0x07E0, 0x001F, 0};
    if (c.bits == 8) {
      bmp.palette.assign(256, 0x123456);
      bmp.pixels = BmpIndexRows(3, 4, 8, std::vector<uint8_t>(12, 7));
    } else {
      bmp.pixels = BmpRows(3, 4, c.bits, Colours(12));
    }
    Bytes file = Encode(bmp);
    file.resize(file.size() - static_cast<size_t>(c.cut));
    const ImageRead read = ReadImageBytes(file);
    EXPECT_EQ(read.problem, c.reason);
    EXPECT_EQ(read.image.width, c.reason.empty() ? 3u : 0u);
  }
}

TEST(BmpCheckTest, BitFieldsDecodeInEveryHeaderSize) {
  struct Case {
    uint16_t bits;
    uint32_t infoSize;
    std::array<uint32_t, 4> masks;
  };
  const Case cases[] = {
      {16, 40, {0xF800, 0x07E0, 0x001F, 0}},
      {16, 56, {0xF800, 0x07E0, 0x001F, 0}},
      {16, 108, {0xF800, 0x07E0, 0x001F, 0}},
      {32, 40, {0xFF0000, 0xFF00, 0xFF, 0}},
      {32, 56, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
      {32, 124, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
  };
  const std::vector<uint32_t> picture = Colours(15);
  for (const Case& c : cases) {
    for (int32_t height : {3, -3}) {
      SCOPED_TRACE(testing::Message() << c.bits << " bits, a " << c.infoSize
                                      << "-byte header, height " << height);
      BmpFile bmp;
      bmp.width = 5;
      bmp.height = height;
      bmp.bits = c.bits;
      bmp.infoSize = c.infoSize;
      bmp.compression = 3;
      bmp.masks = c.masks;
      bmp.pixels = BmpRows(5, height, c.bits, picture);
      const ImageRead read = ReadImageBytes(Encode(bmp));
      ASSERT_EQ(read.problem, "");
      ASSERT_EQ(read.image.width, 5u);
      ASSERT_EQ(read.image.height, 3u);
      for (size_t i = 0; i < picture.size(); ++i) {
        const uint8_t* p = &read.image.rgba[4 * i];
        EXPECT_EQ(uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2],
                  picture[i])
            << "pixel " << i;
      }
    }
  }
}

TEST(BmpCheckTest, AnImageWithoutWidthOrHeightIsNoImage) {
  for (auto [width, height] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{16777216, 0}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    BmpFile bmp;
    bmp.width = width;
    bmp.height = height;
    const ImageRead read = ReadImageBytes(Encode(bmp));
    EXPECT_EQ(read.problem,
              "no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    EXPECT_EQ(read.image.width, 0u);
    EXPECT_EQ(read.image.height, 0u);
  }
}

}  // namespace
