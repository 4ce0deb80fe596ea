// The contact sheet: every image entry as a labelled tile on one picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

}  // namespace inspect
