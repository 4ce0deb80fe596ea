#include "StrictInflate.h"

#include <algorithm>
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

// An entry of a decoding table:
//   bits 0-4    the bits its codes take, with a length's or distance's extra
//               bits after its code (for a pointer, none)
//   bits 5-7    how many literals it gives: 0, 1 or 2
//   bits 8-11   the bits of a length's or distance's code, which its extra
//               bits follow; for a pointer, the bits that index its
//               second-level table
//   bit 12      the end of the block
//   bit 13      a symbol no stream may use
//   bit 14      a pointer to a second-level table
//   bits 16-31  the literals, lowest first; a length's or distance's base;
//               a symbol; or where the second-level table starts
constexpr uint32_t kOneLiteral = 1u << 5;
constexpr uint32_t kTwoLiterals = 2u << 5;
constexpr uint32_t kEnd = 1u << 12;
constexpr uint32_t kBad = 1u << 13;
constexpr uint32_t kPointer = 1u << 14;

unsigned CodeBits(uint32_t entry) { return entry & 0x1F; }
unsigned Literals(uint32_t entry) { return entry >> 5 & 7; }
bool HasLiterals(uint32_t entry) { return (entry & (7u << 5)) != 0; }
unsigned SubBits(uint32_t entry) { return entry >> 8 & 0xF; }
unsigned Value(uint32_t entry) { return entry >> 16; }
// A length's or distance's extra bits, from the bits its code starts.
unsigned ExtraValue(uint32_t entry, uint64_t bits) {
  return static_cast<unsigned>((bits & ((uint64_t{1} << CodeBits(entry)) - 1)) >>
                               (entry >> 8 & 0xF));
}

uint32_t LiteralLengthEntry(unsigned symbol) {
  if (symbol < kEndOfBlock) return kOneLiteral | symbol << 16;
  if (symbol == kEndOfBlock) return kEnd;
  if (symbol >= kLiteralLengthSymbols) return kBad;
  const unsigned index = symbol - 257;
  return kLengthExtra[index] | unsigned{kLengthBase[index]} << 16;
}
uint32_t DistanceEntry(unsigned symbol) {
  if (symbol >= kDistanceSymbols) return kBad;
  return kDistanceExtra[symbol] | unsigned{kDistanceBase[symbol]} << 16;
}
uint32_t SymbolEntry(unsigned symbol) { return symbol << 16; }

// A decoding table for a complete canonical code: `Primary` bits index the
// first level; a longer code's entry points at a second-level table indexed
// by the next bits. Codes are at most `Longest` bits.
template <unsigned Primary, size_t Symbols, unsigned Longest = kMaxCodeLength>
class Huffman {
 public:
  static constexpr unsigned kPrimaryBits = Primary;

  // False unless `lengths` make a complete code that oversubscribes nothing;
  // `entryOf` gives a symbol's entry with only its extra bits in bits 0-4.
  template <class EntryOf>
  bool Build(const uint8_t* lengths, size_t count, EntryOf entryOf) {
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
    const unsigned subBits = longest > Primary ? longest - Primary : 0;
    std::array<unsigned, kMaxCodeLength + 1> next{};
    unsigned code = 0;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
      code = (code + perLength[length - 1]) << 1;
      next[length] = code;
    }
    std::memset(entries_.data(), 0, sizeof(uint32_t) << Primary);
    size_t nextTable = size_t{1} << Primary;
    for (size_t symbol = 0; symbol < count; ++symbol) {
      const unsigned length = lengths[symbol];
      if (length == 0) continue;
      const unsigned word = next[length]++;
      const unsigned reversed =
          (unsigned{kReversed[word & 0xFF]} << 8 | kReversed[word >> 8]) >> (16 - length);
      const uint32_t entry = (entryOf(static_cast<unsigned>(symbol)) + length) | length << 8;
      if (length <= Primary) {
        for (unsigned i = reversed; i < (1u << Primary); i += 1u << length) entries_[i] = entry;
        continue;
      }
      uint32_t& first = entries_[reversed & ((1u << Primary) - 1)];
      if ((first & kPointer) == 0) {
        first = static_cast<uint32_t>(kPointer | subBits << 8 | nextTable << 16);
        nextTable += size_t{1} << subBits;
      }
      uint32_t* second = &entries_[Value(first)];
      for (unsigned i = reversed >> Primary; i < (1u << subBits); i += 1u << (length - Primary)) {
        second[i] = entry;
      }
    }
    return true;
  }

  // The first-level entry of the next code in the low bits of `bits`: its
  // entry or a pointer.
  [[gnu::always_inline]] uint32_t First(uint64_t bits) const {
    return entries_[bits & ((1u << Primary) - 1)];
  }
  // The entry a first-level `entry` stands for.
  [[gnu::always_inline]] uint32_t Resolve(uint32_t entry, uint64_t bits) const {
    if ((entry & kPointer) == 0) return entry;
    return entries_[Value(entry) + ((bits >> Primary) & ((1u << SubBits(entry)) - 1))];
  }
  uint32_t Lookup(uint64_t bits) const { return Resolve(First(bits), bits); }

  // Each first-level entry of one literal that the bits above it, as far as
  // they are known, continue with a second literal becomes an entry of both.
  void PairLiterals() {
    // From the top down, so that an entry read is never one already paired.
    for (unsigned i = 1u << Primary; i-- > 0;) {
      const uint32_t first = entries_[i];
      if (Literals(first) != 1) continue;
      const unsigned used = CodeBits(first);
      const uint32_t second = entries_[i >> used];
      if (Literals(second) != 1 || CodeBits(second) > Primary - used) continue;
      entries_[i] = kTwoLiterals | (used + CodeBits(second)) | (first & 0x00FF0000u) |
                    (second & 0x00FF0000u) << 8;
    }
  }

 private:
  // Each code longer than Primary starts at most one second-level table.
  std::array<uint32_t, (size_t{1} << Primary) + Symbols*(size_t{1} << (Longest - Primary))>
      entries_;
};

using LiteralLengths = Huffman<11, 288>;
using Distances = Huffman<8, 32>;
using CodeLengths = Huffman<7, 19, 7>;

// The stream's bits, least significant first, with at least 56 of them in
// hand after Refill; past the end it reads zeros and counts them. Refill is
// false once the bits in hand start past the end, where no valid stream reads.
class Bits {
 public:
  Bits(std::span<const uint8_t> stream, size_t at)
      : data_(stream.data()), next_(data_ + at), end_(data_ + stream.size()) {}

  [[gnu::always_inline]] bool Refill() {
    if (end_ - next_ >= 8) [[likely]] {
      RefillInside();
      return true;
    }
    while (have_ < 56) {
      if (next_ < end_) {
        buffer_ |= uint64_t{*next_++} << have_;
      } else {
        ++beyond_;
      }
      have_ += 8;
    }
    return beyond_ <= 8;
  }
  // Refill while at least kRefillsInside times eight bytes are left.
  static constexpr size_t kRefillsInside = 2;
  bool Inside() const { return end_ - next_ >= static_cast<ptrdiff_t>(8 * kRefillsInside); }
  [[gnu::always_inline]] void RefillInside() {
    uint64_t word;
    std::memcpy(&word, next_, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    // Bits above `have_` are the very next bits of the stream, so putting
    // them in again changes nothing.
    buffer_ |= word << have_;
    next_ += (63 - have_) >> 3;
    have_ |= 56;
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
  size_t BytesRead() const { return static_cast<size_t>(next_ - data_) + beyond_ - have_ / 8; }

  // A stored block from the next byte boundary: its LEN and NLEN, which must
  // agree, and its bytes, which must all be there and fit in `room`; they are
  // copied to `out`.
  bool CopyStored(uint8_t* out, size_t room, size_t* length) {
    Drop(have_ & 7);
    const size_t size = static_cast<size_t>(end_ - data_);
    size_t at = BytesRead();
    if (at > size || size - at < 4) return false;
    const unsigned len = data_[at] | unsigned{data_[at + 1]} << 8;
    const unsigned nlen = data_[at + 2] | unsigned{data_[at + 3]} << 8;
    if (len != (~nlen & 0xFFFF)) return false;
    at += 4;
    if (size - at < len || len > room) return false;
    if (len != 0) std::memcpy(out, data_ + at, len);
    next_ = data_ + at + len;
    beyond_ = 0;
    buffer_ = 0;
    have_ = 0;
    *length = len;
    return true;
  }

 private:
  const uint8_t* data_;
  const uint8_t* next_;
  const uint8_t* end_;
  size_t beyond_ = 0;
  uint64_t buffer_ = 0;
  unsigned have_ = 0;
};

struct Codes {
  LiteralLengths literalLengths;
  Distances distances;
};

bool BuildLiteralLengths(const uint8_t* lengths, size_t count, LiteralLengths* codes) {
  if (!codes->Build(lengths, count, LiteralLengthEntry)) return false;
  // Two literals fit in one entry only when some literal's code is at most
  // half its bits; a code with none (noise, most palette images) is not
  // gone through for them.
  unsigned shortest = kMaxCodeLength;
  for (unsigned symbol = 0; symbol < kEndOfBlock; ++symbol) {
    if (lengths[symbol] != 0) shortest = std::min<unsigned>(shortest, lengths[symbol]);
  }
  if (2 * shortest <= LiteralLengths::kPrimaryBits) codes->PairLiterals();
  return true;
}

const Codes& FixedCodes() {
  static const Codes* const codes = [] {
    auto* fixed = new Codes;
    std::array<uint8_t, 288> lengths{};
    for (unsigned i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    BuildLiteralLengths(lengths.data(), 288, &fixed->literalLengths);
    lengths.fill(5);
    fixed->distances.Build(lengths.data(), 32, DistanceEntry);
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
  if (!codeLengths.Build(codeLengthLengths.data(), codeLengthLengths.size(), SymbolEntry)) {
    return false;
  }

  std::array<uint8_t, kLiteralLengthSymbols + kDistanceSymbols> lengths{};
  const unsigned total = literalLengths + distances;
  unsigned n = 0;
  while (n < total) {
    if (!bits->Refill()) return false;
    const uint32_t entry = codeLengths.Lookup(bits->Peek());
    bits->Drop(CodeBits(entry));
    const unsigned symbol = Value(entry);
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
  return BuildLiteralLengths(lengths.data(), literalLengths, &codes->literalLengths) &&
         codes->distances.Build(lengths.data() + literalLengths, distances, DistanceEntry);
}

// Room past a match that a fast copy may write over.
constexpr size_t kCopySlack = 64;

// `length` bytes from `distance` back, at least 1, copied to `to` in words
// of 8 or 16 bytes, the first two words (four from 64 bytes back or more)
// whatever the length, so that most matches take no loop; up to kCopySlack
// bytes past them are written over.
[[gnu::always_inline]] inline void CopyMatchFast(uint8_t* to, size_t distance, size_t length) {
  uint8_t* const end = to + length;
  const uint8_t* from = to - distance;
  if (distance >= 16) {
    const auto copy = [&] {
      uint8_t word[16];
      std::memcpy(word, from, 16);
      std::memcpy(to, word, 16);
      to += 16;
      from += 16;
    };
    copy();
    copy();
    if (distance >= 64) {
      copy();
      copy();
    }
    while (to < end) copy();
    return;
  }
  if (distance == 1) {
    const uint64_t word = uint64_t{*from} * 0x0101010101010101u;
    do {
      std::memcpy(to, &word, 8);
      std::memcpy(to + 8, &word, 8);
      to += 16;
    } while (to < end);
    return;
  }
  if (distance >= 8) {
    const auto copy = [&] {
      uint64_t word;
      std::memcpy(&word, from, 8);
      std::memcpy(to, &word, 8);
      to += 8;
      from += 8;
    };
    copy();
    copy();
    while (to < end) copy();
    return;
  }
  // The bytes repeat every `distance`, so they also repeat every `period`, a
  // multiple of it of at least 8, once the first `period - distance` are in.
  static constexpr uint8_t kPeriods[8] = {0, 8, 8, 9, 8, 10, 12, 14};
  const size_t period = kPeriods[distance];
  for (uint8_t* head = to + (period - distance); to < head && to < end; ++to, ++from) *to = *from;
  from = to - period;
  while (to < end) {
    uint64_t word;
    std::memcpy(&word, from, 8);
    std::memcpy(to, &word, 8);
    to += 8;
    from += 8;
  }
}

// Output a round of the fast loop may write, at most: three entries of
// literals and the code after them stored two bytes each, then a match and
// the bytes its copy writes over.
constexpr size_t kRoundRoom = 4 * 2 + 258 + kCopySlack;

// One block's symbols up to its end, written to `out` from `*at` on; no byte
// goes at or past `size`. False for a stream the block makes malformed; true
// at the block's end or, with `*ended` false, where its rest is left to the
// careful loop: near the end of the stream or of `out`.
[[gnu::always_inline]] inline bool InflateFast(Bits* state, const Codes& codes, uint8_t* out,
                                               size_t size, size_t* at, bool* ended) {
  Bits bits = *state;  // in registers, not through the pointer
  uint8_t* to = out + *at;
  // Each round starts with kRoundRoom bytes of `out` and two refills of the
  // stream left, so it checks neither.
  uint8_t* const last = size > kRoundRoom ? out + (size - kRoundRoom) : out;
  const LiteralLengths& literals = codes.literalLengths;
  bool end = false;
  if (to < last && bits.Inside()) bits.RefillInside();
  while (to < last && bits.Inside()) {
    // Each round leaves at least 19 bits in hand, so the first entry is
    // looked up while the bits are refilled. 56 bits then hold three entries
    // of literals (11 bits each at most) and the code after them, a length's
    // with its extra bits (15 + 5); its distance waits for the next refill.
    // Each entry's two bytes are stored, the second maybe past its literals.
    uint32_t entry = literals.First(bits.Peek());
    bits.RefillInside();
    const auto store = [&] {
      const auto pair = static_cast<uint16_t>(Value(entry));
      std::memcpy(to, &pair, 2);
      to += Literals(entry);
      bits.Drop(CodeBits(entry));
    };
    if (HasLiterals(entry)) {
      store();
      entry = literals.First(bits.Peek());
      if (HasLiterals(entry)) {
        store();
        entry = literals.First(bits.Peek());
        if (HasLiterals(entry)) {
          store();
          continue;
        }
      }
    }
    entry = literals.Resolve(entry, bits.Peek());
    uint64_t here = bits.Peek();
    if (HasLiterals(entry)) {
      store();
      continue;
    }
    bits.Drop(CodeBits(entry));
    if ((entry & (kEnd | kBad)) != 0) {
      if ((entry & kBad) != 0) return false;
      end = true;
      break;
    }
    const size_t length = Value(entry) + ExtraValue(entry, here);
    // At least 14 bits are left for the distance's first-level entry; 56
    // bits after the refill cover its code and its extra bits (15 + 13).
    uint32_t distanceEntry = codes.distances.First(bits.Peek());
    bits.RefillInside();
    here = bits.Peek();
    distanceEntry = codes.distances.Resolve(distanceEntry, here);
    bits.Drop(CodeBits(distanceEntry));
    if ((distanceEntry & kBad) != 0) return false;
    const size_t distance = Value(distanceEntry) + ExtraValue(distanceEntry, here);
    if (distance > static_cast<size_t>(to - out)) return false;
    CopyMatchFast(to, distance, length);
    to += length;
  }
  *state = bits;
  *at = static_cast<size_t>(to - out);
  *ended = end;
  return true;
}

// One block's symbols up to its end, written to `out` from `*at` on; no byte
// goes at or past `size`.
bool InflateSymbols(Bits* state, const Codes& codes, uint8_t* out, size_t size, size_t* at) {
  bool ended = false;
  if (!InflateFast(state, codes, out, size, at, &ended)) return false;
  if (ended) return true;
  // The rest a symbol at a time, each checked against the ends.
  Bits bits = *state;
  size_t written = *at;
  const LiteralLengths& literals = codes.literalLengths;
  for (;;) {
    if (!bits.Refill()) return false;
    const uint64_t here = bits.Peek();
    const uint32_t entry = literals.Lookup(here);
    bits.Drop(CodeBits(entry));
    if (const unsigned count = Literals(entry); count != 0) {
      if (size - written < count) return false;
      out[written] = static_cast<uint8_t>(Value(entry));
      if (count == 2) out[written + 1] = static_cast<uint8_t>(Value(entry) >> 8);
      written += count;
      continue;
    }
    if ((entry & (kEnd | kBad)) != 0) {
      if ((entry & kBad) != 0) return false;
      break;
    }
    const size_t length = Value(entry) + ExtraValue(entry, here);
    if (!bits.Refill()) return false;
    const uint64_t next = bits.Peek();
    const uint32_t distanceEntry = codes.distances.Lookup(next);
    bits.Drop(CodeBits(distanceEntry));
    if ((distanceEntry & kBad) != 0) return false;
    const size_t distance = Value(distanceEntry) + ExtraValue(distanceEntry, next);
    if (distance > written || length > size - written) return false;
    for (size_t i = written; i < written + length; ++i) out[i] = out[i - distance];
    written += length;
  }
  *state = bits;
  *at = written;
  return true;
}

bool ValidHeader(std::span<const uint8_t> stream) {
  if (stream.size() < 2) return false;
  const unsigned cmf = stream[0];
  const unsigned flg = stream[1];
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf << 8 | flg) % 31 == 0 && (flg & 0x20) == 0;
}

}  // namespace

bool InflateStrictZlib(std::span<const uint8_t> stream, uint8_t* out, size_t size,
                       size_t* adlerAt) {
  if (!ValidHeader(stream)) return false;
  Bits bits(stream, 2);
  Codes dynamic;
  size_t written = 0;
  bool last = false;
  do {
    last = bits.Take(1) != 0;
    const unsigned type = bits.Take(2);
    if (type == 0) {
      size_t length = 0;
      if (!bits.CopyStored(out + written, size - written, &length)) return false;
      written += length;
    } else if (type == 1) {
      if (!InflateSymbols(&bits, FixedCodes(), out, size, &written)) return false;
    } else if (type == 2) {
      if (!ReadCodes(&bits, &dynamic) || !InflateSymbols(&bits, dynamic, out, size, &written)) {
        return false;
      }
    } else {
      return false;
    }
    if (bits.BytesRead() > stream.size()) return false;
  } while (!last);
  if (written != size || stream.size() - bits.BytesRead() < kAdlerSize) return false;
  *adlerAt = bits.BytesRead();
  return true;
}
