#include "JpegScan.h"

#include <algorithm>
#include <climits>

namespace jpeg {

namespace {

// With size 0, the code of 16 zeros; smaller runs end the block or band.
constexpr int kZeroRun = 15;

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

class ScanDecoder {
 public:
  ScanDecoder(std::span<const uint8_t> file, size_t at, Frame& frame, const Scan& scan,
              std::string* reason)
      : reader_(file, at), frame_(frame), scan_(scan), reason_(reason) {}

  Walked Run(size_t* at) {
    if (frame_.progressive && !AllocateProgressive()) {
      *reason_ = "out of memory";
      return Walked::kOutOfMemory;
    }
    todo_ = frame_.restartInterval == 0 ? UINT32_MAX : frame_.restartInterval;
    StartInterval();
    const bool decoded = scan_.parts.size() == 1 ? OneComponent() : Interleaved();
    if (!decoded) return Walked::kRefused;
    *at = reader_.Position();
    return Walked::kFine;
  }

 private:
  bool Refused(const char* why) {
    *reason_ = why;
    return false;
  }

  // The flags of every block of the scanned components, made at their first
  // scan.
  bool AllocateProgressive() {
    for (const ScanPart& part : scan_.parts) {
      Component& c = *part.component;
      if (c.nonZero) continue;
      const size_t blocks = size_t{c.coefficientsWide} * frame_.mcusHigh * c.v;
      c.nonZero.reset(static_cast<uint64_t*>(std::calloc(blocks, sizeof(uint64_t))));
      if (!c.nonZero) return false;
    }
    return true;
  }

  // One component: its own blocks in rows, each a unit.
  bool OneComponent() {
    const ScanPart& part = scan_.parts.front();
    const Component& c = *part.component;
    for (uint32_t y = 0; y < c.blocksHigh; ++y) {
      for (uint32_t x = 0; x < c.blocksWide; ++x) {
        if (!Block(part, x, y)) return false;
        if (!NextUnit(y + 1 == c.blocksHigh && x + 1 == c.blocksWide)) return false;
      }
    }
    return true;
  }

  // Interleaved: every MCU holds h x v blocks of each component in turn.
  bool Interleaved() {
    for (uint32_t my = 0; my < frame_.mcusHigh; ++my) {
      for (uint32_t mx = 0; mx < frame_.mcusWide; ++mx) {
        for (const ScanPart& part : scan_.parts) {
          const Component& c = *part.component;
          for (uint32_t y = 0; y < c.v; ++y) {
            for (uint32_t x = 0; x < c.h; ++x) {
              if (!Block(part, mx * c.h + x, my * c.v + y)) return false;
            }
          }
        }
        if (!NextUnit(my + 1 == frame_.mcusHigh && mx + 1 == frame_.mcusWide)) return false;
      }
    }
    return true;
  }

  // Counts down the restart interval after each unit of the scan; false when
  // a restart marker that is due is missing.
  bool NextUnit(bool last) {
    if (--todo_ > 0 || last) return true;
    if (!reader_.Restart()) return Refused("a restart marker is missing");
    todo_ = frame_.restartInterval;
    StartInterval();
    return true;
  }

  // Each scan and each restart interval starts its DC values and end-of-band
  // run afresh.
  void StartInterval() {
    eobRun_ = 0;
    for (Component& component : frame_.components) component.dcPredictor = 0;
  }

  bool Decode(const HuffmanTable& table, uint32_t* symbol) {
    int32_t code = 0;
    for (int length = 1; length <= kLongestCode; ++length) {
      uint32_t bit = 0;
      if (!reader_.Bit(&bit)) return Refused("its coded data is cut short");
      code = code << 1 | static_cast<int32_t>(bit);
      const int32_t index = code - table.firstCode[length];
      if (index < table.counts[length]) {
        *symbol = table.values[static_cast<size_t>(table.firstValue[length] + index)];
        return true;
      }
    }
    return Refused("its coded data holds a code no Huffman table has");
  }

  bool Bits(int count, uint32_t* value) {
    return reader_.Bits(count, value) || Refused("its coded data is cut short");
  }

  // One AC code: the zeros before a coefficient, and the coefficient's size
  // in bits (0 for the end-of-block and zero-run codes).
  bool RunAndSize(const HuffmanTable& table, int* run, int* size) {
    uint32_t code = 0;
    if (!Decode(table, &code)) return false;
    *run = static_cast<int>(code >> 4);
    *size = static_cast<int>(code & 15);
    return true;
  }

  // The DC value of a block: the last one plus the difference coded. The
  // decoder holds it, and the value times `scale`, in an int.
  bool DcValue(const HuffmanTable& table, Component* component, int64_t scale) {
    uint32_t size = 0;
    if (!Decode(table, &size)) return false;
    if (size > 15) return Refused("its coded data holds a DC difference of more than 15 bits");
    uint32_t bits = 0;
    if (!Bits(static_cast<int>(size), &bits)) return false;
    const int64_t dc =
        component->dcPredictor + (size == 0 ? 0 : Extend(bits, static_cast<int>(size)));
    if (dc < INT32_MIN || dc > INT32_MAX || dc * scale < INT32_MIN || dc * scale > INT32_MAX) {
      return Refused("its DC values grow past what the decoder holds");
    }
    component->dcPredictor = dc;
    return true;
  }

  bool Block(const ScanPart& part, uint32_t x, uint32_t y) {
    if (!frame_.progressive) {
      return DcValue(*part.dc, part.component, frame_.dcQuantizer[part.component->quantTable]) &&
             AcCodes(*part.ac);
    }
    Component& c = *part.component;
    uint64_t& nonZero = c.nonZero[size_t{y} * c.coefficientsWide + x];
    if (scan_.firstCoefficient == 0) {
      if (scan_.approximationHigh != 0) {
        uint32_t bit = 0;
        return Bits(1, &bit);
      }
      nonZero = 0;  // a first DC scan clears the whole block
      return DcValue(*part.dc, &c, int64_t{1} << scan_.approximationLow);
    }
    return scan_.approximationHigh == 0 ? FirstAcBlock(*part.ac, &nonZero)
                                        : RefiningAcBlock(*part.ac, &nonZero);
  }

  // The AC coefficients of a block of a sequential scan.
  bool AcCodes(const HuffmanTable& table) {
    int k = 1;
    do {
      int run = 0, size = 0;
      if (!RunAndSize(table, &run, &size)) return false;
      if (size == 0) {
        if (run != kZeroRun) break;  // end of block
        k += 16;
      } else {
        k += run + 1;
        uint32_t bits = 0;
        if (!Bits(size, &bits)) return false;
      }
    } while (k <= kLastCoefficient);
    return true;
  }

  bool EndOfBandRun(int run) {
    uint32_t extra = 0;
    if (!Bits(run, &extra)) return false;
    eobRun_ = (uint32_t{1} << run) + extra - 1;
    return true;
  }

  bool FirstAcBlock(const HuffmanTable& table, uint64_t* nonZero) {
    if (eobRun_ > 0) {
      --eobRun_;
      return true;
    }
    int k = scan_.firstCoefficient;
    do {
      int run = 0, size = 0;
      if (!RunAndSize(table, &run, &size)) return false;
      if (size == 0) {
        if (run < kZeroRun) return EndOfBandRun(run);
        k += 16;
      } else {
        k += run;
        // The decoder stores a coefficient past the last at the last.
        const int at = std::min(k, kLastCoefficient);
        ++k;
        uint32_t bits = 0;
        if (!Bits(size, &bits)) return false;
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
  bool RefiningAcBlock(const HuffmanTable& table, uint64_t* nonZero) {
    uint32_t bit = 0;
    auto isSet = [nonZero](int k) { return (*nonZero >> k & 1) != 0; };
    if (eobRun_ > 0) {
      --eobRun_;
      for (int k = scan_.firstCoefficient; k <= scan_.lastCoefficient; ++k) {
        if (isSet(k) && !Bits(1, &bit)) return false;
      }
      return true;
    }
    int k = scan_.firstCoefficient;
    do {
      int run = 0, size = 0;
      if (!RunAndSize(table, &run, &size)) return false;
      if (size == 0) {
        if (run < kZeroRun) {
          if (!EndOfBandRun(run)) return false;
          run = 64;  // the rest of the band
        }
      } else {
        if (size != 1) return Refused("its coded data holds a refinement of more than one bit");
        if (!Bits(1, &bit)) return false;  // the sign
      }
      while (k <= scan_.lastCoefficient) {
        const int at = k++;
        if (isSet(at)) {
          if (!Bits(1, &bit)) return false;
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

  BitReader reader_;
  Frame& frame_;
  const Scan& scan_;
  std::string* reason_;
  uint32_t todo_ = 0;
  uint32_t eobRun_ = 0;
};

}  // namespace

bool HuffmanTable::Build() {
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

Walked DecodeScan(std::span<const uint8_t> file, size_t* at, Frame& frame, const Scan& scan,
                  std::string* reason) {
  return ScanDecoder(file, *at, frame, scan, reason).Run(at);
}

}  // namespace jpeg
