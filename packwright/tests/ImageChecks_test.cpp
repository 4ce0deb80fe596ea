// The checks an image file passes before the decoder sees it, and what the
// decoder then gives: PNG chunks, JPEG markers, BMP rows and headers, memory
// it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ImageFixtures.h"
#include "ImageWriters.h"
#include "Imaging.h"

namespace {

using namespace fixtures;
using Bytes = std::vector<uint8_t>;

// A PNG's chunks must lie whole inside the file, the last one too: its
// length and its CRC.
TEST(PngCheckTest, RefusesChunksThatRunPastTheFile) {
  // This picture has to be accepted unedited, so that each refusal below comes from the edit its
  // case makes and not from the fixture.
  const Bytes good = PngRgb(4, 4, std::vector<uint32_t>(16, kRed));
  ASSERT_TRUE(ReadImageBytes(good).problem.empty());
  const size_t end = good.size() - 12;  // the end chunk: length 0, "IEND", CRC
  const size_t pixelsCrc = end - 4;     // the CRC of the chunk before it
  // Rewrites the end chunk's big-endian length and leaves the rest alone, so the chunk still has
  // only 12 bytes of file. With length 1 it would need 13. With length 4 its data would fill the
  // place of the CRC and leave none for the CRC itself. With 0xFFFFFFFF, 12 + length wraps to 11
  // in 32 bits, so a check that added first would accept it.
  auto withLength = [&](uint32_t length) {
    Bytes png = good;
    for (int i = 0; i < 4; ++i) png[end + static_cast<size_t>(i)] = uint8_t(length >> (24 - 8 * i));
    return png;
  };
  // 32768 x 16385 at 16 bits a sample: more RGBA bytes than the decoder holds.
  Bytes huge = good;
  // The offsets lie in the IHDR data: 8 bytes of signature, 4 of length and 4 of type put the
  // width at 16, the height at 20 and the bit depth at 24. Four samples of two bytes make 32768 *
  // 16385 * 8 = 4295229440 bytes, just over 2^32, which would wrap to 262144 in 32 bits. The chunk
  // keeps its old CRC, and the reason expected is still the size.
  for (const auto& [at, byte] : {std::pair{16, 0x00},
                                 {17, 0x00},
                                 {18, 0x80},
                                 {19, 0x00},
                                 {20, 0x00},
                                 {21, 0x00},
                                 {22, 0x40},
                                 {23, 0x01},
                                 {24, 16}})
    huge[at] = uint8_t(byte);
  struct Case {
    const char* what;
    Bytes png;
    std::string reason;
  };
  // Taking 1 or 4 bytes off the end leaves fewer than the 12 that even an empty chunk needs, which
  // is reported as no end chunk. A chunk whose length asks for more than the file holds gets the
  // other reason, as does the pixel chunk that keeps only two of its four CRC bytes.
  const Case cases[] = {
      {"more pixels than the decoder holds", huge, "too large for the decoder (32768 x 16385)"},
      {"the end chunk's CRC cut by a byte", Bytes(good.begin(), good.end() - 1), "no end chunk"},
      {"the end chunk without its CRC", Bytes(good.begin(), good.end() - 4), "no end chunk"},
      {"the end chunk's length past the file", withLength(1),
       "a chunk runs past the end of the file"},
      {"the end chunk's CRC past the file", withLength(4), "a chunk runs past the end of the file"},
      {"the end chunk's length wrapping", withLength(0xFFFFFFFF),
       "a chunk runs past the end of the file"},
      {"the file cut in the last chunk's CRC",
       Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(pixelsCrc + 2)),
       "a chunk runs past the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImageRead read = ReadImageBytes(c.png);
    EXPECT_EQ(read.problem, c.reason);
    // A refused file must also leave the image without a size, not half filled in.
    EXPECT_EQ(read.image.width, 0u);
  }
}

// The decoder reads nothing from an empty IDAT chunk; wherever one stands, a
// file decodes, or fails to, as it would without it.
TEST(PngCheckTest, EmptyDataChunksChangeNothing) {
  // Two rows of a filter byte and 9 samples are 20 bytes, or 31 as a stored zlib stream, so pieces
  // of 8 give four IDAT chunks (8, 8, 8 and 7). The cases below need several, since they insert
  // empty chunks between them.
  PngFile rgb;
  rgb.width = 3;
  rgb.height = 2;
  rgb.colorType = 2;
  rgb.rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}};
  rgb.idatSize = 8;
  const Bytes split = Encode(rgb);
  PngFile palette = rgb;
  palette.colorType = 3;
  palette.palette = {0xFF0000, 0x00FF00};
  palette.rows = {{0, 1, 0}, {1, 0, 1}};
  const Bytes indexed = Encode(palette);
  // The signature, IHDR and IEND.
  const Bytes headerOnly = WithChunk(Bytes(split.begin(), split.begin() + 33), "", 0, "IEND", {});
  // The empty type name asked for above matches no chunk, so IEND was appended after the 33 bytes
  // of signature and IHDR. The empty IDAT now goes in front of it, and 33 + 12 + 12 gives the 57
  // bytes checked next.
  const Bytes onlyEmpty = WithChunk(headerOnly, "IEND", 0, "IDAT", {});
  ASSERT_EQ(onlyEmpty.size(), 57u);
  struct Case {
    const char* what;
    Bytes png;
    Bytes same;  // decodes as this; empty: does not decode
    std::string reason;
  };
  // Occurrences count from 0 in the file as it stands at that call. After the first insertion the
  // IDATs are data, empty, data, data, so number 3 is the third piece of data and the second empty
  // chunk lands before it.
  const Case cases[] = {
      {"one empty IDAT and no other", onlyEmpty, {}, "does not decode (no IDAT)"},
      {"no IDAT at all", headerOnly, {}, "does not decode (no IDAT)"},
      {"an empty IDAT before the data", WithChunk(split, "IDAT", 0, "IDAT", {}), split, ""},
      {"empty IDATs between the data", WithChunk(WithChunk(split, "IDAT", 1, "IDAT", {}), "IDAT",
                                                 3, "IDAT", {}),
       split, ""},
      {"an empty IDAT of a palette image before its PLTE",
       WithChunk(indexed, "PLTE", 0, "IDAT", {}), {},
       "does not decode (no PLTE)"},
      {"an empty IDAT before the header", WithChunk(split, "IHDR", 0, "IDAT", {}), {},
       "does not decode (first not IHDR)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImageRead read = ReadImageBytes(c.png);
    EXPECT_EQ(read.problem, c.reason);
    if (c.same.empty()) {
      EXPECT_EQ(read.image.width, 0u);
      continue;
    }
    const ImageRead same = ReadImageBytes(c.same);
    // A different size has to end the test here, because the comparison below takes its length
    // from the first picture and reads that many bytes from both.
    ASSERT_EQ(read.image.width, same.image.width);
    ASSERT_EQ(read.image.height, same.image.height);
    EXPECT_TRUE(std::equal(read.image.rgba.get(),
                           read.image.rgba.get() + 4 * size_t{same.image.width} * same.image.height,
                           same.image.rgba.get()));
  }
}

// One marker segment of a JPEG file; a scan keeps its coded data with it.
struct Segment {
  // The byte after 0xFF, such as 0xC4 for Huffman tables, 0xC0 for a baseline frame or 0xDA for a
  // scan.
  uint8_t marker = 0;
  // What follows the two length bytes. Join works the length out again from this size, so an edit
  // that grows or shrinks the body still gives a consistent segment.
  Bytes body;
  // Empty except for a scan, where stuffed zeros and restart markers are kept as they stood.
  Bytes codedData;
};

// The segments between the start and end markers of a well-formed JPEG.
std::vector<Segment> Split(const Bytes& jpeg) {
  // Starts at byte 2, past the start marker, and stops at 0xFFD9, which is not kept because Join
  // writes it. Lengths are taken as they stand, and a scan ends only where another marker follows,
  // so the input must be a whole file.
  std::vector<Segment> segments;
  size_t at = 2;
  while (at + 1 < jpeg.size() && jpeg[at + 1] != 0xD9) {
    Segment s;
    s.marker = jpeg[at + 1];
    // The stored length counts its own two bytes: a length of 67 means 65 bytes of body, from at +
    // 4 up to at + 69.
    const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    s.body.assign(jpeg.begin() + static_cast<ptrdiff_t>(at + 4),
                  jpeg.begin() + static_cast<ptrdiff_t>(at + 2 + length));
    at += 2 + length;
    if (s.marker == 0xDA) {
      // Coded data carries no length, so its end is the next real marker. 0xFF 0x00 is a stuffed
      // data byte, and 0xFFD0 to 0xFFD7 are restart markers, which the mask 0xF8 folds to 0xD0;
      // both belong to the data and are passed over.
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

// The reverse of Split. Each length is worked out from the body and written in 16 bits, so a body
// can have at most 65533 bytes. Without the end marker the file simply stops after the last
// segment.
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

// Gives the first segment with this marker as a pointer into the vector, so an insert or erase can
// leave it pointing at another segment or at none; edits that reorder segments copy first. The
// result is nullptr when there is none, and the edits use it unchecked, so they may ask only for
// markers their file has.
Segment* Find(std::vector<Segment>* segments, uint8_t marker) {
  for (Segment& s : *segments) {
    if (s.marker == marker) return &s;
  }
  return nullptr;
}

// A baseline colour JPEG as a general encoder makes it.
Bytes BaselineJpeg(uint32_t width, uint32_t height) {
  // Red and green rise at different rates and wrap at 256 while blue falls, so the blocks hold
  // detail. A flat colour would compress to very little, and the case that cuts a scan to 40 bytes
  // needs more coded data than that.
  std::vector<uint8_t> rgba;
  for (uint32_t i = 0; i < width * height; ++i) {
    rgba.insert(rgba.end(), {uint8_t(i * 7), uint8_t(i * 3), uint8_t(255 - i), 0xFF});
  }
  Bytes jpeg;
  // ADD_FAILURE notes the failure and goes on; the ASSERT macros return without a value, so they
  // cannot be used in a function that returns one.
  if (!fixtures::WriteJpeg(width, height, rgba.data(), &jpeg)) ADD_FAILURE() << "no JPEG written";
  return jpeg;
}

TEST(JpegCheckTest, RefusesMarkersTheDecoderWouldMisread) {
  const Bytes good = BaselineJpeg(16, 16);
  ASSERT_TRUE(ReadImageBytes(good).problem.empty());
  const std::vector<Segment> segments = Split(good);
  // Many edits use what Find gives for 0xC4 without a check, so its presence is settled first. The
  // cast only suits Find's signature; nothing is written through the pointer.
  ASSERT_NE(Find(const_cast<std::vector<Segment>*>(&segments), 0xC4), nullptr);
  using Edit = void (*)(std::vector<Segment>*);
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas capture nothing and can change only the copy of the
    // segments handed to them.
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
         // 17 codes for each of 16 lengths are 272, more than a byte can tell apart. All 272
         // values follow, so the segment is complete and only the count is left to refuse.
         body.insert(body.end(), 16, 17);
         body.insert(body.end(), 16 * 17, 0);
         tables.body = body;
       },
       "a Huffman table of more than 256 codes"},
      {"a Huffman table segment one byte short",
       [](std::vector<Segment>* s) { Find(s, 0xC4)->body.pop_back(); },
       "a Huffman table runs past its segment"},
      {"a Huffman table's code lengths cut short",
       [](std::vector<Segment>* s) { Find(s, 0xC4)->body.resize(16); },
       "a Huffman table runs past its segment"},
      {"a scan of tables no segment defined",
       [](std::vector<Segment>* s) { Find(s, 0xDA)->body[2] = 0x33; },
       "a scan uses a DC Huffman table that no DHT segment defined"},
      {"an AC table missing", [](std::vector<Segment>* s) { Find(s, 0xDA)->body[2] = 0x03; },
       "a scan uses an AC Huffman table that no DHT segment defined"},
      {"the tables only after the scan",
       [](std::vector<Segment>* s) {
         // Copied before the erase, after which Find's pointer would no longer refer to this
         // segment. Pushed to the end, the tables stand behind the scan that needs them.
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
         // The same move for the frame header: copy, erase, then append, so that the scan comes
         // first.
         const Segment frame = *Find(s, 0xC0);
         std::erase_if(*s, [](const Segment& x) { return x.marker == 0xC0; });
         s->push_back(frame);
       },
       "a scan before the frame header"},
      {"a second frame", [](std::vector<Segment>* s) { s->insert(s->begin() + 1, *Find(s, 0xC0)); },
       "a second frame header"},
      {"a component no scan fills",
       [](std::vector<Segment>* s) {
         // One component over coefficients 0 to 63 is a proper scan header in itself, but it
         // leaves the frame's other components without data. The list on the right is built before
         // the assignment, so it still reads the old body.
         Segment& scan = *Find(s, 0xDA);
         scan.body = {1, scan.body[1], scan.body[2], 0, 63, 0};
       },
       "a component that no scan fills"},
      {"a segment past the end of the file",
       [](std::vector<Segment>* s) {
         Segment& tables = *Find(s, 0xC4);
         // Erasing behind the tables leaves the elements before that point in place, so the
         // reference stays valid. The body then grows by 40000 bytes, and the loop below takes
         // 30000 off the joined file, so the declared length reaches past the end.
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
    // Join writes as many body bytes as the length says, so a segment longer than its file can be
    // made only by cutting after the join.
    if (std::string(c.what) == "a segment past the end of the file")
      jpeg.resize(jpeg.size() - 30000);
    const ImageRead read = ReadImageBytes(jpeg);
    EXPECT_EQ(read.problem, c.reason);
    EXPECT_EQ(read.image.width, 0u);
    // Tells a refusal by the checks from a decode that failed for lack of memory, which would
    // leave no image either.
    EXPECT_FALSE(read.outOfMemory);
  }
}

// A file that cannot be opened gives an empty vector and no error, so a wrong path shows only in
// what the caller checks next.
Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// The picture the JPEG files beside the tests were made of, as grey when the
// file is grey.
uint32_t Pictured(uint32_t x, uint32_t y, bool grey) {
  // The result is opaque 0xAARRGGBB. Red follows x, green follows y and blue their product, so
  // swapped channels or a shifted picture move the values away from what is expected.
  const uint32_t r = (x * 13) % 256, g = (y * 19) % 256, b = (x * y) % 256;
  if (grey) {
    // Luma weights in thousandths, with 500 added to round to the nearest. At (1, 1) the colour is
    // 13, 19, 1, the sum is 15154 + 500, and the grey is 15.
    const uint32_t l = (r * 299 + g * 587 + b * 114 + 500) / 1000;
    return 0xFF000000 | l << 16 | l << 8 | l;
  }
  return 0xFF000000 | r << 16 | g << 8 | b;
}

// JPEG is lossy, so the pictures are compared by their mean error and not pixel by pixel. Neither
// 19 nor 13 is a multiple of 8, so most files here also have blocks that reach past the right and
// bottom edges and must be cropped.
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
          // The decoded bytes are in RGBA order, so k = 0, 1, 2 pairs red, green and blue with
          // shifts of 16, 8 and 0 in the expected colour.
          error += static_cast<uint64_t>(std::abs(int(got[k]) - int(want >> (16 - 8 * k) & 0xFF)));
        }
        EXPECT_EQ(got[3], 0xFF);
      }
    }
    // The division rounds down: 19 x 13 pixels have 741 colour values, so the summed error may
    // reach 11855 before the check fails.
    EXPECT_LT(error / (uint64_t{c.width} * c.height * 3), 16u) << "mean channel error";
  }
}

// Leaves `pattern` in memory the heap is likely to hand out next.
void ScribbleOnTheHeap(uint8_t pattern) {
  // Holds eight blocks of each size from 64 bytes to 64 KiB, about 1 MB together, and frees them
  // only at the end. Freed one at a time, the same block could be handed out again and again, and
  // the pattern would cover little of the heap.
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

// Coded data that would make the decoder read past what the scan holds: the
// walk decodes every block's codes first, so such a file does not decode,
// whatever the heap held before.
TEST(JpegCheckTest, RefusesCodedDataTheDecoderWouldOverrun) {
  // 48 x 32 is several coding units even where a unit is 16 x 16, which the restart case needs: a
  // marker is due only between units.
  const std::vector<Segment> baseline = Split(BaselineJpeg(48, 32));
  const std::vector<Segment> progressive =
      Split(ReadFile(std::string(PACKWRIGHT_JPEG_DIR "/") + "jpeg-progressive-420.jpg"));
  using Edit = void (*)(std::vector<Segment>*);
  struct Case {
    const char* what;
    const std::vector<Segment>* segments;
    Edit edit;
    std::string reason;
  };
  // In the case of a code no table has, each 0xFF 0x00 pair is one stuffed byte, so the scan reads
  // as 24 one bits. JPEG gives no symbol a code of all ones, whatever the tables hold.
  const std::vector<Case> cases = {
      {"a baseline scan cut short", &baseline,
       [](std::vector<Segment>* s) { Find(s, 0xDA)->codedData.resize(40); },
       "its coded data is cut short"},
      {"a progressive scan cut short", &progressive,
       [](std::vector<Segment>* s) {
         // Looks from the back for the last scan and halves it. The earlier scans stay whole, so
         // the fault is found only by a walk that goes on through the later scans.
         for (auto it = s->rbegin(); it != s->rend(); ++it) {
           if (it->marker == 0xDA) {
             it->codedData.resize(it->codedData.size() / 2);
             break;
           }
         }
       },
       "its coded data is cut short"},
      {"a restart marker missing", &baseline,
       [](std::vector<Segment>* s) {
         // Sets a restart interval of one coding unit just before the last segment, which has to
         // be the scan. The coded data was written without restart markers, so the one due after
         // the first unit is not there.
         Segment interval;
         interval.marker = 0xDD;
         interval.body = {0, 1};
         s->insert(s->end() - 1, interval);
       },
       "a restart marker is missing"},
      {"a code no table has", &baseline,
       [](std::vector<Segment>* s) { Find(s, 0xDA)->codedData = {0xFF, 0, 0xFF, 0, 0xFF, 0}; },
       "its coded data holds a code no Huffman table has"},
      {"a table whose lengths cannot hold its codes", &baseline,
       [](std::vector<Segment>* s) {
         Segment& tables = *Find(s, 0xC4);
         // One bit gives only the codes 0 and 1, so the third has no room. The other 15 counts and
         // all three values are present, which keeps the segment from being refused as too short.
         Bytes body = {tables.body[0], 3};  // three codes of one bit
         body.insert(body.end(), 15, 0);
         body.insert(body.end(), {0, 1, 2});
         tables.body = body;
       },
       "a Huffman table of more codes than its lengths hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Segment> edited = *c.segments;
    c.edit(&edited);
    const Bytes jpeg = Join(edited);
    // The two patterns are each other's complement. A result that hung on leftover heap bytes
    // could differ between the runs, so both must give the same reason.
    for (uint8_t pattern : {uint8_t{0xA5}, uint8_t{0x5A}}) {
      ScribbleOnTheHeap(pattern);
      const ImageRead read = ReadImageBytes(jpeg);
      EXPECT_EQ(read.problem, c.reason);
      EXPECT_EQ(read.image.width, 0u);
      EXPECT_FALSE(read.outOfMemory);
    }
  }
}

// Each pair of digits makes a byte, and a lone last digit is dropped. std::stoi throws when a pair
// does not start as a base 16 number, which fails the test.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Files the image fuzz target found, minimised, with the reason each now gets.
TEST(JpegCheckTest, FilesTheFuzzTargetFound) {
  struct Finding {
    const char* what;
    std::string hex;
    std::string reason;
  };
  // Both DC files go just past the limit of 2147483647. In the baseline one a single block gives
  // 32767 * 65535 = 2147385345, which fits, and the second block does not. In the progressive one
  // eight blocks give 8 * 32767 * 8192 = 2147418112, which fits, and the ninth does not.
  const std::vector<Finding> findings = {
      // The coded data ends while the decoder still wants 9 bits of it: its
      // bit count went negative and its next shift was past 32 bits.
      {"a CMYK scan that runs into its end marker",
       "ffd8ffee000e41646f626500640000000000ffdb004300060405060504060605101714181620014f"
       "35353535353535353535353535353535352023262729989799a2a3a4a52a29191f2d302d28302528"
       "298a8a8a8a8a28ffc0001408000d0013044311004d11005911004b1100ffc4001f00000105010101"
       "01010100000000000000000102030405060708090a0bffc400b51000020103030204030505040400"
       "00017d01020300041105122131410613510100611000000400004c7f4ae974ff000afda31fbbce7d"
       "a8af6ab2ff008f58be947fc2baff00a63f266ea7b9fdc80f93d7da8af82bc09ff2cebeb8ff008456"
       "c7d3f4ae7bc1d6e92e2fcdd457d17e04ff009674929394959a96989799a2a3a4a5a6a7a8a9aab2b3"
       "b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5"
       "f6f7f8f9faffda000e0443004d0059004b00003f00c09ff2cebeb8ff0084ffd9",
       "its coded data is cut short"},
      // Grey 16 x 8, baseline, a 16-bit DC quantizer of 65535: each of the two
      // blocks adds 32767 to the DC value, whose product with the quantizer
      // overflowed the decoder's int.
      {"a baseline DC value past the decoder's int",
       "ffd8ffdb008310" + std::string(256, 'f') +
           "ffc0000b080008001001011100ffc4002600010000000000000000000000000000000f1001000000"
           "00000000000000000000000000ffda0008010100003f007fff003fff00bfffd9",
       "its DC values grow past what the decoder holds"},
      // Grey 72 x 8, progressive, a first DC scan with 13 bits of successive
      // approximation: nine blocks adding 32767 each overflowed the same way.
      {"a progressive DC value past the decoder's int",
       "ffd8ffdb004300" +
           [] {
             // 64 one-byte quantizers of 1, so in this file the overflow comes from the summed and
             // shifted DC value alone.
             std::string ones;
             for (int i = 0; i < 64; ++i) ones += "01";
             return ones;
           }() +
           "ffc2000b080008004801011100ffc4001400010000000000000000000000000000000fffda0008"
           "01010000000d7fff007fff007fff007fff007fff007fff007fff007fff007fff00ffd9",
       "its DC values grow past what the decoder holds"},
      // Grey 65535 x 65535, progressive, with a first DC scan: the walk asked
      // for 512 MB to track the frame's blocks, where the decoder refuses the
      // frame without allocating.
      {"a progressive frame too large for the decoder",
       "ffd8ffdb004300" + std::string(128, '1') +
           "ffc2000b08ffffffff01011100ffc4001400010000000000000000000000000000000fffda0008"
           "01010000000d7fff00ffd9",
       "a frame too large for the decoder"},
  };
  for (const Finding& f : findings) {
    SCOPED_TRACE(f.what);
    const ImageRead read = ReadImageBytes(FromHex(f.hex));
    EXPECT_EQ(read.problem, f.reason);
    EXPECT_EQ(read.image.width, 0u);
  }
}

// Stepping by 3 through five colours gives red, white, green, black, blue and then starts again,
// so neighbours in a row differ.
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
  // The bytes needed run to the last pixel, without the last row's padding. At 24 bits a row is 9
  // bytes padded to 12, so the file has 54 + 48 = 102 bytes and needs 99; cutting 3 is accepted
  // and cutting 4 is not. The 16-bit file has 12 bytes of masks after its header: 66 + 32 = 98,
  // less 2 of padding, is 96.
  const std::vector<Case> cases = {
      {"24-bit, the last row's padding missing", 24, 40, 0, 3, ""},
      {"24-bit, a byte of the last row missing", 24, 40, 0, 4,
       "its pixel data is cut short (98 of 99 bytes)"},
      {"24-bit, a row missing", 24, 40, 0, 12, "its pixel data is cut short (90 of 99 bytes)"},
      {"32-bit, the pixels missing", 32, 40, 0, 48,
       "its pixel data is cut short (54 of 102 bytes)"},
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
    // Set for every case, but Encode writes them here only for the bit field case, the one with
    // compression 3.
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

// Headers the decoder would read past, or read as no compression: it would
// take colours from a palette no file set.
TEST(BmpCheckTest, HeadersTheDecoderWouldMisreadDoNotDecode) {
  // Only two colours are given while the indices go up to 5, so a decoder that took this for a
  // plain palette image would look up entries the file never set.
  auto palette8 = [](uint32_t compression, uint32_t infoSize) {
    BmpFile bmp;
    bmp.width = 6;
    bmp.height = 2;
    bmp.bits = 8;
    bmp.infoSize = infoSize;
    bmp.compression = compression;
    bmp.palette = {0xFF0000, 0x00FF00};
    bmp.pixels = BmpIndexRows(6, 2, 8, {0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 0});
    return Encode(bmp);
  };
  // Cut at `size`, the pixels said to follow what is left.
  auto cut = [](Bytes bmp, size_t size) {
    bmp.resize(size);
    // Bytes 10 to 13 hold the little-endian offset of the pixels, which exists only from 14 bytes
    // up. Pointing it at the cut keeps the offset inside the file, so the short header is what
    // gets refused.
    if (size >= 14) {
      for (int i = 0; i < 4; ++i) bmp[10 + static_cast<size_t>(i)] = uint8_t(size >> (8 * i));
    }
    return bmp;
  };
  BmpFile rgb;
  rgb.width = 3;
  rgb.height = 4;
  rgb.compression = 0xFFFFFFFF;
  rgb.pixels = BmpRows(3, 4, 24, Colours(12));
  BmpFile rows = rgb;
  rows.compression = 0x80000000;
  // Drops one 12-byte row, so this file has two faults. The reason expected is the compression,
  // which must therefore be judged before the amount of pixel data.
  rows.pixels.resize(rows.pixels.size() - 12);
  struct Case {
    const char* what;
    Bytes bmp;
    std::string reason;
  };
  // The sizes expected are the 14-byte file header plus the info header: 54 for 40 bytes, 138 for
  // 124 and 26 for 12.
  const Case cases[] = {
      {"8-bit, compression 0x80000000", palette8(0x80000000, 40),
       "an unknown compression (2147483648)"},
      {"8-bit, compression 0x80000000 in a V5 header", palette8(0x80000000, 124),
       "an unknown compression (2147483648)"},
      {"24-bit, compression 0xFFFFFFFF", Encode(rgb), "an unknown compression (4294967295)"},
      {"24-bit, compression 0x80000000, a row missing", Encode(rows),
       "an unknown compression (2147483648)"},
      {"8-bit, 30 bytes", cut(palette8(0, 40), 30), "its header is cut short (30 of 54 bytes)"},
      {"8-bit, the header's last byte missing", cut(palette8(0, 40), 53),
       "its header is cut short (53 of 54 bytes)"},
      {"8-bit V5 header, 100 bytes", cut(palette8(0, 124), 100),
       "its header is cut short (100 of 138 bytes)"},
      {"OS/2 header, 20 bytes", cut(palette8(0, 12), 20),
       "its header is cut short (20 of 26 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImageRead read = ReadImageBytes(c.bmp);
    EXPECT_EQ(read.problem, c.reason);
    EXPECT_EQ(read.image.width, 0u);
  }
}

TEST(BmpCheckTest, BitFieldsDecodeInEveryHeaderSize) {
  struct Case {
    uint16_t bits;
    uint32_t infoSize;
    std::array<uint32_t, 4> masks;
  };
  // With a 40-byte header three masks follow it, so no alpha mask is stored; the larger headers
  // hold all four inside. Where the alpha mask is 0 the decoder has to give opaque pixels, since
  // the same picture is expected.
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
    // A negative height means the rows are stored from the top down. The decoded height must be 3
    // either way.
    for (int32_t height : {3, -3}) {
      SCOPED_TRACE(testing::Message()
                   << c.bits << " bits, a " << c.infoSize << "-byte header, height " << height);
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
        // Puts the RGBA bytes back into 0xAARRGGBB to compare them exactly. At 16 bits that works
        // only for channels that survive being cut to 5 or 6 bits and widened again, as 0 and 255
        // do.
        EXPECT_EQ(uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2],
                  picture[i])
            << "pixel " << i;
      }
    }
  }
}

TEST(BmpCheckTest, AnImageWithoutWidthOrHeightIsNoImage) {
  // One side being zero is enough to leave no pixels, however large the other is, so no pixel data
  // is given.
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
