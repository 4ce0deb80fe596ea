// The fast image paths (PNG rows, BMP rows) against the whole decoder: every
// file a fast path takes gives exactly the decoder's pixels in both layouts,
// and every file it leaves alone still gives the decoder's result.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ImageDecoder.h"
#include "ImageFixtures.h"
#include "ImageWriters.h"
#include "Imaging.h"
#include "TestFolder.h"

namespace {

using namespace fixtures;

// DecoderPixels tells the formats apart by address, so these point at the package's own objects
// rather than at copies. TakenWithTheDecodersPixels also relies on the order: element 0 marks its
// first round, when there is no earlier result to compare with.
const package::PixelFormat* const kFormats[] = {&package::kRgb565, &package::kArgb8888};

// Accepts whatever size it is asked about, so in these tests only the form of the file decides
// whether a fast path takes it.
bool AnySize(uint64_t) { return true; }

// The entry pixels the decoder and the conversion give; empty when the file
// does not decode.
std::vector<uint8_t> DecoderPixels(const std::vector<uint8_t>& file,
                                   const package::PixelFormat& format, uint32_t* width,
                                   uint32_t* height) {
  const ImageRead read = ReadImageBytes(file);
  *width = read.image.width;
  *height = read.image.height;
  std::vector<uint8_t> out(size_t{read.image.width} * read.image.height * format.bytesPerPixel);
  // The choice compares addresses, not contents: a format other than the kRgb565 object itself is
  // filled as ARGB8888.
  const bool filled =
      &format == &package::kRgb565 ? FillRgb565(read.image, out) : FillArgb8888(read.image, out);
  // A failed fill must not leave the zeroed buffer behind, since callers read an empty vector as
  // "does not decode".
  if (!filled) out.clear();
  return out;
}

// Whether a fast path takes `file`; when it does, its pixels must be the
// decoder's, and the file must come back unchanged either way.
bool TakenWithTheDecodersPixels(const std::vector<uint8_t>& file) {
  // Carries the answer of one format to the next round, where both must agree. The value returned
  // is therefore that of the last format.
  bool taken = false;
  for (const package::PixelFormat* format : kFormats) {
    SCOPED_TRACE(format->name);
    std::vector<uint8_t> copy = file;
    EntryPixels pixels;
    const bool took = DecodeImageStraight(copy, *format, AnySize, &pixels);
    EXPECT_EQ(copy, file);
    if (format != kFormats[0]) {
      EXPECT_EQ(took, taken) << "the layouts disagree";
    }
    taken = took;
    // With no pixels to compare, the round ends here. A false result says nothing about whether
    // the decoder reads the file; a test that cares asks DecoderPixels itself.
    if (!took) continue;
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> expected = DecoderPixels(file, *format, &width, &height);
    EXPECT_EQ(pixels.width, width);
    EXPECT_EQ(pixels.height, height);
    // EntryPixels is read through a bare pointer, so the number of bytes to compare comes from the
    // decoder's vector.
    EXPECT_EQ(std::vector<uint8_t>(pixels.data.get(), pixels.data.get() + expected.size()),
              expected);
  }
  return taken;
}

// Samples per pixel, indexed by PNG colour type; a palette pixel is one index. PNG has no types 1
// and 5, so their zeros only keep the positions right. The argument must be at most 6.
int Channels(uint8_t colorType) {
  const int channels[] = {1, 0, 3, 1, 2, 0, 4};
  return channels[colorType];
}

// A PNG whose samples run through many values, rows differing so that every
// filter has work to do.
PngFile Picture(uint8_t colorType, uint8_t depth, uint32_t width, uint32_t height) {
  PngFile png;
  png.width = width;
  png.height = height;
  png.colorType = colorType;
  png.bitDepth = depth;
  // Counted in bits because pixels may be smaller than a byte: 17 pixels of 2-bit grey are 34
  // bits, which round up to 5 bytes below.
  const size_t rowBits = size_t{width} * depth * Channels(colorType);
  for (uint32_t y = 0; y < height; ++y) {
    std::vector<uint8_t> row((rowBits + 7) / 8);
    for (size_t i = 0; i < row.size(); ++i) {
      // Row 0 begins 0xF0, 11, 22 and row 1 begins 0xD5, 49, so neither the left nor the upper
      // neighbour predicts a byte exactly.
      row[i] = static_cast<uint8_t>((y * 37 + i * 11) ^ (i * y) ^ (i % 5 == 0 ? 0xF0 : 0));
    }
    png.rows.push_back(row);
  }
  if (colorType == 3) {
    // One entry for each index the depth can express, 4 at depth 2, so no pixel points past the
    // palette unless a test shortens it. The first two entries are 0x102030 and 0x1A2735.
    for (uint32_t i = 0; i < (1u << depth); ++i) png.palette.push_back(i * 0x0A0705 + 0x102030);
  }
  return png;
}

// Builds tRNS data for grey and RGB, where each sample takes two bytes, high byte first, whatever
// the depth. For 8-bit RGB the first pixel of Picture is F0 0B 16, giving 00 F0 00 0B 00 16.
// Palette images don't use this, as their tRNS holds alpha values instead.
std::vector<uint8_t> KeyOf(uint8_t colorType, uint8_t depth, const PngFile& png) {
  // The first pixel's own samples, so that some pixels match the key.
  std::vector<uint8_t> key;
  const int channels = Channels(colorType);
  for (int c = 0; c < channels; ++c) {
    if (depth == 16) {
      key.insert(key.end(), {png.rows[0][2 * c], png.rows[0][2 * c + 1]});
    } else if (depth == 8) {
      key.insert(key.end(), {0, png.rows[0][c]});
    } else {
      // The first pixel sits in the top bits of the byte. With 0xF0 the shift gives 1 at depth 1,
      // 3 at depth 2 and 15 at depth 4. Only grey has such depths here, so one sample is enough.
      key.insert(key.end(), {0, static_cast<uint8_t>(png.rows[0][0] >> (8 - depth))});
    }
  }
  return key;
}

TEST(ImageRowsTest, EveryPngColourTypeDepthFilterAndInterlaceMatchesTheDecoder) {
  struct Kind {
    uint8_t colorType;
    std::vector<uint8_t> depths;
  };
  const Kind kinds[] = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  const std::vector<std::vector<uint8_t>> filterSets = {{0}, {1}, {2}, {3}, {4}, {4, 3, 2, 1, 0}};
  for (const Kind& kind : kinds) {
    for (uint8_t depth : kind.depths) {
      // At 1 bit per pixel these widths use part of a byte, and 17 spills a single bit into a
      // third byte.
      for (uint32_t width : {1u, 3u, 17u}) {
        for (const auto& filters : filterSets) {
          for (bool keyed : {false, true}) {
            // PNG allows no tRNS chunk in the two colour types that carry their own alpha.
            if (keyed && (kind.colorType == 4 || kind.colorType == 6)) continue;
            // Adam7 passes of whole bytes; 6 and 9 rows leave some passes
            // empty and fill every one.
            for (uint32_t height : {6u, 9u}) {
            for (bool interlaced : {false, true}) {
            // Six rows run both plain and interlaced, nine rows only interlaced. Depths below 8
            // skip Adam7 because the fixture's encoder doesn't build it for them.
            if ((interlaced && depth < 8) || (height == 9 && !interlaced)) continue;
            PngFile png = Picture(kind.colorType, depth, width, height);
            png.interlaced = interlaced;
            png.filters = filters;
            // These are the alphas of palette entries 0 and 1; PNG treats entries beyond the end
            // of tRNS as opaque.
            if (keyed && kind.colorType == 3) png.transparency = {0x00, 0x80};
            if (keyed && kind.colorType != 3) png.transparency = KeyOf(kind.colorType, depth, png);
            png.idatSize = width == 17 ? 7 : 0;  // several IDAT chunks
            SCOPED_TRACE("colour type " + std::to_string(kind.colorType) + ", depth " +
                         std::to_string(depth) + ", " + std::to_string(width) + " x " +
                         std::to_string(height) + ", filter " + std::to_string(filters[0]) +
                         (keyed ? ", tRNS" : "") + (interlaced ? ", Adam7" : ""));
            EXPECT_TRUE(TakenWithTheDecodersPixels(Encode(png)));
            }
            }
          }
        }
      }
    }
  }
}

// Changes the four bytes of a chunk's data at `offset` from its start.
std::vector<uint8_t> WithChunkBytes(std::vector<uint8_t> file, const char* type, size_t offset,
                                    std::vector<uint8_t> bytes, bool fromEnd = false) {
  // Chunks start after the 8-byte signature, and each has 12 bytes around its data: length, type
  // and CRC. The loop condition keeps the reads of length and type inside the file.
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
                            uint32_t{file[at + 2]} << 8 | file[at + 3];
    if (std::memcmp(&file[at + 4], type, 4) == 0) {
      // With `fromEnd` the offset counts back from the end of the data. For a chunk at 33 with 100
      // data bytes, offset 4 gives 33 + 8 + 100 - 4 = 137, its last four bytes. The copy
      // overwrites and never grows the file, so the caller must pick an offset where the bytes
      // fit.
      const size_t start = fromEnd ? at + 8 + length - offset : at + 8 + offset;
      std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<ptrdiff_t>(start));
      return file;
    }
    at += 12 + length;
  }
  // Fails the test without stopping it; the caller gets the file back unchanged.
  ADD_FAILURE() << "no " << type << " chunk";
  return file;
}

// Inserts a chunk before the first chunk of type `before`.
std::vector<uint8_t> WithChunk(std::vector<uint8_t> file, const char* before, const char* type,
                               std::vector<uint8_t> data) {
  // The chunk's length field is big-endian and counts only the data, not the type or the CRC.
  std::vector<uint8_t> chunk = {uint8_t(data.size() >> 24), uint8_t(data.size() >> 16),
                                uint8_t(data.size() >> 8), uint8_t(data.size())};
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  chunk.insert(chunk.end(), 4, 0);  // the decoder does not check CRCs
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
                            uint32_t{file[at + 2]} << 8 | file[at + 3];
    if (std::memcmp(&file[at + 4], before, 4) == 0) {
      // `at` is the length field of the chunk found, so that chunk moves back whole. Naming IEND
      // as `before` puts the new chunk after all the image data.
      file.insert(file.begin() + static_cast<ptrdiff_t>(at), chunk.begin(), chunk.end());
      return file;
    }
    at += 12 + length;
  }
  ADD_FAILURE() << "no " << before << " chunk";
  return file;
}

TEST(ImageRowsTest, PngsTheFastPathLeavesToTheDecoder) {
  PngFile rgba = Picture(6, 8, 5, 4);
  rgba.filters = {4, 1};
  const std::vector<uint8_t> plain = Encode(rgba);
  PngFile interlaced = Picture(2, 8, 9, 9);
  interlaced.interlaced = true;
  // Adam7 passes whose rows are followed by more data: the checks before the
  // decoder refuse them, and the fast path must not read them.
  std::vector<uint8_t> interlacedLonger = Encode(interlaced);
  // Offset 4 in IHDR is the height, after the four bytes of width. The header now says 8 rows
  // while the stream holds the passes of 9.
  interlacedLonger = WithChunkBytes(interlacedLonger, "IHDR", 4, {0, 0, 0, 8});
  // The first index of row 0 is already 0xF0, far beyond the 16 entries kept.
  PngFile pastPalette = Picture(3, 8, 5, 4);
  pastPalette.palette.resize(16);  // indices reach up to 255
  PngFile longer = rgba;
  longer.rows.push_back(longer.rows.back());  // one more row than the header says
  std::vector<uint8_t> longerFile = Encode(longer);
  longerFile = WithChunkBytes(longerFile, "IHDR", 4, {0, 0, 0, 4});
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool decodes;
  };
  // PNG marks a chunk as critical by a capital first letter, hence ABCD against abcD. Offset 4
  // from the end of IDAT is the Adler-32 closing the zlib stream. Offset 7 is the first row's
  // filter byte: 2 bytes of zlib header and 5 of stored block header come before it. Filter types
  // run from 0 to 4, so 5 is the first unknown one.
  const Case cases[] = {
      {"interlaced rows followed by more data", interlacedLonger, false},
      // The decoder does not check the Adler-32; the fast path's inflater does.
      {"wrong Adler-32", WithChunkBytes(plain, "IDAT", 4, {1, 2, 3, 4}, true), true},
      {"rows followed by more data", longerFile, true},
      {"an index past the palette", Encode(pastPalette), true},
      {"an unknown critical chunk", WithChunk(plain, "IDAT", "ABCD", {1}), false},
      {"an unknown ancillary chunk is skipped", WithChunk(plain, "IDAT", "abcD", {1}), true},
      {"tRNS after IDAT", WithChunk(plain, "IEND", "tRNS", {0, 1}), false},
      {"a filter type past Paeth", WithChunkBytes(plain, "IDAT", 7, {0x05}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool taken = TakenWithTheDecodersPixels(c.file);
    uint32_t width = 0, height = 0;
    // Asks the decoder separately, because a file the fast path declines has not been decoded yet.
    // Either format would do, as only emptiness matters.
    EXPECT_EQ(!DecoderPixels(c.file, package::kRgb565, &width, &height).empty(), c.decodes);
    // The one case to be taken is found by its name, so renaming it in the table means changing it
    // here too.
    EXPECT_EQ(taken, std::string(c.name) == "an unknown ancillary chunk is skipped");
  }
}

// Puts a zlib header before raw deflate blocks and inflates them the decoder's way; a refusal
// gives an empty vector.
std::vector<uint8_t> DecodersReading(const std::vector<uint8_t>& blocks) {
  std::vector<uint8_t> stream = {0x78, 0x01};
  stream.insert(stream.end(), blocks.begin(), blocks.end());  // any Adler-32
  size_t length = 0;
  uint8_t* inflated = InflateAsTheDecoder(stream, 64, &length);
  // A null result means refusal, and then `length` is not used.
  std::vector<uint8_t> out(inflated, inflated + (inflated == nullptr ? 0 : length));
  std::free(inflated);
  return out;
}

TEST(ImageRowsTest, MalformedDeflateStreamsGiveTheDecodersResult) {
  for (const DeflateForm& form : MalformedDeflateForms()) {
    SCOPED_TRACE(form.name);
    if (form.divergent) {  // the case is sharp: libdeflate reads it otherwise
      const std::vector<uint8_t> lenient = LenientReading(form.blocks);
      EXPECT_FALSE(lenient.empty());
      // A refusal by the decoder counts as a difference too, since its reading is then empty and
      // the lenient one is not.
      EXPECT_NE(lenient, DecodersReading(form.blocks));
    }
    EXPECT_FALSE(TakenWithTheDecodersPixels(GreyRowOf(form)));
  }
}

TEST(ImageRowsTest, StreamsOfGeneralEncodersTakeTheFastPath) {
  PngFile png = Picture(6, 8, 64, 48);
  // Taken before `png.stream` is set. Each of the 48 rows is a filter byte and 64 * 4 sample
  // bytes, 12336 bytes in all.
  const std::vector<uint8_t> rows = Scanlines(png);
  struct Case {
    const char* name;
    int level;
    int strategy;
  };
  const Case cases[] = {
      {"zlib, level 1", 1, Z_DEFAULT_STRATEGY},  {"zlib, level 6", 6, Z_DEFAULT_STRATEGY},
      {"zlib, level 9", 9, Z_DEFAULT_STRATEGY},  {"zlib, filtered", 6, Z_FILTERED},
      {"zlib, Huffman only", 6, Z_HUFFMAN_ONLY}, {"zlib, runs", 6, Z_RLE},
      {"zlib, fixed codes", 6, Z_FIXED},         {"zlib, stored", 0, Z_DEFAULT_STRATEGY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // deflateInit2 reads the allocator fields, and zeroed ones select zlib's own allocator.
    z_stream z{};
    // Window bits of 15 make zlib write its header and Adler-32 around the blocks, which
    // `png.stream` needs as a complete zlib stream.
    ASSERT_EQ(deflateInit2(&z, c.level, Z_DEFLATED, 15, 8, c.strategy), Z_OK);
    // Room for the worst case lets a single call with Z_FINISH reach Z_STREAM_END; the spare bytes
    // are cut off afterwards.
    png.stream.resize(deflateBound(&z, rows.size()));
    z.next_in = const_cast<uint8_t*>(rows.data());
    z.avail_in = static_cast<uInt>(rows.size());
    z.next_out = png.stream.data();
    z.avail_out = static_cast<uInt>(png.stream.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    png.stream.resize(z.total_out);
    deflateEnd(&z);
    // The division rounds down, so a remainder makes a fourth chunk: 1000 bytes split into 333,
    // 333, 333 and 1.
    png.idatSize = png.stream.size() / 3;  // the stream across IDAT chunks
    EXPECT_TRUE(TakenWithTheDecodersPixels(Encode(png)));
  }
  // stb_image_write's own deflater, one block of fixed codes.
  std::vector<uint8_t> rgba(64 * 48 * 4);
  // Runs of seven equal bytes, 0 then 3 then 6, don't line up with four-byte pixels, so colour and
  // alpha both vary. Values wrap at 256.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i / 7 * 3);
  std::vector<uint8_t> written;
  ASSERT_TRUE(WritePng(64, 48, rgba.data(), &written));
  EXPECT_TRUE(TakenWithTheDecodersPixels(written));
}

TEST(ImageRowsTest, TrueColourBmpsMatchTheDecoderAndOthersAreLeftToIt) {
  const std::array<uint32_t, 4> standard = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  struct Case {
    const char* name;
    uint16_t bits;
    uint32_t infoSize;
    uint32_t compression;
    std::array<uint32_t, 4> masks;
    uint32_t gap;
    bool taken;
  };
  // `taken` covers only the fast path. Rows marked true are also compared with the decoder's
  // pixels, while for the others the test just checks that the file is declined.
  const Case cases[] = {
      {"24-bit", 24, 40, 0, {}, 0, true},
      {"24-bit after a gap", 24, 40, 0, {}, 6, true},
      {"24-bit, V5 header", 24, 124, 0, {}, 0, true},
      {"32-bit, fourth byte ignored", 32, 40, 0, {}, 0, true},
      {"32-bit, V4 header", 32, 108, 0, standard, 0, true},
      {"32-bit masks after the header", 32, 40, 3, {0xFF0000, 0xFF00, 0xFF, 0}, 0, true},
      {"32-bit masks in a 56-byte header", 32, 56, 3, standard, 0, true},
      {"32-bit swapped masks", 32, 108, 3, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, 0, true},
      {"32-bit narrow masks", 32, 124, 3, {0x3E000000, 0x07C0, 0x1F, 0x00300000}, 0, true},
      {"32-bit 10-bit masks", 32, 124, 3, {0x3FF00000, 0xFFC00, 0x3FF, 0}, 0, false},
      {"32-bit equal masks", 32, 40, 3, {0xFF, 0xFF, 0xFF, 0}, 0, false},
      {"16-bit", 16, 40, 0, {}, 0, false},
      {"24-bit OS/2 header", 24, 12, 0, {}, 0, false},
  };
  for (const Case& c : cases) {
    // BMP rows are padded to a multiple of four bytes. At 24 bits these widths need 1, 2, 3 and 1
    // bytes of padding.
    for (int32_t width : {1, 2, 3, 5}) {
      for (int32_t height : {3, -3}) {
        SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(width) + ", height " +
                     std::to_string(height));
        BmpFile bmp;
        bmp.width = width;
        bmp.height = height;
        bmp.bits = c.bits;
        bmp.infoSize = c.infoSize;
        bmp.compression = c.compression;
        bmp.masks = c.masks;
        bmp.gap = c.gap;
        std::vector<uint32_t> argb;
        // Both heights mean three rows. The top byte changes from pixel to pixel, so a fourth byte
        // wrongly used would show. Sums wrap and carry as unsigned: pixel 0 is 0x00F0A050, and at
        // pixel 3 the colour carries into the top byte, making it 0xAF.
        for (int32_t i = 0; i < width * 3; ++i)
          argb.push_back(0x3A000000u * i + 0x00F0A050u + i * 0x0070311u);
        bmp.pixels = BmpRows(width, height, c.bits, argb);
        EXPECT_EQ(TakenWithTheDecodersPixels(Encode(bmp)), c.taken);
      }
    }
  }
  // Rows that do not fit the file are the decoder's (which refuses them).
  std::vector<uint8_t> cut = Bmp24(4, 4, std::vector<uint32_t>(16, kRed));
  // Four 24-bit pixels fill 12 bytes without padding, so the 5 bytes removed are real pixel data.
  cut.resize(cut.size() - 5);
  EXPECT_FALSE(TakenWithTheDecodersPixels(cut));
}

TEST(ImageRowsTest, AnEntryThatMayNotHoldThePixelsIsLeftToTheDecoder) {
  TestFolder folder;
  const auto path = folder.Write("a.png", PngRgba(2, 2, {kRed, kGreen, kBlue, kWhite}));
  const std::u16string name = Wide(path.string());
  for (const package::PixelFormat* format : kFormats) {
    const ImageEntryRead fast = ReadImageEntry(name, *format, AnySize);
    EXPECT_TRUE(fast.pixels.data);
    EXPECT_EQ(fast.read.image.width, 2u);
    // A predicate that refuses every size sends a file the fast path would take to the decoder.
    // Callers tell the outcomes apart by `pixels.data`: set after the fast path, null when
    // `read.image.rgba` holds the pixels.
    const ImageEntryRead whole = ReadImageEntry(name, *format, [](uint64_t) { return false; });
    EXPECT_FALSE(whole.pixels.data);
    EXPECT_TRUE(whole.read.image.rgba);
    EXPECT_EQ(whole.read.image.height, 2u);
  }
}

}  // namespace
