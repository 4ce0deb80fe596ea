#include "JpegCheck.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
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
constexpr uint8_t kProgressiveFrame = 0xC2;
constexpr size_t kTables = 4;        // selectors 0 to 3
constexpr uint32_t kMaxCodes = 256;  // symbols a table can hold
constexpr int kLongestCode = 16;
constexpr int kLastCoefficient = 63;
constexpr int kDeepestBit = 13;  // successive approximation the decoder takes
constexpr uint8_t kZeroRun = 0xF0;
constexpr uint64_t kDecoderSlack = 15;  // bytes the decoder adds to each buffer for alignment

bool IsRestart(uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }
bool IsApplication(uint8_t marker) { return marker >= 0xE0 && marker <= 0xEF; }
// Baseline, extended sequential and progressive Huffman frames.
bool IsDecodedFrame(uint8_t marker) { return marker == 0xC0 || marker == 0xC1 || marker == 0xC2; }
bool IsOtherFrame(uint8_t marker) {
  return marker >= 0xC3 && marker <= 0xCF && marker != kHuffmanTables && marker != 0xC8 &&
         marker != 0xCC;
}

size_t AfterStartOfImage(std::span<const uint8_t> file);

// A Huffman table as a DHT segment defines it, with the canonical codes of
// each length.
struct HuffmanTable {
  bool defined = false;
  std::array<uint8_t, kLongestCode + 1> counts{};  // codes of each length, from 1
  std::array<int32_t, kLongestCode + 1> firstCode{};
  std::array<int32_t, kLongestCode + 1> firstValue{};
  std::array<uint8_t, kMaxCodes> values{};

  // False when the lengths ask for more codes than there are.
  bool Build() {
    int32_t code = 0;
    int32_t value = 0;
    for (int length = 1; length <= kLongestCode; ++length) {
      firstCode[length] = code;
      firstValue[length] = value;
      code += counts[length];
      value += counts[length];
      if (code > (int32_t{1} << length)) return false;
      code <<= 1;
    }
    return true;
  }
};

struct Component {
  uint8_t id = 0;
  uint8_t quantTable = 0;
  uint32_t h = 1;  // sampling factors
  uint32_t v = 1;
  uint32_t blocksWide = 0;  // blocks of its own pixels, as a one-component scan goes
  uint32_t blocksHigh = 0;
  uint32_t coefficientsWide = 0;  // blocks of whole MCUs, where the decoder keeps them
  // Progressive frames: for every block, which coefficients (in scan order)
  // are not zero so far; refining scans read bits for those only.
  std::unique_ptr<uint64_t[], decltype(&std::free)> nonZero{nullptr, &std::free};
  int64_t dcPredictor = 0;  // the last DC value, which the next block's difference is to
  bool scanned = false;     // in a scan that sets every block
};

// The coded data of one scan as the decoder reads it: bytes with the 0xFF of
// a stuffed 0xFF 0x00 pair, up to the next marker.
class BitReader {
 public:
  BitReader(std::span<const uint8_t> file, size_t at) : f_(file), at_(at) {}

  // False when the data runs into a marker or the end of the file.
  bool Bit(uint32_t* bit) {
    if (bits_ == 0) {
      if (at_ >= f_.size() || f_[at_] != kMarkerByte) {
        if (at_ >= f_.size()) return false;
        byte_ = f_[at_++];
      } else if (at_ + 1 < f_.size() && f_[at_ + 1] == 0x00) {
        byte_ = kMarkerByte;
        at_ += 2;
      } else {
        return false;
      }
      bits_ = 8;
    }
    --bits_;
    *bit = (byte_ >> bits_) & 1;
    return true;
  }

  bool Bits(int count, uint32_t* value) {
    *value = 0;
    for (int i = 0; i < count; ++i) {
      uint32_t bit = 0;
      if (!Bit(&bit)) return false;
      *value = *value << 1 | bit;
    }
    return true;
  }

  // Past a restart marker that must follow the bits read so far.
  bool Restart() {
    bits_ = 0;
    if (at_ >= f_.size() || f_[at_] != kMarkerByte) return false;
    while (at_ < f_.size() && f_[at_] == kMarkerByte) ++at_;
    if (at_ >= f_.size() || !IsRestart(f_[at_])) return false;
    ++at_;
    return true;
  }

  // The first byte not read.
  size_t Position() const { return at_; }

 private:
  std::span<const uint8_t> f_;
  size_t at_;
  uint8_t byte_ = 0;
  int bits_ = 0;
};

// A value of `size` bits as the coded data gives it: the lower half of the
// range stands for negative numbers.
int32_t Extend(uint32_t bits, int size) {
  return bits < (uint32_t{1} << (size - 1)) ? static_cast<int32_t>(bits) - (1 << size) + 1
                                            : static_cast<int32_t>(bits);
}

enum class Walked { kFine, kRefused, kOutOfMemory };

class Walk {
 public:
  Walk(std::span<const uint8_t> file, std::string* reason) : f_(file), reason_(reason) {}

  Walked Run() {
    size_t at = AfterStartOfImage(f_);
    if (at == 0) return Refuse("no start-of-image marker");
    for (;;) {
      // Bytes between segments are skipped, as the decoder skips them.
      while (at < f_.size() && f_[at] != kMarkerByte) ++at;
      while (at < f_.size() && f_[at] == kMarkerByte) ++at;
      if (at >= f_.size()) return Refuse("no end-of-image marker");
      const uint8_t marker = f_[at++];
      if (marker == kEndOfImage) return Finish() ? Walked::kFine : Walked::kRefused;
      if (IsRestart(marker) || marker == kStartOfImage || marker == 0x00) continue;
      if (f_.size() - at < 2) return Refuse("a segment runs past the end of the file");
      const size_t length = size_t{f_[at]} << 8 | f_[at + 1];
      if (length < 2 || f_.size() - at < length) {
        return Refuse("a segment runs past the end of the file");
      }
      const std::span<const uint8_t> body = f_.subspan(at + 2, length - 2);
      at += length;
      if (!Segment(marker, body)) return Walked::kRefused;
      if (marker == kStartOfScan) {
        const Walked coded = CodedData(&at);
        if (coded != Walked::kFine) return coded;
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
    if (marker == kRestartInterval) {
      if (body.size() != 2) return Refused("a restart interval segment of the wrong length");
      restartInterval_ = uint32_t{body[0]} << 8 | body[1];
      return true;
    }
    if (IsDecodedFrame(marker)) return Frame(marker, body);
    if (IsOtherFrame(marker)) return Refused("neither a baseline nor a progressive JPEG");
    if (marker == kStartOfScan) return Scan(body);
    if (marker == kLineCount || IsApplication(marker) || marker == kComment) return true;
    return Refused("an unknown marker");
  }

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
      if (codes > kMaxCodes) return Refused("a Huffman table of more than 256 codes");
      at += 17;
      if (body.size() - at < codes) return Refused("a Huffman table runs past its segment");
      for (uint32_t i = 0; i < codes; ++i) table.values[i] = body[at + i];
      at += codes;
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
      dcQuantizer_[slot] = precision == 0 ? body[at + 1] : (body[at + 1] << 8 | body[at + 2]);
      at += size;
      quantDefined_[slot] = true;
    }
    return true;
  }

  bool Frame(uint8_t marker, std::span<const uint8_t> body) {
    if (sawFrame_) return Refused("a second frame header");
    sawFrame_ = true;
    progressive_ = marker == kProgressiveFrame;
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
      components_.push_back(std::move(component));
    }
    mcusWide_ = (width + 8 * hMax - 1) / (8 * hMax);
    mcusHigh_ = (height + 8 * vMax - 1) / (8 * vMax);
    for (Component& component : components_) {
      if (hMax % component.h != 0 || vMax % component.v != 0) {
        return Refused("a frame header the decoder does not take");
      }
      const uint32_t pixelsWide = (width * component.h + hMax - 1) / hMax;
      const uint32_t pixelsHigh = (height * component.v + vMax - 1) / vMax;
      component.blocksWide = (pixelsWide + 7) / 8;
      component.blocksHigh = (pixelsHigh + 7) / 8;
      component.coefficientsWide = mcusWide_ * component.h;
      // The decoder's own buffers for the component: its samples in whole
      // MCUs, and two bytes each for a progressive frame's coefficients. It
      // refuses a frame whose buffers outgrow an int; so does the walk, before
      // it allocates for the frame's blocks.
      const uint64_t samples =
          uint64_t{component.coefficientsWide} * 8 * mcusHigh_ * component.v * 8;
      if (samples * (progressive_ ? 2 : 1) + kDecoderSlack > INT_MAX) {
        return Refused("a frame too large for the decoder");
      }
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
    if (!sawFrame_) return Refused("a scan before the frame header");
    if (body.empty()) return Refused("a scan header of the wrong length");
    const size_t count = body[0];
    if (count < 1 || count > components_.size() || body.size() != 4 + 2 * count) {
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
    const bool usesDc = progressive_ ? dcFirst : true;
    const bool usesAc = progressive_ ? scan_.firstCoefficient > 0 : true;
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
      if (!progressive_ || dcFirst) component->scanned = true;
      scan_.parts.push_back(
          {component, usesDc ? &dcTables_[dc] : nullptr, usesAc ? &acTables_[ac] : nullptr});
    }
    sawScan_ = true;
    return true;
  }

  // The spectral selection and successive approximation the decoder takes.
  bool ScanParameters(size_t count) {
    const ScanState& s = scan_;
    if (!progressive_) {
      if (s.firstCoefficient != 0 || s.approximationHigh != 0 || s.approximationLow != 0) {
        return Refused("a sequential scan with progressive parameters");
      }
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

  // Decodes the Huffman codes of every block of the scan just read, as the
  // decoder will, so that it never runs out of coded data: a scan cut short
  // or holding a code no table has does not decode. `at` moves past them.
  Walked CodedData(size_t* at) {
    if (progressive_) {
      for (const ScanPart& part : scan_.parts) {
        Component& c = *part.component;
        if (c.nonZero) continue;
        const size_t blocks = size_t{c.coefficientsWide} * mcusHigh_ * c.v;
        c.nonZero.reset(static_cast<uint64_t*>(std::calloc(blocks, sizeof(uint64_t))));
        if (!c.nonZero) {
          *reason_ = "out of memory";
          return Walked::kOutOfMemory;
        }
      }
    }
    BitReader reader(f_, *at);
    uint32_t todo = restartInterval_ == 0 ? UINT32_MAX : restartInterval_;
    StartInterval();
    // Counts down the restart interval after each unit of the scan; true when
    // the scan goes on.
    auto nextUnit = [&](bool last) {
      if (--todo > 0 || last) return true;
      if (!reader.Restart()) return Refused("a restart marker is missing");
      todo = restartInterval_;
      StartInterval();
      return true;
    };
    if (scan_.parts.size() == 1) {
      // One component: its own blocks in rows, each a unit.
      const ScanPart& part = scan_.parts.front();
      const Component& c = *part.component;
      for (uint32_t y = 0; y < c.blocksHigh; ++y) {
        for (uint32_t x = 0; x < c.blocksWide; ++x) {
          if (!Block(part, x, y, &reader)) return Walked::kRefused;
          const bool last = y + 1 == c.blocksHigh && x + 1 == c.blocksWide;
          if (!nextUnit(last)) return Walked::kRefused;
        }
      }
    } else {
      // Interleaved: every MCU holds h x v blocks of each component in turn.
      for (uint32_t my = 0; my < mcusHigh_; ++my) {
        for (uint32_t mx = 0; mx < mcusWide_; ++mx) {
          for (const ScanPart& part : scan_.parts) {
            const Component& c = *part.component;
            for (uint32_t y = 0; y < c.v; ++y) {
              for (uint32_t x = 0; x < c.h; ++x) {
                if (!Block(part, mx * c.h + x, my * c.v + y, &reader)) return Walked::kRefused;
              }
            }
          }
          if (!nextUnit(my + 1 == mcusHigh_ && mx + 1 == mcusWide_)) return Walked::kRefused;
        }
      }
    }
    *at = reader.Position();
    return Walked::kFine;
  }

  // Each scan and each restart interval starts its DC values and end-of-band
  // run afresh.
  void StartInterval() {
    eobRun_ = 0;
    for (Component& component : components_) component.dcPredictor = 0;
  }

  struct ScanPart {
    Component* component;
    const HuffmanTable* dc;
    const HuffmanTable* ac;
  };

  bool Decode(const HuffmanTable& table, BitReader* reader, uint32_t* symbol) {
    int32_t code = 0;
    for (int length = 1; length <= kLongestCode; ++length) {
      uint32_t bit = 0;
      if (!reader->Bit(&bit)) return Refused("its coded data is cut short");
      code = code << 1 | static_cast<int32_t>(bit);
      const int32_t index = code - table.firstCode[length];
      if (index < table.counts[length]) {
        *symbol = table.values[static_cast<size_t>(table.firstValue[length] + index)];
        return true;
      }
    }
    return Refused("its coded data holds a code no Huffman table has");
  }

  bool Bits(int count, BitReader* reader, uint32_t* value) {
    return reader->Bits(count, value) || Refused("its coded data is cut short");
  }

  // The DC value of a block: the last one plus the difference coded. The
  // decoder holds it, and the value times `scale`, in an int.
  bool DcValue(const HuffmanTable& table, BitReader* reader, Component* component, int64_t scale) {
    uint32_t size = 0;
    if (!Decode(table, reader, &size)) return false;
    if (size > 15) return Refused("its coded data holds a DC difference of more than 15 bits");
    uint32_t bits = 0;
    if (!Bits(static_cast<int>(size), reader, &bits)) return false;
    const int64_t dc =
        component->dcPredictor + (size == 0 ? 0 : Extend(bits, static_cast<int>(size)));
    if (dc < INT32_MIN || dc > INT32_MAX || dc * scale < INT32_MIN || dc * scale > INT32_MAX) {
      return Refused("its DC values grow past what the decoder holds");
    }
    component->dcPredictor = dc;
    return true;
  }

  bool Block(const ScanPart& part, uint32_t x, uint32_t y, BitReader* reader) {
    if (!progressive_) {
      return DcValue(*part.dc, reader, part.component, dcQuantizer_[part.component->quantTable]) &&
             AcCodes(*part.ac, reader);
    }
    Component& c = *part.component;
    uint64_t& nonZero = c.nonZero[size_t{y} * c.coefficientsWide + x];
    if (scan_.firstCoefficient == 0) {
      if (scan_.approximationHigh != 0) {
        uint32_t bit = 0;
        return Bits(1, reader, &bit);
      }
      nonZero = 0;  // a first DC scan clears the whole block
      return DcValue(*part.dc, reader, &c, int64_t{1} << scan_.approximationLow);
    }
    return scan_.approximationHigh == 0 ? FirstAcBlock(*part.ac, reader, &nonZero)
                                        : RefiningAcBlock(*part.ac, reader, &nonZero);
  }

  // The AC coefficients of a block of a sequential scan.
  bool AcCodes(const HuffmanTable& table, BitReader* reader) {
    int k = 1;
    do {
      uint32_t rs = 0;
      if (!Decode(table, reader, &rs)) return false;
      const int size = static_cast<int>(rs & 15);
      const int run = static_cast<int>(rs >> 4);
      if (size == 0) {
        if (rs != kZeroRun) break;  // end of block
        k += 16;
      } else {
        k += run + 1;
        uint32_t bits = 0;
        if (!Bits(size, reader, &bits)) return false;
      }
    } while (k <= kLastCoefficient);
    return true;
  }

  bool EndOfBandRun(int run, BitReader* reader) {
    uint32_t extra = 0;
    if (!Bits(run, reader, &extra)) return false;
    eobRun_ = (uint32_t{1} << run) + extra - 1;
    return true;
  }

  bool FirstAcBlock(const HuffmanTable& table, BitReader* reader, uint64_t* nonZero) {
    if (eobRun_ > 0) {
      --eobRun_;
      return true;
    }
    int k = scan_.firstCoefficient;
    do {
      uint32_t rs = 0;
      if (!Decode(table, reader, &rs)) return false;
      const int size = static_cast<int>(rs & 15);
      const int run = static_cast<int>(rs >> 4);
      if (size == 0) {
        if (run < 15) return EndOfBandRun(run, reader);
        k += 16;
      } else {
        k += run;
        // The decoder stores a coefficient past the last at the last.
        const int at = std::min(k, kLastCoefficient);
        ++k;
        uint32_t bits = 0;
        if (!Bits(size, reader, &bits)) return false;
        const int16_t value =
            static_cast<int16_t>(Extend(bits, size) * (int32_t{1} << scan_.approximationLow));
        const uint64_t mask = uint64_t{1} << at;
        *nonZero = value != 0 ? *nonZero | mask : *nonZero & ~mask;
      }
    } while (k <= scan_.lastCoefficient);
    return true;
  }

  // A refining scan reads one more bit of every coefficient already set, and
  // places new ones among those still zero.
  bool RefiningAcBlock(const HuffmanTable& table, BitReader* reader, uint64_t* nonZero) {
    uint32_t bit = 0;
    auto isSet = [nonZero](int k) { return (*nonZero >> k & 1) != 0; };
    if (eobRun_ > 0) {
      --eobRun_;
      for (int k = scan_.firstCoefficient; k <= scan_.lastCoefficient; ++k) {
        if (isSet(k) && !Bits(1, reader, &bit)) return false;
      }
      return true;
    }
    int k = scan_.firstCoefficient;
    do {
      uint32_t rs = 0;
      if (!Decode(table, reader, &rs)) return false;
      const int size = static_cast<int>(rs & 15);
      int run = static_cast<int>(rs >> 4);
      if (size == 0) {
        if (run < 15) {
          if (!EndOfBandRun(run, reader)) return false;
          run = 64;  // the rest of the band
        }
      } else {
        if (size != 1) return Refused("its coded data holds a refinement of more than one bit");
        if (!Bits(1, reader, &bit)) return false;  // the sign
      }
      while (k <= scan_.lastCoefficient) {
        const int at = k++;
        if (isSet(at)) {
          if (!Bits(1, reader, &bit)) return false;
        } else {
          if (run == 0) {
            if (size != 0) *nonZero |= uint64_t{1} << at;
            break;
          }
          --run;
        }
      }
    } while (k <= scan_.lastCoefficient);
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
      if (f_[next] != 0x00 && !IsRestart(f_[next])) {
        *at = i;
        return true;
      }
      i = next + 1;
    }
  }

  bool Finish() {
    if (!sawScan_) return Refused("no scan");
    for (const Component& component : components_) {
      if (!component.scanned) return Refused("a component that no scan fills");
    }
    return true;
  }

  struct ScanState {
    int firstCoefficient = 0;
    int lastCoefficient = 0;
    int approximationHigh = 0;
    int approximationLow = 0;
    std::vector<ScanPart> parts;
  };

  std::span<const uint8_t> f_;
  std::string* reason_;
  std::array<HuffmanTable, kTables> dcTables_{};
  std::array<HuffmanTable, kTables> acTables_{};
  std::array<bool, kTables> quantDefined_{};
  std::array<int64_t, kTables> dcQuantizer_{};  // the first value of each table
  std::vector<Component> components_;
  uint32_t mcusWide_ = 0;
  uint32_t mcusHigh_ = 0;
  uint32_t restartInterval_ = 0;
  uint32_t eobRun_ = 0;
  ScanState scan_;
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

bool JpegFrameSize(std::span<const uint8_t> file, uint32_t* width, uint32_t* height) {
  size_t at = AfterStartOfImage(file);
  if (at == 0) return false;
  for (;;) {
    // Segments are found as the walk finds them, stray bytes skipped.
    while (at < file.size() && file[at] != kMarkerByte) ++at;
    while (at < file.size() && file[at] == kMarkerByte) ++at;
    if (at >= file.size()) return false;
    const uint8_t marker = file[at++];
    if (marker == kStartOfScan || marker == kEndOfImage) return false;
    if (IsRestart(marker) || marker == kStartOfImage || marker == 0x00) continue;
    if (file.size() - at < 2) return false;
    const size_t length = size_t{file[at]} << 8 | file[at + 1];
    if (length < 2 || file.size() - at < length) return false;
    if (IsDecodedFrame(marker) || IsOtherFrame(marker)) {
      if (length < 7) return false;
      *height = uint32_t{file[at + 3]} << 8 | file[at + 4];
      *width = uint32_t{file[at + 5]} << 8 | file[at + 6];
      return true;
    }
    at += length;
  }
}
