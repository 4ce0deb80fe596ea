/*
 * Undoes a row filter in compiler vector types, without processor-specific intrinsics. The pixel
 * size selects a template instance, whose loop adds each pixel's prediction in place and carries
 * the result on as the next left neighbour. The two-row and four-row entry points decline and
 * touch nothing.
 */
#include <cstring>

#include "PngPaeth.h"
#include "PngRowsPixels.h"

namespace {

// Four 16-bit lanes: the channels of one pixel of up to four bytes, so that
// the left-to-right chain of Sub, Average and Paeth runs a pixel per step.
using Lanes = int16_t __attribute__((vector_size(8)));

using Bytes = uint8_t __attribute__((vector_size(4)));

template <size_t Step>
Lanes Load(const uint8_t* at) {
  // Zeroed because a Step of 2 or 3 leaves the upper lanes unfilled.
  Bytes bytes = {0, 0, 0, 0};
  std::memcpy(&bytes, at, Step);
  return __builtin_convertvector(bytes, Lanes);
}

template <size_t Step>
void Store(uint8_t* at, Lanes value) {
  const Bytes bytes = __builtin_convertvector(value, Bytes);
  std::memcpy(at, &bytes, Step);
}

template <size_t Step>
void Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t size) {
  Lanes a = {0, 0, 0, 0};
  Lanes c = {0, 0, 0, 0};
  const Lanes mask = {0xFF, 0xFF, 0xFF, 0xFF};
  for (size_t i = 0; i + Step <= size; i += Step) {
    const Lanes raw = Load<Step>(row + i);
    const Lanes b = prior == nullptr ? Lanes{0, 0, 0, 0} : Load<Step>(prior + i);
    Lanes predicted;
    if (filter == 4) {
      predicted = PaethLanes(a, b, c);
    } else if (filter == 3) {
      // 16-bit lanes keep the carry: 255 + 255 is 510, halved to 255.
      predicted = (a + b) >> 1;
    } else {
      predicted = a;
    }
    // Wraps to a byte, as 200 + 100 gives 44, before serving as the next left neighbour.
    a = (raw + predicted) & mask;
    c = b;
    Store<Step>(row + i, a);
  }
}

}  // namespace

void UnfilterPixels(size_t step, uint8_t filter, uint8_t* row, const uint8_t* prior, size_t size) {
  switch (step) {
    case 2:
      return Unfilter<2>(filter, row, prior, size);
    case 3:
      return Unfilter<3>(filter, row, prior, size);
    // Any other step runs as 4.
    default:
      return Unfilter<4>(filter, row, prior, size);
  }
}

bool UnfilterPaethPair(size_t, uint8_t*, uint8_t*, const uint8_t*, size_t) { return false; }

bool UnfilterPaethQuad(size_t, uint8_t*, size_t, const uint8_t*, size_t) { return false; }
