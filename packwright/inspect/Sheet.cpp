/*
 * Lays out images with their labels on one RGB sheet and draws them, or sets pairs of images side
 * by side in two columns. Layout comes first and works from the entries alone: it tries smaller
 * and smaller fits until every image is within the pixel budget, and counts what still has to be
 * left off. Drawing then takes the finished layout, fills the background, writes the labels and
 * averages pixels read from a ByteSource into each tile. It does not check positions again, so it
 * needs a layout made here and the source its entries came from. The pair functions reuse the
 * single-sheet ones, treating each side as a sheet of one image.
 */
#include "Sheet.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "Font.h"
#include "PixelRules.h"
#include "Png.h"

namespace inspect {

namespace {
// The layout distances are 64-bit so that sums with 32-bit image sizes cannot wrap before they are
// checked.
constexpr uint64_t kMargin = 8;
constexpr uint64_t kGap = 16;
constexpr int kLabelScale = 2;
constexpr uint64_t kLabelGap = 4;
// Rows wrap once they are this wide, unless one image alone is wider.
constexpr uint64_t kRowWidth = 1024;

constexpr std::array<uint8_t, 3> kBackground = {0x40, 0x40, 0x40};
// Behind the two-column sheet's tiles.
constexpr std::array<uint8_t, 3> kCanvas = {0x20, 0x20, 0x20};
constexpr std::array<uint8_t, 3> kLabelColour = {0xFF, 0xFF, 0xFF};
constexpr uint8_t kCheckerLight = 0xFF;
constexpr uint8_t kCheckerDark = 0xCC;

// The sides of the square a scaled image must fit in, largest first; 0 is
// no limit.
constexpr uint32_t kFitSides[] = {0, 4096, 2048, 1024, 512, 256, 128, 64, 32, 16};

bool HasArea(const package::EntryHeader& h) { return h.Width != 0 && h.Height != 0; }

// The image's size on the sheet when it must fit a square of `side`,
// keeping its proportions; an image without pixels draws nothing.
std::pair<uint32_t, uint32_t> DrawnSize(const package::EntryHeader& h, uint32_t side) {
  if (!HasArea(h)) return {0, 0};
  const uint64_t longest = std::max(h.Width, h.Height);
  if (side == 0 || longest <= side) return {h.Width, h.Height};
  // Images are only ever shrunk. 3000x10 fitted to 1024 becomes 1024x3; fitted to 16 its height
  // would round down to 0, so 1 is the least. The product needs 64 bits.
  const auto scaled = [&](uint32_t length) {
    return static_cast<uint32_t>(std::max<uint64_t>(1, uint64_t{length} * side / longest));
  };
  return {scaled(h.Width), scaled(h.Height)};
}

// An image without pixels takes only its label's room, however large its
// other side claims to be.
uint64_t TileWidth(const SheetTile& tile) {
  // A label wider than its image widens the tile, which keeps neighbouring labels from running
  // into each other.
  return std::max<uint64_t>(tile.width,
                            static_cast<uint64_t>(TextWidth(TileLabel(tile.entry), kLabelScale)));
}

uint64_t TileHeight(const SheetTile& tile) { return LabelHeight() + uint64_t{tile.height}; }

// Adding 127 rounds to the nearest value. Alpha 255 gives exactly `colour` and alpha 0 exactly
// `under`; black at alpha 128 over 255 gives 32512 / 255 = 127.
uint8_t Over(uint8_t colour, uint8_t alpha, uint8_t under) {
  return static_cast<uint8_t>((colour * alpha + under * (255 - alpha) + 127) / 255);
}

// One sheet pixel's share of the image: colour weighted by alpha, so that
// transparent pixels lend no colour to their neighbours.
struct PixelSum {
  // Colours are later divided by `alpha`, and alpha by `count`. A pixel with red 200 at alpha 255
  // beside a fully transparent one gives red 51000 / 255 = 200 and alpha 255 / 2, rounded to 128.
  uint64_t red = 0, green = 0, blue = 0, alpha = 0, count = 0;

  void Add(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    red += uint64_t{r} * a;
    green += uint64_t{g} * a;
    blue += uint64_t{b} * a;
    alpha += a;
    ++count;
  }
};

// Rounds to nearest. The zero case is met when all the pixels summed are transparent: their alpha
// total, the divisor for colours, is 0.
uint8_t Average(uint64_t total, uint64_t count) {
  return count == 0 ? 0 : static_cast<uint8_t>((total + count / 2) / count);
}

void DrawRow(Picture& sheet, const SheetTile& tile, uint32_t row,
             const std::vector<PixelSum>& sums) {
  const uint32_t y = tile.y + LabelHeight() + row;
  for (uint32_t column = 0; column < tile.width; ++column) {
    const PixelSum& sum = sums[column];
    const uint8_t alpha = Average(sum.alpha, sum.count);
    const uint8_t colour[3] = {Average(sum.red, sum.alpha), Average(sum.green, sum.alpha),
                               Average(sum.blue, sum.alpha)};
    // The pattern starts at the image's own corner, so it looks the same wherever the tile lies on
    // the sheet.
    const bool light = ((column / kCheckerSquare) + (row / kCheckerSquare)) % 2 == 0;
    const uint8_t checker = light ? kCheckerLight : kCheckerDark;
    uint8_t* out = sheet.At(tile.x + column, y);
    for (int c = 0; c < 3; ++c) out[c] = Over(colour[c], alpha, checker);
  }
}

// Reads the image a piece of a row at a time and adds each pixel to the sheet
// pixel it falls on, so no image, however large, is held whole.
bool DrawImage(Picture& sheet, const SheetTile& tile, const package::PixelFormat& format,
               ByteSource& source) {
  const package::EntryHeader& h = tile.entry.header;
  // Counted in pixels, so that a read never splits one.
  constexpr size_t kPiece = 16 * 1024;
  std::vector<uint8_t> piece(kPiece * format.bytesPerPixel);
  std::vector<PixelSum> sums(tile.width);
  uint32_t row = 0;
  for (uint32_t y = 0; y < h.Height; ++y) {
    // The tile is never taller than the image, so this rises by 0 or 1 and skips no sheet row. Ten
    // rows drawn as 4 go to 0, 0, 0, 1, 1, 2, 2, 2, 3, 3.
    const auto target = static_cast<uint32_t>(uint64_t{y} * tile.height / h.Height);
    // The target never goes back, so a change means the previous sheet row has all its pixels and
    // its sums can be reused.
    if (target != row) {
      DrawRow(sheet, tile, row, sums);
      std::fill(sums.begin(), sums.end(), PixelSum{});
      row = target;
    }
    // Rows lie back to back with no padding, and the offset is computed in 64 bits.
    const uint64_t rowStart = h.DataOffset + uint64_t{y} * h.Width * format.bytesPerPixel;
    for (uint32_t x = 0; x < h.Width;) {
      const size_t count = std::min<size_t>(kPiece, h.Width - x);
      if (!source.Read(rowStart + uint64_t{x} * format.bytesPerPixel, count * format.bytesPerPixel,
                       piece.data())) {
        return false;
      }
      for (size_t i = 0; i < count; ++i, ++x) {
        PixelSum& sum = sums[static_cast<size_t>(uint64_t{x} * tile.width / h.Width)];
        const uint8_t* in = &piece[i * format.bytesPerPixel];
        // The format is recognised by its address, so `format` must refer to the shared object and
        // not to a copy. Any other format is read as RGB565.
        if (&format == &package::kArgb8888) {
          const auto rgba = package::UnpackArgb8888(package::LoadArgb8888(in));
          sum.Add(rgba[0], rgba[1], rgba[2], rgba[3]);
        } else {
          const auto rgb = package::UnpackRgb565(package::LoadRgb565(in));
          sum.Add(rgb[0], rgb[1], rgb[2], 0xFF);
        }
      }
    }
  }
  // No later change of target comes to flush the last sheet row.
  DrawRow(sheet, tile, row, sums);
  return true;
}

// Lays out every image fitted to a square of `side`, stopping at the first
// that would take the sheet past its budget.
SheetLayout LayOut(const std::vector<Entry>& images, uint32_t side, uint64_t maxPixels) {
  SheetLayout layout;
  uint64_t x = kMargin;
  uint64_t y = kMargin;
  uint64_t rowHeight = 0;
  uint64_t width = 0;
  uint64_t height = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    SheetTile tile;
    tile.entry = images[i];
    std::tie(tile.width, tile.height) = DrawnSize(tile.entry.header, side);
    const uint64_t tileWidth = TileWidth(tile);
    const uint64_t tileHeight = TileHeight(tile);
    // The first tile of a row never wraps, so an image wider than the limit gets a row without an
    // empty one before it. With two tiles 600 wide, the second would start at 624 and end at 1224,
    // past 1032, and moves down.
    if (x > kMargin && x + tileWidth > kMargin + kRowWidth) {
      y += rowHeight + kGap;
      x = kMargin;
      rowHeight = 0;
    }
    // The new size is worked out before anything is stored, so a tile that does not fit leaves the
    // layout as it was.
    const uint64_t newWidth = std::max(width, x + tileWidth + kMargin);
    const uint64_t newHeight = y + std::max(rowHeight, tileHeight) + kMargin;
    // The two UINT32_MAX tests must come first: they keep the product within 64 bits and the casts
    // lossless.
    if (newWidth > UINT32_MAX || newHeight > UINT32_MAX || newWidth * newHeight > maxPixels ||
        !PngCanHold(static_cast<uint32_t>(newWidth), static_cast<uint32_t>(newHeight), 3)) {
      // Counts this image and all after it, even if a smaller one further on would have fitted.
      layout.leftOff = images.size() - i;
      break;
    }
    tile.x = static_cast<uint32_t>(x);
    tile.y = static_cast<uint32_t>(y);
    layout.tiles.push_back(tile);
    width = newWidth;
    height = newHeight;
    rowHeight = std::max(rowHeight, tileHeight);
    x += tileWidth + kGap;
  }
  layout.width = static_cast<uint32_t>(width);
  layout.height = static_cast<uint32_t>(height);
  return layout;
}

// An RGB picture of `colour` only.
Picture Filled(uint32_t width, uint32_t height, const std::array<uint8_t, 3>& colour) {
  Picture picture(width, height, 3);
  for (size_t i = 0; i < picture.pixels.size(); i += 3) {
    std::copy(colour.begin(), colour.end(),
              picture.pixels.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return picture;
}

// Both pictures must have 3 channels, and the tile must lie wholly inside the sheet; nothing is
// clipped.
void Blit(const Picture& tile, uint32_t left, uint32_t top, Picture* sheet) {
  const size_t rowBytes = size_t{tile.width} * 3;
  for (uint32_t y = 0; y < tile.height; ++y) {
    std::memcpy(sheet->At(left, top + y), &tile.pixels[y * rowBytes], rowBytes);
  }
}

}  // namespace

// Shows the size from the header, not the drawn one, so a shrunk image still tells its real
// dimensions. TileWidth measures this same text, so a change here also moves the layout.
std::string TileLabel(const Entry& entry) {
  const package::PixelFormat* format = FormatOf(entry);
  return "ID " + std::to_string(entry.header.ResourceId) + " " +
         std::to_string(entry.header.Width) + "x" + std::to_string(entry.header.Height) +
         (format == nullptr ? "" : std::string(" ") + format->name);
}

uint32_t LabelHeight() { return kGlyphHeight * kLabelScale + kLabelGap; }

// The first side that leaves nothing off wins, which draws the images as large as the budget
// allows. If even the smallest side is too much, its layout is returned with leftOff above 0.
SheetLayout LayOutSheet(const std::vector<Entry>& images, uint64_t maxPixels) {
  SheetLayout layout;
  for (const uint32_t side : kFitSides) {
    layout = LayOut(images, side, maxPixels);
    if (layout.leftOff == 0) break;
  }
  return layout;
}

// Replaces whatever *sheet held. When a read fails it returns false with the sheet partly drawn.
bool DrawSheet(const SheetLayout& layout, ByteSource& source, Picture* sheet) {
  *sheet = Filled(layout.width, layout.height, kBackground);
  for (const SheetTile& tile : layout.tiles) {
    DrawText(*sheet, static_cast<int>(tile.x), static_cast<int>(tile.y), TileLabel(tile.entry),
             kLabelScale, kLabelColour);
    const package::PixelFormat* format = FormatOf(tile.entry);
    // An image without pixels, or in no known format, keeps its label and gets nothing beneath it.
    if (tile.width == 0 || format == nullptr) continue;
    if (!DrawImage(*sheet, tile, *format, source)) return false;
  }
  return true;
}

PairSheetLayout LayOutPairSheet(const std::vector<std::pair<const Entry*, const Entry*>>& pairs) {
  PairSheetLayout layout;
  uint32_t rightWidth = 0;
  uint64_t height = 0;
  for (const auto& [before, after] : pairs) {
    // Each side is scaled by itself, so the two images of a pair may be drawn at different scales.
    PairRow row{before, after, LayOutSheet({*before}), LayOutSheet({*after})};
    // All rows share one left column, so a wide image widens the whole sheet; the area is
    // therefore checked over all the rows accepted so far.
    const uint32_t newLeft = std::max(layout.leftWidth, row.left.width);
    const uint32_t newRight = std::max(rightWidth, row.right.width);
    const uint64_t newHeight = height + std::max(row.left.height, row.right.height);
    const uint64_t newWidth = uint64_t{newLeft} + newRight;
    if (row.left.tiles.empty() || row.right.tiles.empty() || newWidth > UINT32_MAX ||
        newHeight > UINT32_MAX || newWidth * newHeight > kMaxSheetPixels ||
        !PngCanHold(static_cast<uint32_t>(newWidth), static_cast<uint32_t>(newHeight), 3)) {
      // Only this pair is dropped. The running sizes are still unchanged, so a smaller pair later
      // may yet fit.
      ++layout.leftOff;
      continue;
    }
    row.y = static_cast<uint32_t>(height);
    layout.rows.push_back(std::move(row));
    layout.leftWidth = newLeft;
    rightWidth = newRight;
    height = newHeight;
  }
  layout.width = layout.leftWidth + rightWidth;
  layout.height = static_cast<uint32_t>(height);
  return layout;
}

// `old` serves the left images and `now` the right ones. *unreadable is set only on failure and
// points into `layout`, so it is valid no longer than that layout's rows.
bool DrawPairSheet(const PairSheetLayout& layout, ByteSource& old, ByteSource& now, Picture* sheet,
                   const PairRow** unreadable) {
  *sheet = Filled(layout.width, layout.height, kCanvas);
  for (const PairRow& row : layout.rows) {
    Picture tile;
    bool drawn = DrawSheet(row.left, old, &tile);
    if (drawn) Blit(tile, 0, row.y, sheet);
    drawn = drawn && DrawSheet(row.right, now, &tile);
    if (!drawn) {
      *unreadable = &row;
      return false;
    }
    // The right image starts at the shared column edge; where a tile is narrower or lower than its
    // cell, the canvas colour stays visible.
    Blit(tile, layout.leftWidth, row.y, sheet);
  }
  return true;
}

}  // namespace inspect
