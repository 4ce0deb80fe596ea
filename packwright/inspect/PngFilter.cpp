#include "PngFilter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "PngPaeth.h"

namespace inspect {
namespace {

constexpr int kFilters = 5;  // none, sub, up, average, Paeth
// Average gives the least sum on many rows of smooth pictures, yet deflates
// worse there than the runs Paeth and Sub leave: the sum never chooses it.
constexpr int kAverage = 3;

// The filtered byte i of a row: `z` this row, `above` the row before (zeros
// above the first), `step` the bytes of a pixel.
uint8_t Filtered(int filter, const uint8_t* z, const uint8_t* above, size_t i, size_t step) {
  const int a = i >= step ? z[i - step] : 0;
  const int b = above[i];
  const int c = i >= step ? above[i - step] : 0;
  switch (filter) {
    case 1:
      return static_cast<uint8_t>(z[i] - a);
    case 2:
      return static_cast<uint8_t>(z[i] - b);
    case 3:
      return static_cast<uint8_t>(z[i] - ((a + b) >> 1));
    case 4:
      return static_cast<uint8_t>(z[i] - Paeth(a, b, c));
    default:
      return z[i];
  }
}

// Eight bytes at a time in 16-bit lanes, for the bytes that have a whole
// pixel to their left.
using Lanes = int16_t __attribute__((vector_size(16)));
using Bytes = uint8_t __attribute__((vector_size(8)));
using Sums = int32_t __attribute__((vector_size(32)));

Lanes Load(const uint8_t* at) {
  Bytes bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return __builtin_convertvector(bytes, Lanes);
}

// |the filtered byte read as signed|, from a difference in -255..255.
Lanes Cost(Lanes difference) {
  const Lanes low = difference & 0xFF;
  return AbsLanes(low - ((low >> 7) << 8));
}

int CostOf(uint8_t byte) { return byte < 128 ? byte : 256 - byte; }

// The sum of |signed filtered byte| for each filter over one row.
std::array<int64_t, kFilters> RowCosts(const uint8_t* z, const uint8_t* above, size_t bytes,
                                       size_t step) {
  std::array<int64_t, kFilters> cost{};
  size_t i = 0;
  for (; i < step && i < bytes; ++i) {
    for (int f = 0; f < kFilters; ++f) cost[f] += CostOf(Filtered(f, z, above, i, step));
  }
  Sums sums[kFilters] = {};
  // A lane gains at most 128 a round: it is emptied into `cost` before it
  // could pass INT32_MAX.
  constexpr size_t kRoundsPerFlush = size_t{1} << 20;
  size_t rounds = 0;
  for (; i + 8 <= bytes; i += 8) {
    if (++rounds == kRoundsPerFlush) {
      rounds = 0;
      for (int f = 0; f < kFilters; ++f) {
        for (int lane = 0; lane < 8; ++lane) cost[f] += sums[f][lane];
        sums[f] = Sums{};
      }
    }
    const Lanes x = Load(z + i);
    const Lanes a = Load(z + i - step);
    const Lanes b = Load(above + i);
    const Lanes c = Load(above + i - step);
    const Lanes paeth = PaethLanes(a, b, c);
    const Lanes costs[kFilters] = {Cost(x), Cost(x - a), Cost(x - b), Lanes{}, Cost(x - paeth)};
    for (int f = 0; f < kFilters; ++f) {
      if (f != kAverage) sums[f] += __builtin_convertvector(costs[f], Sums);
    }
  }
  for (int f = 0; f < kFilters; ++f) {
    for (int lane = 0; lane < 8; ++lane) cost[f] += sums[f][lane];
  }
  for (; i < bytes; ++i) {
    for (int f = 0; f < kFilters; ++f) cost[f] += CostOf(Filtered(f, z, above, i, step));
  }
  return cost;
}

// Writes row `z` filtered with `filter` into `out`: the bytes with a whole
// pixel to their left eight at a time, as RowCosts reads them.
void WriteFiltered(int filter, const uint8_t* z, const uint8_t* above, size_t bytes, size_t step,
                   uint8_t* out) {
  size_t i = 0;
  for (; i < step && i < bytes; ++i) out[i] = Filtered(filter, z, above, i, step);
  switch (filter) {
    case 0:
      std::memcpy(out + i, z + i, bytes - i);
      return;
    case 1:
      for (; i < bytes; ++i) out[i] = static_cast<uint8_t>(z[i] - z[i - step]);
      return;
    case 2:
      for (; i < bytes; ++i) out[i] = static_cast<uint8_t>(z[i] - above[i]);
      return;
    default:  // Paeth: Average is never chosen
      break;
  }
  for (; i + 8 <= bytes; i += 8) {
    const Lanes x = Load(z + i);
    const Lanes a = Load(z + i - step);
    const Lanes b = Load(above + i);
    const Lanes c = Load(above + i - step);
    const Bytes filtered = __builtin_convertvector(x - PaethLanes(a, b, c), Bytes);
    std::memcpy(out + i, &filtered, sizeof filtered);
  }
  for (; i < bytes; ++i) out[i] = Filtered(filter, z, above, i, step);
}

// Rows of at least this many bytes take the filter whose bytes have the least
// entropy, which deflates smaller than the least sum on photos and on flat
// pictures alike; in a shorter row too few bytes repeat for the entropy to
// tell the filters apart, and the sum chooses.
constexpr size_t kEntropyRow = 1024;

// log2(count) in 16-bit fixed point, from integers alone, so that every build
// makes the same choice.
uint64_t Log2Fixed(uint64_t count) {
  int whole = 0;
  while ((count >> whole) > 1) ++whole;
  // count / 2^whole in [1, 2), 30 fraction bits.
  uint64_t x = whole <= 30 ? count << (30 - whole) : count >> (whole - 30);
  uint64_t fraction = 0;
  for (int bit = 15; bit >= 0; --bit) {
    x = (x * x) >> 30;
    if (x >= uint64_t{2} << 30) {
      x >>= 1;
      fraction |= uint64_t{1} << bit;
    }
  }
  return uint64_t(whole) << 16 | fraction;
}

// count * log2(count) in 16-bit fixed point, from a table for counts below
// 4096: a row has few counts above that, whatever its length.
class CountTimesLog2 {
 public:
  CountTimesLog2() {
    for (uint32_t c = 1; c < kTable; ++c) table_[c] = c * Log2Fixed(c);
  }
  uint64_t operator()(uint32_t count) const {
    return count < kTable ? table_[count] : count * Log2Fixed(count);
  }

 private:
  static constexpr uint32_t kTable = 4096;
  std::array<uint64_t, kTable> table_{};
};

// Sixteen bytes at a time, for Up and Sub, whose bytes need no wider lanes.
using Wide = uint8_t __attribute__((vector_size(16)));

Wide Load16(const uint8_t* at) {
  Wide bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return bytes;
}

void Store(uint8_t* at, Wide bytes) { std::memcpy(at, &bytes, sizeof bytes); }

// Writes the bytes of row `z` under Sub, Up, Average and Paeth, in that
// order, into `candidates`, four rows of `bytes`.
void WriteCandidates(const uint8_t* z, const uint8_t* above, size_t bytes, size_t step,
                     uint8_t* candidates) {
  uint8_t* sub = candidates;
  uint8_t* up = sub + bytes;
  uint8_t* average = up + bytes;
  uint8_t* paeth = average + bytes;
  size_t k = 0;
  for (; k + 16 <= bytes; k += 16) Store(up + k, Load16(z + k) - Load16(above + k));
  for (; k < bytes; ++k) up[k] = static_cast<uint8_t>(z[k] - above[k]);
  size_t i = 0;
  for (; i < step && i < bytes; ++i) {
    sub[i] = z[i];
    average[i] = static_cast<uint8_t>(z[i] - (above[i] >> 1));
    paeth[i] = static_cast<uint8_t>(z[i] - above[i]);
  }
  for (k = i; k + 16 <= bytes; k += 16) Store(sub + k, Load16(z + k) - Load16(z + k - step));
  for (; k < bytes; ++k) sub[k] = static_cast<uint8_t>(z[k] - z[k - step]);
  for (; i + 8 <= bytes; i += 8) {
    const Lanes x = Load(z + i);
    const Lanes a = Load(z + i - step);
    const Lanes b = Load(above + i);
    const Lanes c = Load(above + i - step);
    const Bytes averaged = __builtin_convertvector(x - ((a + b) >> 1), Bytes);
    std::memcpy(average + i, &averaged, sizeof averaged);
    const Bytes filtered = __builtin_convertvector(x - PaethLanes(a, b, c), Bytes);
    std::memcpy(paeth + i, &filtered, sizeof filtered);
  }
  for (; i < bytes; ++i) {
    average[i] = Filtered(3, z, above, i, step);
    paeth[i] = Filtered(4, z, above, i, step);
  }
}

// How often each byte value comes in a row under each filter, even and odd
// bytes apart, so that a run of one value does not wait on its own count.
using Counts = std::array<std::array<std::array<uint32_t, 256>, 2>, kFilters>;

void CountBytes(const uint8_t* const rows[kFilters], size_t bytes, Counts* counts) {
  *counts = Counts{};
  size_t i = 0;
  for (; i + 2 <= bytes; i += 2) {
    for (int f = 0; f < kFilters; ++f) {
      ++(*counts)[f][0][rows[f][i]];
      ++(*counts)[f][1][rows[f][i + 1]];
    }
  }
  for (; i < bytes; ++i) {
    for (int f = 0; f < kFilters; ++f) ++(*counts)[f][0][rows[f][i]];
  }
}

// The filter whose bytes have the least entropy as one row; a tie goes to the
// lower filter. The entropy is bytes * log2(bytes) less the sum of
// count * log2(count): the greater that sum, the better.
int LeastEntropy(const Counts& counts, const CountTimesLog2& countTimesLog2) {
  int best = 0;
  uint64_t bestSum = 0;
  for (int f = 0; f < kFilters; ++f) {
    uint64_t sum = 0;
    for (int v = 0; v < 256; ++v) sum += countTimesLog2(counts[f][0][v] + counts[f][1][v]);
    if (f == 0 || sum > bestSum) {
      best = f;
      bestSum = sum;
    }
  }
  return best;
}

}  // namespace

void FilterRows(const uint8_t* pixels, uint32_t width, int channels, uint32_t first, uint32_t end,
                uint8_t* out, ByteCounts* counted) {
  const size_t step = static_cast<size_t>(channels);
  const size_t bytes = size_t{width} * step;
  const std::vector<uint8_t> zeros(bytes);
  const bool byEntropy = bytes >= kEntropyRow;
  std::vector<uint8_t> candidates(byEntropy ? 4 * bytes : 0);
  static const CountTimesLog2 countTimesLog2;
  Counts counts;
  for (uint32_t y = first; y < end; ++y) {
    const uint8_t* z = pixels + y * bytes;
    const uint8_t* above = y == 0 ? zeros.data() : z - bytes;
    uint8_t* row = out + (y - first) * (bytes + 1);
    if (byEntropy) {
      WriteCandidates(z, above, bytes, step, candidates.data());
      const uint8_t* const rows[kFilters] = {z, candidates.data(), candidates.data() + bytes,
                                             candidates.data() + 2 * bytes,
                                             candidates.data() + 3 * bytes};
      CountBytes(rows, bytes, &counts);
      const int best = LeastEntropy(counts, countTimesLog2);
      for (int v = 0; v < 256; ++v) (*counted)[v] += counts[best][0][v] + counts[best][1][v];
      row[0] = static_cast<uint8_t>(best);
      std::memcpy(row + 1, rows[best], bytes);
      continue;
    }
    const std::array<int64_t, kFilters> cost = RowCosts(z, above, bytes, step);
    int best = 0;
    for (int f = 1; f < kFilters; ++f) {
      if (f != kAverage && cost[f] < cost[best]) best = f;
    }
    row[0] = static_cast<uint8_t>(best);
    WriteFiltered(best, z, above, bytes, step, row + 1);
  }
}

uint32_t Entropy(const ByteCounts& counts) {
  uint64_t total = 0;
  uint64_t sum = 0;
  for (uint64_t count : counts) {
    total += count;
    sum += count * Log2Fixed(count);
  }
  return total == 0 ? 0 : static_cast<uint32_t>((total * Log2Fixed(total) - sum) / total);
}

}  // namespace inspect
