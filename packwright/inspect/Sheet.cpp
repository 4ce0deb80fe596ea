#include "Sheet.h"

#include <algorithm>

#include "Font.h"
#include "Png.h"

namespace inspect {

namespace {
constexpr uint64_t kMargin = 8;
constexpr uint64_t kGap = 16;
constexpr int kLabelScale = 2;
constexpr uint64_t kLabelGap = 4;
// Rows wrap once they are this wide, unless one image alone is wider.
constexpr uint64_t kRowWidth = 1024;

constexpr std::array<uint8_t, 3> kBackground = {0x40, 0x40, 0x40};
constexpr std::array<uint8_t, 3> kLabelColour = {0xFF, 0xFF, 0xFF};
constexpr uint8_t kCheckerLight = 0xFF;
constexpr uint8_t kCheckerDark = 0xCC;

bool HasArea(const package::EntryHeader& h) { return h.Width != 0 && h.Height != 0; }

// An image without pixels takes only its label's room, however large its
// other side claims to be.
uint64_t TileWidth(const Entry& entry) {
  const uint64_t image = HasArea(entry.header) ? entry.header.Width : 0;
  return std::max<uint64_t>(image,
                            static_cast<uint64_t>(TextWidth(TileLabel(entry), kLabelScale)));
}

uint64_t TileHeight(const Entry& entry) {
  return LabelHeight() + (HasArea(entry.header) ? uint64_t{entry.header.Height} : 0);
}

uint8_t Over(uint8_t colour, uint8_t alpha, uint8_t under) {
  return static_cast<uint8_t>((colour * alpha + under * (255 - alpha) + 127) / 255);
}

void DrawImage(Picture& sheet, uint32_t left, uint32_t top, const Picture& image) {
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const bool light = ((x / kCheckerSquare) + (y / kCheckerSquare)) % 2 == 0;
      const uint8_t checker = light ? kCheckerLight : kCheckerDark;
      const uint8_t* in = &image.pixels[(size_t{y} * image.width + x) *
                                        static_cast<size_t>(image.channels)];
      const uint8_t alpha = image.channels == 4 ? in[3] : 0xFF;
      uint8_t* out = sheet.At(left + x, top + y);
      for (int c = 0; c < 3; ++c) out[c] = Over(in[c], alpha, checker);
    }
  }
}
}  // namespace

std::string TileLabel(const Entry& entry) {
  return "ID " + std::to_string(entry.header.ResourceId) + " " +
         std::to_string(entry.header.Width) + "x" + std::to_string(entry.header.Height);
}

uint32_t LabelHeight() { return kGlyphHeight * kLabelScale + kLabelGap; }

SheetLayout LayOutSheet(const std::vector<Entry>& images) {
  SheetLayout layout;
  uint64_t x = kMargin;
  uint64_t y = kMargin;
  uint64_t rowHeight = 0;
  uint64_t width = 0;
  uint64_t height = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    const Entry& entry = images[i];
    const uint64_t tileWidth = TileWidth(entry);
    const uint64_t tileHeight = TileHeight(entry);
    if (x > kMargin && x + tileWidth > kMargin + kRowWidth) {
      y += rowHeight + kGap;
      x = kMargin;
      rowHeight = 0;
    }
    const uint64_t newWidth = std::max(width, x + tileWidth + kMargin);
    const uint64_t newHeight = y + std::max(rowHeight, tileHeight) + kMargin;
    if (newWidth > UINT32_MAX || newHeight > UINT32_MAX ||
        newWidth * newHeight > kMaxSheetPixels ||
        !PngCanHold(static_cast<uint32_t>(newWidth), static_cast<uint32_t>(newHeight), 3)) {
      layout.leftOff = images.size() - i;
      break;
    }
    layout.tiles.push_back({entry, static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
    width = newWidth;
    height = newHeight;
    rowHeight = std::max(rowHeight, tileHeight);
    x += tileWidth + kGap;
  }
  layout.width = static_cast<uint32_t>(width);
  layout.height = static_cast<uint32_t>(height);
  return layout;
}

bool DrawSheet(const SheetLayout& layout, ByteSource& source, Picture* sheet) {
  *sheet = Picture(layout.width, layout.height, 3);
  for (size_t i = 0; i < sheet->pixels.size(); i += 3) {
    std::copy(kBackground.begin(), kBackground.end(), sheet->pixels.begin() + static_cast<std::ptrdiff_t>(i));
  }
  for (const SheetTile& tile : layout.tiles) {
    const package::EntryHeader& h = tile.entry.header;
    DrawText(*sheet, static_cast<int>(tile.x), static_cast<int>(tile.y), TileLabel(tile.entry),
             kLabelScale, kLabelColour);
    const package::PixelFormat* format = FormatOf(tile.entry);
    if (!HasArea(h) || format == nullptr) continue;
    std::vector<uint8_t> data(h.DataSize);
    if (!source.Read(h.DataOffset, data.size(), data.data())) return false;
    const Picture image = DecodePixels(*format, h.Width, h.Height, data);
    DrawImage(*sheet, tile.x, tile.y + LabelHeight(), image);
  }
  return true;
}

}  // namespace inspect
