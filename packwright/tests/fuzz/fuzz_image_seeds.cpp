// Writes the seeds of the image fuzz target into a folder: every PNG colour
// type and depth, interlaced, some deflated by zlib, and one-row PNGs of
// malformed deflate streams sized as libdeflate reads them; BMPs of every depth, bit fields in each
// header size, OS/2, top-down, RLE4 and RLE8 with deltas; palette files with
// indices past their colours; and the JPEG files of tests/jpeg (baseline,
// progressive, grey, CMYK, restarts).
//   fuzz_image_seeds FOLDER
#include <zlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ImageFixtures.h"

namespace {

using namespace fixtures;

std::filesystem::path folder;

void Save(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream(folder / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint32_t> Picture(int32_t w, int32_t h) {
  std::vector<uint32_t> argb;
  for (int32_t i = 0; i < w * h; ++i) {
    argb.push_back(static_cast<uint32_t>(i * 0x01030507 + 0x40102030));
  }
  return argb;
}

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& data, int strategy) {
  uLongf size = compressBound(static_cast<uLong>(data.size())) + 64;
  std::vector<uint8_t> out(size);
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15, 8, strategy);
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Each malformed deflate form in one row of grey sized as libdeflate reads it.
void MalformedDeflateSeeds() {
  int n = 0;
  for (const DeflateForm& form : MalformedDeflateForms()) {
    Save("png-deflate-" + std::to_string(n++) + ".png", GreyRowOf(form));
  }
}

void PngSeeds() {
  struct Kind {
    uint8_t colorType;
    std::vector<uint8_t> depths;
  };
  const Kind kinds[] = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  const int channels[] = {1, 0, 3, 1, 2, 0, 4};
  for (const Kind& kind : kinds) {
    for (uint8_t depth : kind.depths) {
      for (bool interlaced : {false, true}) {
        if (interlaced && depth < 8) continue;  // the fixture interlaces whole bytes
        PngFile png;
        png.width = 9;
        png.height = 7;
        png.colorType = kind.colorType;
        png.bitDepth = depth;
        png.interlaced = interlaced;
        const size_t rowBits = size_t{png.width} * depth * channels[kind.colorType];
        for (uint32_t y = 0; y < png.height; ++y) {
          std::vector<uint8_t> row((rowBits + 7) / 8);
          for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(y * 31 + i * 7);
          png.rows.push_back(row);
        }
        if (kind.colorType == 3) {
          for (uint32_t i = 0; i < (1u << depth); ++i) png.palette.push_back(i * 0x010203);
          png.transparency = {0x00, 0x80};
        }
        const std::string name = "png-" + std::to_string(kind.colorType) + "-" +
                                 std::to_string(depth) + (interlaced ? "-adam7" : "");
        Save(name + ".png", Encode(png));
        if (interlaced) continue;
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
          png.stream = Deflated(Scanlines(png), strategy);
          Save(name + (strategy == Z_FIXED ? "-fixed" : "-dynamic") + ".png", Encode(png));
        }
      }
    }
  }
}

void BmpSeeds() {
  const int32_t w = 5;
  const int32_t h = 3;
  for (uint16_t bits : {uint16_t{1}, uint16_t{4}, uint16_t{8}}) {
    for (int32_t height : {h, -h}) {
      for (uint32_t infoSize : {40u, 12u}) {
        BmpFile bmp;
        bmp.width = w;
        bmp.height = height;
        bmp.bits = bits;
        bmp.infoSize = infoSize;
        for (uint32_t i = 0; i < (1u << bits) && i < 16; ++i) bmp.palette.push_back(i * 0x0F0E0D);
        std::vector<uint8_t> indices;
        for (int32_t i = 0; i < w * h; ++i)
          indices.push_back(static_cast<uint8_t>(i % bmp.palette.size()));
        bmp.pixels = BmpIndexRows(w, height, bits, indices);
        Save("bmp-" + std::to_string(bits) + "-" + std::to_string(infoSize) +
                 (height < 0 ? "-topdown" : "") + ".bmp",
             Encode(bmp));
      }
    }
  }
  struct Direct {
    const char* name;
    uint16_t bits;
    uint32_t infoSize;
    uint32_t compression;
    std::array<uint32_t, 4> masks;
  };
  const Direct direct[] = {
      {"16", 16, 40, 0, {}},
      {"16-bitfields", 16, 40, 3, {0xF800, 0x07E0, 0x001F, 0}},
      {"16-bitfields-56", 16, 56, 3, {0xF800, 0x07E0, 0x001F, 0}},
      {"16-bitfields-v4", 16, 108, 3, {0xF800, 0x07E0, 0x001F, 0}},
      {"24", 24, 40, 0, {}},
      {"24-os2", 24, 12, 0, {}},
      {"32", 32, 40, 0, {}},
      {"32-bitfields", 32, 40, 3, {0xFF0000, 0xFF00, 0xFF, 0}},
      {"32-bitfields-56", 32, 56, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
      {"32-v4", 32, 108, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
      {"32-v5", 32, 124, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
  };
  for (const Direct& d : direct) {
    for (int32_t height : {h, -h}) {
      BmpFile bmp;
      bmp.width = w;
      bmp.height = height;
      bmp.bits = d.bits;
      bmp.infoSize = d.infoSize;
      bmp.compression = d.compression;
      bmp.masks = d.masks;
      bmp.pixels = BmpRows(w, height, d.bits, Picture(w, h));
      Save(std::string("bmp-") + d.name + (height < 0 ? "-topdown" : "") + ".bmp", Encode(bmp));
    }
  }
  // RLE streams with every escape: runs, absolute runs, end of line, delta.
  BmpFile rle8;
  rle8.width = 4;
  rle8.height = 3;
  rle8.bits = 8;
  rle8.compression = 1;
  rle8.palette = {0x203040, 0xFF0000, 0x00FF00, 0x0000FF};
  rle8.pixels = {0x04, 0x01, 0x00, 0x00, 0x00, 0x03, 0x02, 0x03, 0x02, 0x00, 0x01,
                 0x01, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x02, 0x03, 0x00, 0x01};
  Save("bmp-rle8.bmp", Encode(rle8));
  BmpFile rle4 = rle8;
  rle4.width = 5;
  rle4.height = -2;
  rle4.bits = 4;
  rle4.compression = 2;
  rle4.pixels = {0x05, 0x12, 0x00, 0x00, 0x00, 0x03, 0x34, 0x50,
                 0x00, 0x02, 0x01, 0x00, 0x01, 0x66, 0x00, 0x01};
  Save("bmp-rle4-topdown.bmp", Encode(rle4));
}

// Palette files with indices past their colours, and headers the decoder
// once read past or misread: each a way to pixels no file set.
void PastThePaletteSeeds() {
  PngFile png;
  png.width = 6;
  png.height = 2;
  png.colorType = 3;
  png.palette = {0xFF0000, 0x00FF00};
  png.rows = {{0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}};
  Save("png-3-8-short-palette.png", Encode(png));
  png.transparency = {0x40};
  Save("png-3-8-short-palette-trns.png", Encode(png));

  BmpFile bmp;
  bmp.width = 6;
  bmp.height = 2;
  bmp.bits = 8;
  bmp.palette = {0xFF0000, 0x00FF00};
  bmp.pixels = BmpIndexRows(6, 2, 8, {0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 0});
  Save("bmp-8-short-palette.bmp", Encode(bmp));
  bmp.compression = 0x80000000;
  Save("bmp-8-compression-negative.bmp", Encode(bmp));
  // Cut in its info header, with the pixels said to follow what is left:
  // the decoder counts a palette of fewer than no entries.
  std::vector<uint8_t> cut = Encode(bmp);
  cut.resize(30);
  cut[10] = 30;
  cut[11] = cut[12] = cut[13] = 0;
  Save("bmp-8-header-cut.bmp", cut);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_image_seeds FOLDER\n");
    return 2;
  }
  folder = argv[1];
  std::filesystem::create_directories(folder);
  PngSeeds();
  MalformedDeflateSeeds();
  BmpSeeds();
  PastThePaletteSeeds();
  for (const auto& jpeg : std::filesystem::directory_iterator(PACKWRIGHT_JPEG_DIR)) {
    if (jpeg.path().extension() != ".jpg") continue;
    std::filesystem::copy_file(jpeg.path(), folder / jpeg.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  return 0;
}
