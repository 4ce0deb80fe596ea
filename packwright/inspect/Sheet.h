// The contact sheet: every image entry as a labelled tile on one picture;
// and the two-column sheet of diff: each changed image before and after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ByteSource.h"
#include "PackageWalk.h"
#include "Pixels.h"

namespace inspect {

struct SheetTile {
  Entry entry;
  // Top left corner of the tile; the label sits there and the image below it.
  uint32_t x = 0;
  uint32_t y = 0;
  // The image as drawn: its own size, or smaller when it was scaled down so
  // that the sheet stays within kMaxSheetPixels.
  uint32_t width = 0;
  uint32_t height = 0;
};

struct SheetLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<SheetTile> tiles;
  // Images that did not fit within kMaxSheetPixels even at the smallest scale.
  size_t leftOff = 0;
};

// A sheet larger than this would take more memory than a quick look is worth.
constexpr uint64_t kMaxSheetPixels = uint64_t{1} << 26;
constexpr uint32_t kCheckerSquare = 8;

std::string TileLabel(const Entry& entry);
uint32_t LabelHeight();

// Lays out the images (entries with usable pixels) in rows, in package order,
// each at its own size if the sheet allows, otherwise all scaled down to fit a
// smaller square. `maxPixels` is the budget of the whole sheet.
SheetLayout LayOutSheet(const std::vector<Entry>& images, uint64_t maxPixels = kMaxSheetPixels);

// Draws an RGB sheet, reading each image's pixels from `source`; false when
// a data block cannot be read.
bool DrawSheet(const SheetLayout& layout, ByteSource& source, Picture* sheet);

// One row of the two-column sheet: the old image on the left, the new on the
// right, each laid out as the sheet of that one image.
struct PairRow {
  const Entry* before = nullptr;
  const Entry* after = nullptr;
  SheetLayout left;
  SheetLayout right;
  uint32_t y = 0;
};

struct PairSheetLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  // Where the right column starts.
  uint32_t leftWidth = 0;
  std::vector<PairRow> rows;
  // Pairs left off: the sheet would be larger than kMaxSheetPixels with them.
  size_t leftOff = 0;
};

// Lays out one row per pair, in order, within kMaxSheetPixels.
PairSheetLayout LayOutPairSheet(const std::vector<std::pair<const Entry*, const Entry*>>& pairs);

// Draws an RGB two-column sheet, the old images read from `old` and the new
// from `now`; false, with the row whose pixels cannot be read in
// `unreadable`, when a data block cannot be read.
bool DrawPairSheet(const PairSheetLayout& layout, ByteSource& old, ByteSource& now, Picture* sheet,
                   const PairRow** unreadable);

}  // namespace inspect
