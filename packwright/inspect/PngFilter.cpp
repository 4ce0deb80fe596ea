#include "PngFilter.h"

#include <array>
#include <cstring>
#include <vector>

#include "PngPaeth.h"

namespace inspect {
namespace {

constexpr int kFilters = 5;  // none, sub, up, average, Paeth
// Average gives the least sum on many rows of smooth pictures, yet deflates
// worse there than the runs Paeth and Sub leave: it is never chosen.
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

}  // namespace

void FilterRows(const uint8_t* pixels, uint32_t width, uint32_t height, int channels,
                uint8_t* out) {
  const size_t step = static_cast<size_t>(channels);
  const size_t bytes = size_t{width} * step;
  const std::vector<uint8_t> zeros(bytes);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* z = pixels + y * bytes;
    const uint8_t* above = y == 0 ? zeros.data() : z - bytes;
    const std::array<int64_t, kFilters> cost = RowCosts(z, above, bytes, step);
    int best = 0;
    for (int f = 1; f < kFilters; ++f) {
      if (f != kAverage && cost[f] < cost[best]) best = f;
    }
    uint8_t* row = out + y * (bytes + 1);
    row[0] = static_cast<uint8_t>(best);
    WriteFiltered(best, z, above, bytes, step, row + 1);
  }
}

}  // namespace inspect
