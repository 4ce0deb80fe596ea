#include "JpegCheck.h"

#include <array>
#include <vector>

namespace {

constexpr uint8_t kMarkerByte = 0xFF;
constexpr uint8_t kStartOfImage = 0xD8;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kHuffmanTables = 0xC4;
constexpr uint8_t kQuantTables = 0xDB;
constexpr uint8_t kRestartInterval = 0xDD;
constexpr uint8_t kLineCount = 0xDC;
constexpr uint8_t kComment = 0xFE;
constexpr size_t kTables = 4;       // selectors 0 to 3
constexpr uint32_t kMaxCodes = 256;  // symbols a table can hold

bool IsRestart(uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }
bool IsApplication(uint8_t marker) { return marker >= 0xE0 && marker <= 0xEF; }
// Baseline, extended sequential and progressive Huffman frames.
bool IsDecodedFrame(uint8_t marker) { return marker == 0xC0 || marker == 0xC1 || marker == 0xC2; }
bool IsOtherFrame(uint8_t marker) {
  return marker >= 0xC3 && marker <= 0xCF && marker != kHuffmanTables && marker != 0xC8 &&
         marker != 0xCC;
}

size_t AfterStartOfImage(std::span<const uint8_t> file);

struct Component {
  uint8_t id = 0;
  uint8_t quantTable = 0;
  bool scanned = false;  // in a scan that sets every block
};

class Walk {
 public:
  Walk(std::span<const uint8_t> file, std::string* reason) : f_(file), reason_(reason) {}

  bool Run() {
    size_t at = AfterStartOfImage(f_);
    if (at == 0) return Refuse("no start-of-image marker");
    for (;;) {
      // Bytes between segments are skipped, as the decoder skips them.
      while (at < f_.size() && f_[at] != kMarkerByte) ++at;
      while (at < f_.size() && f_[at] == kMarkerByte) ++at;
      if (at >= f_.size()) return Refuse("no end-of-image marker");
      const uint8_t marker = f_[at++];
      if (marker == kEndOfImage) return Finish();
      if (IsRestart(marker) || marker == kStartOfImage || marker == 0x00) continue;
      if (f_.size() - at < 2) return Refuse("a segment runs past the end of the file");
      const size_t length = size_t{f_[at]} << 8 | f_[at + 1];
      if (length < 2 || f_.size() - at < length) {
        return Refuse("a segment runs past the end of the file");
      }
      const std::span<const uint8_t> body = f_.subspan(at + 2, length - 2);
      at += length;
      if (!Segment(marker, body)) return false;
      if (marker == kStartOfScan && !SkipEntropyData(&at)) return false;
    }
  }

 private:
  bool Refuse(const char* why) {
    *reason_ = why;
    return false;
  }

  bool Segment(uint8_t marker, std::span<const uint8_t> body) {
    if (marker == kHuffmanTables) return HuffmanTables(body);
    if (marker == kQuantTables) return QuantTables(body);
    if (marker == kRestartInterval) {
      return body.size() == 2 || Refuse("a restart interval segment of the wrong length");
    }
    if (IsDecodedFrame(marker)) return Frame(marker, body);
    if (IsOtherFrame(marker)) return Refuse("neither a baseline nor a progressive JPEG");
    if (marker == kStartOfScan) return Scan(body);
    if (marker == kLineCount || IsApplication(marker) || marker == kComment) return true;
    return Refuse("an unknown marker");
  }

  bool HuffmanTables(std::span<const uint8_t> body) {
    size_t at = 0;
    while (at < body.size()) {
      if (body.size() - at < 17) return Refuse("a Huffman table runs past its segment");
      const uint8_t kind = body[at] >> 4;
      const uint8_t slot = body[at] & 0x0F;
      if (kind > 1 || slot >= kTables) return Refuse("a Huffman table of an unknown kind");
      uint32_t codes = 0;
      for (size_t i = 1; i <= 16; ++i) codes += body[at + i];
      if (codes > kMaxCodes) return Refuse("a Huffman table of more than 256 codes");
      at += 17;
      if (body.size() - at < codes) return Refuse("a Huffman table runs past its segment");
      at += codes;
      (kind == 0 ? dcDefined_ : acDefined_)[slot] = true;
    }
    return true;
  }

  bool QuantTables(std::span<const uint8_t> body) {
    size_t at = 0;
    while (at < body.size()) {
      const uint8_t precision = body[at] >> 4;
      const uint8_t slot = body[at] & 0x0F;
      if (precision > 1 || slot >= kTables) return Refuse("a quantization table of an unknown kind");
      const size_t size = 1 + (precision == 0 ? 64 : 128);
      if (body.size() - at < size) return Refuse("a quantization table runs past its segment");
      at += size;
      quantDefined_[slot] = true;
    }
    return true;
  }

  bool Frame(uint8_t marker, std::span<const uint8_t> body) {
    if (sawFrame_) return Refuse("a second frame header");
    sawFrame_ = true;
    progressive_ = marker == 0xC2;
    if (body.size() < 6) return Refuse("a frame header of the wrong length");
    const size_t count = body[5];
    if (body.size() != 6 + 3 * count) return Refuse("a frame header of the wrong length");
    for (size_t i = 0; i < count; ++i) {
      Component component;
      component.id = body[6 + 3 * i];
      component.quantTable = body[8 + 3 * i];
      components_.push_back(component);
    }
    return true;
  }

  Component* FindComponent(uint8_t id) {
    for (Component& component : components_) {
      if (component.id == id) return &component;
    }
    return nullptr;
  }

  bool Scan(std::span<const uint8_t> body) {
    if (!sawFrame_) return Refuse("a scan before the frame header");
    if (body.empty()) return Refuse("a scan header of the wrong length");
    const size_t count = body[0];
    if (body.size() != 4 + 2 * count) return Refuse("a scan header of the wrong length");
    const uint8_t firstCoefficient = body[1 + 2 * count];
    const uint8_t approximationHigh = body[3 + 2 * count] >> 4;
    // What each block of the scan decodes with: a progressive scan takes
    // either the DC tables (a first DC scan) or the AC tables, a refining DC
    // scan neither; a sequential scan takes both.
    const bool dcFirst = firstCoefficient == 0 && approximationHigh == 0;
    const bool usesDc = progressive_ ? dcFirst : true;
    const bool usesAc = progressive_ ? firstCoefficient > 0 : true;
    for (size_t i = 0; i < count; ++i) {
      Component* component = FindComponent(body[1 + 2 * i]);
      if (component == nullptr) return Refuse("a scan of a component the frame does not have");
      const uint8_t dc = body[2 + 2 * i] >> 4;
      const uint8_t ac = body[2 + 2 * i] & 0x0F;
      if (usesDc && (dc >= kTables || !dcDefined_[dc])) {
        return Refuse("a scan uses a DC Huffman table that no DHT segment defined");
      }
      if (usesAc && (ac >= kTables || !acDefined_[ac])) {
        return Refuse("a scan uses an AC Huffman table that no DHT segment defined");
      }
      if (component->quantTable >= kTables || !quantDefined_[component->quantTable]) {
        return Refuse("a scan uses a quantization table that no DQT segment defined");
      }
      if (!progressive_ || dcFirst) component->scanned = true;
    }
    sawScan_ = true;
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
      if (next >= f_.size()) return Refuse("no end-of-image marker");
      if (f_[next] != 0x00 && !IsRestart(f_[next])) {
        *at = i;
        return true;
      }
      i = next + 1;
    }
  }

  bool Finish() {
    if (!sawScan_) return Refuse("no scan");
    for (const Component& component : components_) {
      if (!component.scanned) return Refuse("a component that no scan fills");
    }
    return true;
  }

  std::span<const uint8_t> f_;
  std::string* reason_;
  std::array<bool, kTables> dcDefined_{};
  std::array<bool, kTables> acDefined_{};
  std::array<bool, kTables> quantDefined_{};
  std::vector<Component> components_;
  bool sawFrame_ = false;
  bool sawScan_ = false;
  bool progressive_ = false;
};

// Past the start-of-image marker, which the decoder also finds after fill
// bytes; 0 when the file does not begin with it.
size_t AfterStartOfImage(std::span<const uint8_t> file) {
  size_t at = 0;
  while (at < file.size() && file[at] == kMarkerByte) ++at;
  return at > 0 && at < file.size() && file[at] == kStartOfImage ? at + 1 : 0;
}

}  // namespace

bool LooksLikeJpeg(std::span<const uint8_t> file) { return AfterStartOfImage(file) != 0; }

bool CheckJpeg(std::span<const uint8_t> file, std::string* reason) {
  return Walk(file, reason).Run();
}
