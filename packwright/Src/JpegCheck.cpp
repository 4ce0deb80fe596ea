/*
 * Walks a JPEG file from marker to marker and tells whether the decoder may have it. Walk takes
 * one segment at a time: table segments fill its tables, the frame header fixes the block layout,
 * and a scan header picks the tables for its components. The scan's coded data is then decoded
 * block by block through jpeg::DecodeScan, after which the walk goes on at the next marker. Tables
 * and frame last from scan to scan, so the order of segments matters. JpegFrameSize uses the same
 * segment search but stops at the frame header.
 */
#include "JpegCheck.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <vector>

#include "JpegScan.h"

namespace {

using jpeg::Component;
using jpeg::HuffmanTable;
using jpeg::IsRestart;
using jpeg::kLastCoefficient;
using jpeg::kLongestCode;
using jpeg::kMarkerByte;
using jpeg::kMaxCodes;
using jpeg::kTables;
using jpeg::Walked;

constexpr uint8_t kStartOfImage = 0xD8;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kHuffmanTables = 0xC4;
constexpr uint8_t kQuantTables = 0xDB;
constexpr uint8_t kRestartInterval = 0xDD;
constexpr uint8_t kLineCount = 0xDC;
constexpr uint8_t kComment = 0xFE;
constexpr uint8_t kProgressiveFrame = 0xC2;
constexpr int kDeepestBit = 13;         // successive approximation the decoder takes
constexpr uint64_t kDecoderSlack = 15;  // bytes the decoder adds to each buffer for alignment

bool IsApplication(uint8_t marker) { return marker >= 0xE0 && marker <= 0xEF; }
// The frame headers the decoder decodes: baseline, extended and progressive.
bool IsDecodedFrame(uint8_t marker) { return marker == 0xC0 || marker == 0xC1 || marker == 0xC2; }
// The marker range of the frame headers also holds three markers that are none: the Huffman
// tables, 0xC8 and 0xCC.
bool IsOtherFrame(uint8_t marker) {
  return marker >= 0xC3 && marker <= 0xCF && marker != kHuffmanTables && marker != 0xC8 &&
         marker != 0xCC;
}

// Past the start-of-image marker, which the decoder also finds after fill
// bytes; 0 when the file does not begin with it.
size_t AfterStartOfImage(std::span<const uint8_t> file) {
  size_t at = 0;
  while (at < file.size() && file[at] == kMarkerByte) ++at;
  // A start marker ends at offset 2 or later, so 0 can stand for failure. Several 0xFF bytes
  // before the 0xD8 are taken, but at least one is needed.
  return at > 0 && at < file.size() && file[at] == kStartOfImage ? at + 1 : 0;
}

struct JpegSegment {
  uint8_t marker = 0;
  std::span<const uint8_t> body;  // after the length
};

enum class Next {
  kSegment,
  kEndOfImage,
  kNoMarker,  // the file ends before another marker
  kCutShort,  // a segment runs past the end of the file
};

// The segment from `*at` on, found as the decoder finds it: bytes between
// segments are skipped, and so are markers that carry no length. `*at` moves
// past it.
Next NextSegment(std::span<const uint8_t> file, size_t* at, JpegSegment* segment) {
  size_t i = *at;
  for (;;) {
    while (i < file.size() && file[i] != kMarkerByte) ++i;
    while (i < file.size() && file[i] == kMarkerByte) ++i;
    if (i >= file.size()) return Next::kNoMarker;
    const uint8_t marker = file[i++];
    if (marker == kEndOfImage) return Next::kEndOfImage;
    // These markers have no length field, so the two bytes after them must not be read as one.
    if (IsRestart(marker) || marker == kStartOfImage || marker == 0x00) continue;
    if (file.size() - i < 2) return Next::kCutShort;
    // The length counts its own two bytes, hence at least 2: a length of 17 leaves a body of 15
    // bytes.
    const size_t length = size_t{file[i]} << 8 | file[i + 1];
    if (length < 2 || file.size() - i < length) return Next::kCutShort;
    segment->marker = marker;
    segment->body = file.subspan(i + 2, length - 2);
    *at = i + length;
    return Next::kSegment;
  }
}

// Good for one Run: the frame and the flags are not reset, so a second call would refuse the frame
// header as a second one.
class Walk {
 public:
  Walk(std::span<const uint8_t> file, std::string* reason) : f_(file), reason_(reason) {}

  Walked Run() {
    size_t at = AfterStartOfImage(f_);
    if (at == 0) return Refuse("no start-of-image marker");
    for (;;) {
      JpegSegment segment;
      switch (NextSegment(f_, &at, &segment)) {
        case Next::kNoMarker:
          return Refuse("no end-of-image marker");
        case Next::kCutShort:
          return Refuse("a segment runs past the end of the file");
        case Next::kEndOfImage:
          // Bytes after the end-of-image marker are not looked at.
          return Finish() ? Walked::kFine : Walked::kRefused;
        case Next::kSegment:
          break;
      }
      if (!Segment(segment.marker, segment.body)) return Walked::kRefused;
      if (segment.marker == kStartOfScan) {
        // Segment has just filled scan_, and `at` stands on the first byte of coded data.
        // DecodeScan moves it only when every block has decoded.
        const Walked coded = jpeg::DecodeScan(f_, &at, frame_, scan_, reason_);
        if (coded != Walked::kFine) return coded;
        // The blocks may be complete before the coded data ends, so what is left is skipped up to
        // the next marker.
        if (!SkipEntropyData(&at)) return Walked::kRefused;
      }
    }
  }

 private:
  Walked Refuse(const char* why) {
    *reason_ = why;
    return Walked::kRefused;
  }
  bool Refused(const char* why) {
    *reason_ = why;
    return false;
  }

  bool Segment(uint8_t marker, std::span<const uint8_t> body) {
    if (marker == kHuffmanTables) return HuffmanTables(body);
    if (marker == kQuantTables) return QuantTables(body);
    // May come before the frame header, as frame_ exists from the start; an interval of 0 means
    // that no restart markers are due.
    if (marker == kRestartInterval) {
      if (body.size() != 2) return Refused("a restart interval segment of the wrong length");
      frame_.restartInterval = uint32_t{body[0]} << 8 | body[1];
      return true;
    }
    if (IsDecodedFrame(marker)) return Frame(marker, body);
    if (IsOtherFrame(marker)) return Refused("neither a baseline nor a progressive JPEG");
    if (marker == kStartOfScan) return Scan(body);
    if (marker == kLineCount || IsApplication(marker) || marker == kComment) return true;
    return Refused("an unknown marker");
  }

  // One segment may hold several tables. Each is one byte of kind and slot, 16 counts of codes by
  // length, then one value per code, hence the 17 bytes asked for first.
  bool HuffmanTables(std::span<const uint8_t> body) {
    size_t at = 0;
    while (at < body.size()) {
      if (body.size() - at < 17) return Refused("a Huffman table runs past its segment");
      const uint8_t kind = body[at] >> 4;
      const uint8_t slot = body[at] & 0x0F;
      if (kind > 1 || slot >= kTables) return Refused("a Huffman table of an unknown kind");
      HuffmanTable& table = (kind == 0 ? dcTables_ : acTables_)[slot];
      uint32_t codes = 0;
      for (int length = 1; length <= kLongestCode; ++length) {
        table.counts[length] = body[at + length];
        codes += table.counts[length];
      }
      // Must come before the values are copied: 16 counts of up to 255 can add up to 4080, far
      // more than the table takes.
      if (codes > kMaxCodes) return Refused("a Huffman table of more than 256 codes");
      at += 17;
      if (body.size() - at < codes) return Refused("a Huffman table runs past its segment");
      for (uint32_t i = 0; i < codes; ++i) table.values[i] = body[at + i];
      at += codes;
      // Build gives each length its first code and fails when a length has too many; three codes
      // of length 1 fail, as one bit holds two.
      if (!table.Build()) return Refused("a Huffman table of more codes than its lengths hold");
      table.defined = true;
    }
    return true;
  }

  bool QuantTables(std::span<const uint8_t> body) {
    size_t at = 0;
    while (at < body.size()) {
      const uint8_t precision = body[at] >> 4;
      const uint8_t slot = body[at] & 0x0F;
      if (precision > 1 || slot >= kTables) {
        return Refused("a quantization table of an unknown kind");
      }
      const size_t size = 1 + (precision == 0 ? 64 : 128);
      if (body.size() - at < size) return Refused("a quantization table runs past its segment");
      // Of the 64 entries only the first, the DC one, is kept: in a sequential scan DC values are
      // multiplied by it to see that they stay within an int. A 16-bit entry has its high byte
      // first.
      frame_.dcQuantizer[slot] = precision == 0 ? body[at + 1] : (body[at + 1] << 8 | body[at + 2]);
      at += size;
      quantDefined_[slot] = true;
    }
    return true;
  }

  bool Frame(uint8_t marker, std::span<const uint8_t> body) {
    // With one frame header at most, frame_.components never grows again, so the component
    // pointers that scans keep stay good.
    if (sawFrame_) return Refused("a second frame header");
    sawFrame_ = true;
    frame_.progressive = marker == kProgressiveFrame;
    if (body.size() < 6) return Refused("a frame header of the wrong length");
    const size_t count = body[5];
    if (body.size() != 6 + 3 * count) return Refused("a frame header of the wrong length");
    const uint32_t height = uint32_t{body[1]} << 8 | body[2];
    const uint32_t width = uint32_t{body[3]} << 8 | body[4];
    // What the decoder takes; the block counts below divide by the factors.
    if (body[0] != 8 || width == 0 || height == 0 || (count != 1 && count != 3 && count != 4)) {
      return Refused("a frame header the decoder does not take");
    }
    uint32_t hMax = 1;
    uint32_t vMax = 1;
    for (size_t i = 0; i < count; ++i) {
      Component component;
      component.id = body[6 + 3 * i];
      component.h = body[7 + 3 * i] >> 4;
      component.v = body[7 + 3 * i] & 0x0F;
      component.quantTable = body[8 + 3 * i];
      if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4) {
        return Refused("a frame header the decoder does not take");
      }
      hMax = std::max(hMax, component.h);
      vMax = std::max(vMax, component.v);
      frame_.components.push_back(std::move(component));
    }
    // An MCU covers 8 * hMax by 8 * vMax pixels, and a partly covered one counts whole: a width of
    // 100 with hMax 2 gives 115 / 16 = 7.
    frame_.mcusWide = (width + 8 * hMax - 1) / (8 * hMax);
    frame_.mcusHigh = (height + 8 * vMax - 1) / (8 * vMax);
    for (Component& component : frame_.components) {
      if (hMax % component.h != 0 || vMax % component.v != 0) {
        return Refused("a frame header the decoder does not take");
      }
      const uint32_t pixelsWide = (width * component.h + hMax - 1) / hMax;
      const uint32_t pixelsHigh = (height * component.v + vMax - 1) / vMax;
      // A scan of one component walks just these blocks, an interleaved scan the padded MCUs. For
      // a width of 100 and hMax 2, a component with h 2 has (100 + 7) / 8 = 13 blocks in a row,
      // while coefficientsWide is 7 * 2 = 14, a row stride that fits both.
      component.blocksWide = (pixelsWide + 7) / 8;
      component.blocksHigh = (pixelsHigh + 7) / 8;
      component.coefficientsWide = frame_.mcusWide * component.h;
      // The decoder's own buffers for the component: its samples in whole
      // MCUs, and two bytes each for a progressive frame's coefficients. It
      // refuses a frame whose buffers outgrow an int; so does the walk, before
      // it allocates for the frame's blocks.
      const uint64_t samples =
          uint64_t{component.coefficientsWide} * 8 * frame_.mcusHigh * component.v * 8;
      // 32768 x 32768 samples are 2^30 and pass in a sequential frame, but doubled for a
      // progressive one they exceed INT_MAX.
      if (samples * (frame_.progressive ? 2 : 1) + kDecoderSlack > INT_MAX) {
        return Refused("a frame too large for the decoder");
      }
    }
    return true;
  }

  // Gives the first component with the id; a later one with the same id is never found, and so
  // never marked as scanned.
  Component* FindComponent(uint8_t id) {
    for (Component& component : frame_.components) {
      if (component.id == id) return &component;
    }
    return nullptr;
  }

  bool Scan(std::span<const uint8_t> body) {
    if (!sawFrame_) return Refused("a scan before the frame header");
    if (body.empty()) return Refused("a scan header of the wrong length");
    const size_t count = body[0];
    // One byte for the count, two for each component and three for the parameters: 10 bytes for
    // three components.
    if (count < 1 || count > frame_.components.size() || body.size() != 4 + 2 * count) {
      return Refused("a scan header of the wrong length");
    }
    scan_ = {};
    scan_.firstCoefficient = body[1 + 2 * count];
    scan_.lastCoefficient = body[2 + 2 * count];
    scan_.approximationHigh = body[3 + 2 * count] >> 4;
    scan_.approximationLow = body[3 + 2 * count] & 0x0F;
    if (!ScanParameters(count)) return false;
    // What each block of the scan decodes with: a progressive scan takes
    // either the DC tables (a first DC scan) or the AC tables, a refining DC
    // scan neither; a sequential scan takes both.
    const bool dcFirst = scan_.firstCoefficient == 0 && scan_.approximationHigh == 0;
    const bool usesDc = frame_.progressive ? dcFirst : true;
    const bool usesAc = frame_.progressive ? scan_.firstCoefficient > 0 : true;
    for (size_t i = 0; i < count; ++i) {
      Component* component = FindComponent(body[1 + 2 * i]);
      if (component == nullptr) return Refused("a scan of a component the frame does not have");
      const uint8_t dc = body[2 + 2 * i] >> 4;
      const uint8_t ac = body[2 + 2 * i] & 0x0F;
      if (usesDc && (dc >= kTables || !dcTables_[dc].defined)) {
        return Refused("a scan uses a DC Huffman table that no DHT segment defined");
      }
      if (usesAc && (ac >= kTables || !acTables_[ac].defined)) {
        return Refused("a scan uses an AC Huffman table that no DHT segment defined");
      }
      if (component->quantTable >= kTables || !quantDefined_[component->quantTable]) {
        return Refused("a scan uses a quantization table that no DQT segment defined");
      }
      // In a progressive frame only a first DC scan counts, since it is what starts a component's
      // blocks; AC and refining scans alone leave the component unfilled.
      if (!frame_.progressive || dcFirst) component->scanned = true;
      // A null pointer stands for a table this scan does not decode with.
      scan_.parts.push_back(
          {component, usesDc ? &dcTables_[dc] : nullptr, usesAc ? &acTables_[ac] : nullptr});
    }
    sawScan_ = true;
    return true;
  }

  // The spectral selection and successive approximation the decoder takes.
  bool ScanParameters(size_t count) {
    const jpeg::Scan& s = scan_;
    if (!frame_.progressive) {
      if (s.firstCoefficient != 0 || s.approximationHigh != 0 || s.approximationLow != 0) {
        return Refused("a sequential scan with progressive parameters");
      }
      // Whatever the header said, a sequential scan runs to the last coefficient.
      scan_.lastCoefficient = kLastCoefficient;
      return true;
    }
    const bool valid = s.firstCoefficient <= s.lastCoefficient &&
                       s.lastCoefficient <= kLastCoefficient &&
                       s.approximationHigh <= kDeepestBit && s.approximationLow <= kDeepestBit;
    // DC and AC coefficients never share a scan, and AC scans have one component.
    const bool dc = s.firstCoefficient == 0;
    if (!valid || (dc && s.lastCoefficient != 0) || (!dc && count != 1)) {
      return Refused("a progressive scan the decoder does not take");
    }
    return true;
  }

  // Moves `at` to the marker that ends the scan's coded data: stuffed zero
  // bytes and restart markers belong to the data.
  bool SkipEntropyData(size_t* at) {
    size_t i = *at;
    for (;;) {
      while (i < f_.size() && f_[i] != kMarkerByte) ++i;
      size_t next = i;
      while (next < f_.size() && f_[next] == kMarkerByte) ++next;
      if (next >= f_.size()) return Refused("no end-of-image marker");
      // `at` is left on the 0xFF itself, not behind it, because NextSegment looks for that byte
      // first.
      if (f_[next] != 0x00 && !IsRestart(f_[next])) {
        *at = i;
        return true;
      }
      i = next + 1;
    }
  }

  bool Finish() {
    if (!sawScan_) return Refused("no scan");
    for (const Component& component : frame_.components) {
      if (!component.scanned) return Refused("a component that no scan fills");
    }
    return true;
  }

  std::span<const uint8_t> f_;
  std::string* reason_;
  // Later segments may redefine a slot; each scan decodes with the tables as they stand when it
  // begins.
  std::array<HuffmanTable, kTables> dcTables_{};
  std::array<HuffmanTable, kTables> acTables_{};
  std::array<bool, kTables> quantDefined_{};
  // Unlike scan_, which each scan header replaces, the frame lasts for the whole walk and collects
  // what DecodeScan leaves in its components.
  jpeg::Frame frame_;
  jpeg::Scan scan_;
  bool sawFrame_ = false;
  bool sawScan_ = false;
};

}  // namespace

bool LooksLikeJpeg(std::span<const uint8_t> file) { return AfterStartOfImage(file) != 0; }

JpegCheck CheckJpeg(std::span<const uint8_t> file, std::string* reason) {
  switch (Walk(file, reason).Run()) {
    case Walked::kFine:
      return JpegCheck::kDecodable;
    case Walked::kOutOfMemory:
      return JpegCheck::kOutOfMemory;
    case Walked::kRefused:
      break;
  }
  return JpegCheck::kRefused;
}

// Frames of the kinds CheckJpeg refuses give their size too, and the rest of the header goes
// unchecked, so a width or height of 0 is possible.
bool JpegFrameSize(std::span<const uint8_t> file, uint32_t* width, uint32_t* height) {
  size_t at = AfterStartOfImage(file);
  if (at == 0) return false;
  JpegSegment segment;
  while (NextSegment(file, &at, &segment) == Next::kSegment) {
    if (segment.marker == kStartOfScan) return false;
    if (IsDecodedFrame(segment.marker) || IsOtherFrame(segment.marker)) {
      if (segment.body.size() < 5) return false;
      *height = uint32_t{segment.body[1]} << 8 | segment.body[2];
      *width = uint32_t{segment.body[3]} << 8 | segment.body[4];
      return true;
    }
  }
  return false;
}
