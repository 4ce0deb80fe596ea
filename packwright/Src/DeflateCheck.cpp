#include "DeflateCheck.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kLiteralLengthSymbols = 286;  // the most a dynamic block may define
constexpr unsigned kDistanceSymbols = 30;
constexpr unsigned kEndOfBlock = 256;
constexpr size_t kAdlerSize = 4;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the code length code's lengths.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr std::array<uint8_t, 256> kReversed = [] {
  std::array<uint8_t, 256> reversed{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = 0;
    for (unsigned bit = 0; bit < 8; ++bit) r |= (i >> bit & 1) << (7 - bit);
    reversed[i] = static_cast<uint8_t>(r);
  }
  return reversed;
}();

// A decoding table for a complete canonical code: `Primary` bits index the
// first level; a longer code's entry points at a second-level table indexed
// by the next `subBits` bits. An entry is symbol | code length << 9, or
// kPointer | the second-level table's start. Codes are at most `Longest` bits.
template <unsigned Primary, size_t Symbols, unsigned Longest = kMaxCodeLength>
class Huffman {
 public:
  // False unless `lengths` make a complete code that oversubscribes nothing.
  bool Build(const uint8_t* lengths, size_t count) {
    std::array<unsigned, kMaxCodeLength + 1> perLength{};
    for (size_t i = 0; i < count; ++i) ++perLength[lengths[i]];
    perLength[0] = 0;
    int left = 1;
    unsigned longest = 0;
    for (unsigned length = 1; length <= Longest; ++length) {
      left = (left << 1) - static_cast<int>(perLength[length]);
      if (left < 0) return false;
      if (perLength[length] != 0) longest = length;
    }
    if (left != 0) return false;  // incomplete, also the empty and one-codeword codes
    subBits_ = longest > Primary ? longest - Primary : 0;
    std::array<unsigned, kMaxCodeLength + 1> next{};
    unsigned code = 0;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
      code = (code + perLength[length - 1]) << 1;
      next[length] = code;
    }
    std::memset(entries_.data(), 0, sizeof(uint16_t) << Primary);
    size_t nextTable = size_t{1} << Primary;
    for (size_t symbol = 0; symbol < count; ++symbol) {
      const unsigned length = lengths[symbol];
      if (length == 0) continue;
      const unsigned word = next[length]++;
      const unsigned reversed =
          (unsigned{kReversed[word & 0xFF]} << 8 | kReversed[word >> 8]) >> (16 - length);
      const auto entry = static_cast<uint16_t>(symbol | length << 9);
      if (length <= Primary) {
        for (unsigned i = reversed; i < (1u << Primary); i += 1u << length) entries_[i] = entry;
        continue;
      }
      uint16_t& first = entries_[reversed & ((1u << Primary) - 1)];
      if ((first & kPointer) == 0) {
        first = static_cast<uint16_t>(kPointer | nextTable);
        nextTable += size_t{1} << subBits_;
      }
      uint16_t* second = &entries_[first & ~kPointer];
      for (unsigned i = reversed >> Primary; i < (1u << subBits_); i += 1u << (length - Primary)) {
        second[i] = entry;
      }
    }
    return true;
  }

  // The first-level entry of `index`, a code of at most Primary bits or a
  // pointer.
  unsigned First(unsigned index) const { return entries_[index]; }
  static constexpr unsigned kPrimaryBits = Primary;
  static constexpr unsigned kPointer = 0x8000;

  // The entry for the next code in the low bits of `bits`.
  unsigned Lookup(uint64_t bits) const {
    unsigned entry = entries_[bits & ((1u << Primary) - 1)];
    if (entry & kPointer) {
      entry = entries_[(entry & ~kPointer) + ((bits >> Primary) & ((1u << subBits_) - 1))];
    }
    return entry;
  }

 private:
  // Each code longer than Primary starts at most one second-level table.
  std::array<uint16_t, (size_t{1} << Primary) + Symbols*(size_t{1} << (Longest - Primary))>
      entries_;
  unsigned subBits_ = 0;
};

unsigned Symbol(unsigned entry) { return entry & 0x1FF; }
unsigned Length(unsigned entry) { return entry >> 9 & 0xF; }

using LiteralLengths = Huffman<10, 288>;
using Distances = Huffman<8, 32>;
using CodeLengths = Huffman<7, 19, 7>;

// The stream's bits, least significant first, with at least 56 of them in
// hand after Refill; past the end it reads zeros and counts them. Refill is
// false once the bits in hand start past the end, where no valid stream reads.
class Bits {
 public:
  Bits(std::span<const uint8_t> stream, size_t at)
      : data_(stream.data()), size_(stream.size()), at_(at) {}

  [[gnu::always_inline]] bool Refill() {
    if (size_ - at_ >= 8) {
      uint64_t word;
      std::memcpy(&word, data_ + at_, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      // Bits above `have_` are the very next bits of the stream, so putting
      // them in again changes nothing.
      buffer_ |= word << have_;
      at_ += (63 - have_) >> 3;
      have_ |= 56;
      return true;
    }
    while (have_ < 56) {
      if (at_ < size_) {
        buffer_ |= uint64_t{data_[at_++]} << have_;
      } else {
        ++beyond_;
      }
      have_ += 8;
    }
    return beyond_ <= 8;
  }

  uint64_t Peek() const { return buffer_; }
  void Drop(unsigned count) {
    buffer_ >>= count;
    have_ -= count;
  }
  unsigned Take(unsigned count) {
    if (have_ < count) Refill();
    const auto value = static_cast<unsigned>(buffer_ & ((uint64_t{1} << count) - 1));
    Drop(count);
    return value;
  }

  // The bytes read so far, counting a partly read byte; past the end when
  // zeros beyond it were read.
  size_t BytesRead() const { return at_ + beyond_ - have_ / 8; }

  // A stored block from the next byte boundary: its LEN and NLEN, which must
  // agree, and its bytes, which must all be there.
  bool SkipStored(size_t* length) {
    Drop(have_ & 7);
    size_t at = BytesRead();
    if (at > size_ || size_ - at < 4) return false;
    const unsigned len = data_[at] | unsigned{data_[at + 1]} << 8;
    const unsigned nlen = data_[at + 2] | unsigned{data_[at + 3]} << 8;
    if (len != (~nlen & 0xFFFF)) return false;
    at += 4;
    if (size_ - at < len) return false;
    at_ = at + len;
    beyond_ = 0;
    buffer_ = 0;
    have_ = 0;
    *length = len;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_;
  size_t beyond_ = 0;
  uint64_t buffer_ = 0;
  unsigned have_ = 0;
};

// For each first-level index of a literal/length code: how many literals,
// one or two, its bits begin with and how many bits they take; zero when they
// begin with anything else. Two literals per lookup halve the walk's chain.
class LiteralRuns {
 public:
  void Build(const LiteralLengths& codes) {
    constexpr unsigned kBits = LiteralLengths::kPrimaryBits;
    for (unsigned i = 0; i < (1u << kBits); ++i) {
      const unsigned first = codes.First(i);
      if ((first & LiteralLengths::kPointer) != 0 || Symbol(first) >= kEndOfBlock) {
        runs_[i] = 0;
        continue;
      }
      const unsigned used = Length(first);
      // The bits above those known are zeros here, so a second code counts
      // only when it ends within them.
      const unsigned second = codes.First(i >> used);
      const bool two = (second & LiteralLengths::kPointer) == 0 &&
                       Symbol(second) < kEndOfBlock && Length(second) <= kBits - used;
      runs_[i] = static_cast<uint8_t>(two ? (used + Length(second)) | 2u << 5 : used | 1u << 5);
    }
  }
  // Bits in the low five, literals above.
  unsigned Lookup(uint64_t bits) const {
    return runs_[bits & ((1u << LiteralLengths::kPrimaryBits) - 1)];
  }

 private:
  std::array<uint8_t, 1u << LiteralLengths::kPrimaryBits> runs_;
};

struct Codes {
  LiteralLengths literalLengths;
  Distances distances;
  LiteralRuns runs;
};

const Codes& FixedCodes() {
  static const Codes* const codes = [] {
    auto* fixed = new Codes;
    std::array<uint8_t, 288> lengths{};
    for (unsigned i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    fixed->literalLengths.Build(lengths.data(), 288);
    lengths.fill(5);
    fixed->distances.Build(lengths.data(), 32);
    fixed->runs.Build(fixed->literalLengths);
    return fixed;
  }();
  return *codes;
}

// A dynamic block's code definitions.
bool ReadCodes(Bits* bits, Codes* codes) {
  const unsigned literalLengths = bits->Take(5) + 257;
  const unsigned distances = bits->Take(5) + 1;
  const unsigned listed = bits->Take(4) + 4;
  if (literalLengths > kLiteralLengthSymbols || distances > kDistanceSymbols) return false;
  std::array<uint8_t, 19> codeLengthLengths{};
  for (unsigned i = 0; i < listed; ++i) {
    codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(bits->Take(3));
  }
  CodeLengths codeLengths;
  if (!codeLengths.Build(codeLengthLengths.data(), codeLengthLengths.size())) return false;

  std::array<uint8_t, kLiteralLengthSymbols + kDistanceSymbols> lengths{};
  const unsigned total = literalLengths + distances;
  unsigned n = 0;
  while (n < total) {
    if (!bits->Refill()) return false;
    const unsigned entry = codeLengths.Lookup(bits->Peek());
    bits->Drop(Length(entry));
    const unsigned symbol = Symbol(entry);
    if (symbol < 16) {
      lengths[n++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t repeated = 0;
    unsigned times = 0;
    if (symbol == 16) {
      if (n == 0) return false;
      repeated = lengths[n - 1];
      times = 3 + bits->Take(2);
    } else if (symbol == 17) {
      times = 3 + bits->Take(3);
    } else {
      times = 11 + bits->Take(7);
    }
    if (times > total - n) return false;
    std::memset(&lengths[n], repeated, times);
    n += times;
  }
  if (!codes->literalLengths.Build(lengths.data(), literalLengths) ||
      !codes->distances.Build(lengths.data() + literalLengths, distances)) {
    return false;
  }
  codes->runs.Build(codes->literalLengths);
  return true;
}

// One block's symbols up to its end, counting the bytes they give in `out`.
bool WalkSymbols(Bits* state, const Codes& codes, size_t size, size_t* out) {
  Bits bits = *state;  // in registers, not through the pointer
  size_t written = *out;
  const LiteralLengths& literals = codes.literalLengths;
  const LiteralRuns& runs = codes.runs;
  for (;;) {
    // 56 bits in hand hold three runs of literals (10 bits each at most) and
    // the code after them; a length's extra bits and distance wait for the
    // next refill. Once past `size`, `written` stays past it.
    if (!bits.Refill()) return false;
    unsigned run = runs.Lookup(bits.Peek());
    if (run != 0) {
      bits.Drop(run & 0x1F);
      written += run >> 5;
      run = runs.Lookup(bits.Peek());
      if (run != 0) {
        bits.Drop(run & 0x1F);
        written += run >> 5;
        run = runs.Lookup(bits.Peek());
        if (run != 0) {
          bits.Drop(run & 0x1F);
          written += run >> 5;
          continue;
        }
      }
    }
    const unsigned entry = literals.Lookup(bits.Peek());
    bits.Drop(Length(entry));
    const unsigned symbol = Symbol(entry);
    if (symbol < kEndOfBlock) {
      ++written;
      continue;
    }
    if (symbol == kEndOfBlock) break;
    if (symbol >= kLiteralLengthSymbols) return false;
    if (!bits.Refill()) return false;
    // 56 bits in hand cover the length's extra bits, the distance code and
    // its extra bits (5 + 15 + 13).
    const unsigned index = symbol - 257;
    const unsigned extra = kLengthExtra[index];
    const size_t length = kLengthBase[index] + (bits.Peek() & ((1u << extra) - 1));
    bits.Drop(extra);
    const unsigned distanceEntry = codes.distances.Lookup(bits.Peek());
    bits.Drop(Length(distanceEntry));
    const unsigned distanceSymbol = Symbol(distanceEntry);
    if (distanceSymbol >= kDistanceSymbols) return false;
    const unsigned distanceExtra = kDistanceExtra[distanceSymbol];
    const size_t distance =
        kDistanceBase[distanceSymbol] + (bits.Peek() & ((1u << distanceExtra) - 1));
    bits.Drop(distanceExtra);
    if (distance > written || written > size) return false;
    written += length;
  }
  if (written > size) return false;
  *state = bits;
  *out = written;
  return true;
}

bool ValidHeader(std::span<const uint8_t> stream) {
  if (stream.size() < 2) return false;
  const unsigned cmf = stream[0];
  const unsigned flg = stream[1];
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf << 8 | flg) % 31 == 0 && (flg & 0x20) == 0;
}

}  // namespace

bool IsStrictZlibStream(std::span<const uint8_t> stream, size_t size) {
  if (!ValidHeader(stream)) return false;
  Bits bits(stream, 2);
  Codes dynamic;
  size_t out = 0;
  bool last = false;
  do {
    last = bits.Take(1) != 0;
    const unsigned type = bits.Take(2);
    if (type == 0) {
      size_t length = 0;
      if (!bits.SkipStored(&length)) return false;
      out += length;
      if (out > size) return false;
    } else if (type == 1) {
      if (!WalkSymbols(&bits, FixedCodes(), size, &out)) return false;
    } else if (type == 2) {
      if (!ReadCodes(&bits, &dynamic) || !WalkSymbols(&bits, dynamic, size, &out)) return false;
    } else {
      return false;
    }
    if (bits.BytesRead() > stream.size()) return false;
  } while (!last);
  return out == size && stream.size() - bits.BytesRead() >= kAdlerSize;
}
