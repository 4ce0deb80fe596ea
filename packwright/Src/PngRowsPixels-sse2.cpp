#include <emmintrin.h>

#include <cstring>

#include "PngPaeth.h"
#include "PngRowsPixels.h"

namespace {

// A pixel moves between memory and a vector register as 4 bytes, without
// passing through a general register; the left pixel stays in a register.
[[gnu::always_inline]] inline __m128i Load4(const uint8_t* at) {
  int32_t word;
  std::memcpy(&word, at, 4);
  return _mm_cvtsi32_si128(word);
}

[[gnu::always_inline]] inline void Store4(uint8_t* at, __m128i value) {
  const int32_t word = _mm_cvtsi128_si32(value);
  std::memcpy(at, &word, 4);
}

[[gnu::always_inline]] inline __m128i Select(__m128i take, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(take, yes), _mm_andnot_si128(take, no));
}

// A pixel's bytes as 16-bit lanes.
[[gnu::always_inline]] inline __m128i Widen(__m128i bytes) {
  return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}

// The predicted samples of one pixel in 16-bit lanes; a, b and c are its
// left, upper and upper-left neighbours. Only what depends on a waits for the
// pixel on the left: pa, and b - c, are ready before it.
template <uint8_t Filter>
[[gnu::always_inline]] inline __m128i Predict(__m128i a, __m128i b, __m128i c) {
  if constexpr (Filter == 1) {
    return a;
  } else if constexpr (Filter == 3) {
    return _mm_srli_epi16(_mm_add_epi16(a, b), 1);
  } else {
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(c, b));  // |p - a|
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i ca = _mm_sub_epi16(c, a);
    const __m128i pb = _mm_max_epi16(ac, ca);  // |p - b|
    const __m128i pc = _mm_max_epi16(_mm_add_epi16(ac, bc), _mm_sub_epi16(ca, bc));  // |p - c|
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i bOrC = Select(_mm_cmpgt_epi16(pb, pc), c, b);
    return Select(notA, bOrC, a);
  }
}

// Four pixels at a time are read as 16 bytes and written as 3 * 4 or 4 * 4,
// so that no read waits for a write that covers only part of it; the pixels
// left over are read and written as 4 bytes, the fourth, the next pixel's
// first, written back unchanged; a 3-byte row's last pixel is done bytewise.
template <size_t Step, uint8_t Filter, bool First>
void Unfilter(uint8_t* row, const uint8_t* prior, size_t size) {
  const __m128i low = _mm_set1_epi16(0xFF);
  const __m128i keep = Step == 2   ? _mm_set_epi16(0, 0, 0, 0, 0, 0, -1, -1)
                       : Step == 3 ? _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1)
                                   : _mm_set1_epi16(-1);
  const __m128i pixelBytes =
      _mm_cvtsi32_si128(Step == 2 ? 0x0000FFFF : Step == 3 ? 0x00FFFFFF : -1);
  __m128i a = _mm_setzero_si128();
  __m128i c = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= size; i += 4 * Step) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    const __m128i above =
        First ? _mm_setzero_si128() : _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
    __m128i out;
    const auto pixel = [&]<int K>() {
      const __m128i b = Widen(_mm_srli_si128(above, K * Step));
      a = _mm_and_si128(_mm_add_epi16(Widen(_mm_srli_si128(raw, K * Step)), Predict<Filter>(a, b, c)),
                        low);
      c = b;
      const __m128i bytes = _mm_and_si128(_mm_packus_epi16(a, a), pixelBytes);
      out = K == 0 ? bytes : _mm_or_si128(out, _mm_slli_si128(bytes, K * Step));
    };
    pixel.template operator()<0>();
    pixel.template operator()<1>();
    pixel.template operator()<2>();
    pixel.template operator()<3>();
    if constexpr (Step == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), out);
    } else if constexpr (Step == 2) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + i), out);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(row + i), out);
      Store4(row + i + 8, _mm_srli_si128(out, 8));
    }
  }
  for (; i + 4 <= size; i += Step) {
    const __m128i raw = Widen(Load4(row + i));
    const __m128i b = First ? _mm_setzero_si128() : Widen(Load4(prior + i));
    a = _mm_and_si128(_mm_add_epi16(raw, Predict<Filter>(a, b, c)), low);
    c = b;
    const __m128i out = Select(keep, a, raw);
    Store4(row + i, _mm_packus_epi16(out, out));
  }
  if (i + Step > size) return;
  // The last pixel of a 3-byte row, from the bytes of its neighbours.
  for (size_t k = i; k < i + Step; ++k) {
    const int left = k >= Step ? row[k - Step] : 0;
    const int above = First ? 0 : prior[k];
    const int upperLeft = First || k < Step ? 0 : prior[k - Step];
    const int predicted = Filter == 1 ? left
                          : Filter == 3 ? (left + above) >> 1
                                        : Paeth(left, above, upperLeft);
    row[k] = static_cast<uint8_t>(row[k] + predicted);
  }
}

// A pixel of Step bytes as 16-bit lanes; `whole` reads 4 bytes where the
// fourth is known to be there.
template <size_t Step>
[[gnu::always_inline]] inline __m128i LoadPixel(const uint8_t* at, bool whole) {
  if (Step == 4 || whole) return Widen(Load4(at));
  int32_t word = 0;
  std::memcpy(&word, at, Step);
  return Widen(_mm_cvtsi32_si128(word));
}

template <size_t Step>
[[gnu::always_inline]] inline void StorePixel(uint8_t* at, __m128i lanes) {
  const int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(lanes, lanes));
  std::memcpy(at, &word, Step);
}

// Lanes 0-3 hold a pixel of the upper row, lanes 4-7 the pixel before it of
// the lower row. Then the left neighbours of both are the last result, the
// upper-left ones the last upper neighbours, and the lower row's upper
// neighbour is the upper row's last result: only that one joins two values.
// Pixels are written as their own bytes, so no read waits on a write.
template <size_t Step>
void PaethPair(uint8_t* upper, uint8_t* lower, const uint8_t* prior, size_t size) {
  const size_t width = size / Step;
  const __m128i low = _mm_set1_epi16(0xFF);
  const __m128i upperHalf = _mm_set_epi32(0, 0, -1, -1);
  // The first pixel of the upper row; the lower row has none before it.
  __m128i b = _mm_and_si128(LoadPixel<Step>(prior, true), upperHalf);
  __m128i c = _mm_setzero_si128();
  __m128i a = _mm_and_si128(
      _mm_add_epi16(LoadPixel<Step>(upper, true), Predict<4>(_mm_setzero_si128(), b, c)), low);
  a = _mm_and_si128(a, upperHalf);
  StorePixel<Step>(upper, a);
  c = b;
  for (size_t x = 1; x < width; ++x) {
    const size_t at = x * Step;
    // 4 bytes from the upper row and the row above it reach at most the
    // next row's filter byte.
    const __m128i raw = _mm_unpacklo_epi64(LoadPixel<Step>(upper + at, true),
                                           LoadPixel<Step>(lower + at - Step, true));
    b = _mm_unpacklo_epi64(LoadPixel<Step>(prior + at, true), a);
    a = _mm_and_si128(_mm_add_epi16(raw, Predict<4>(a, b, c)), low);
    c = b;
    StorePixel<Step>(upper + at, a);
    StorePixel<Step>(lower + at - Step, _mm_unpackhi_epi64(a, a));
  }
  // The lower row's last pixel: its upper neighbour is the upper row's last.
  const size_t last = size - Step;
  const __m128i raw = _mm_unpacklo_epi64(_mm_setzero_si128(), LoadPixel<Step>(lower + last, false));
  b = _mm_unpacklo_epi64(_mm_setzero_si128(), a);
  a = _mm_and_si128(_mm_add_epi16(raw, Predict<4>(a, b, c)), low);
  StorePixel<Step>(lower + last, _mm_unpackhi_epi64(a, a));
}

// Four Paeth rows of 2-byte pixels, `stride` bytes apart: lanes 0-1 hold a
// pixel of the first row, lanes 2-3 the pixel before it of the second, and
// so on, so that each row's upper neighbour is the last result of the row
// above, one pixel pair along. Lanes of a row not yet begun stay zero, as
// the left and upper-left neighbours of its first pixel are; `Checked` steps
// are those where some row has not begun or is done.
template <bool Checked>
[[gnu::always_inline]] inline void PaethQuadStep(uint8_t* first, size_t stride,
                                                 const uint8_t* prior, size_t width, size_t s,
                                                 __m128i* a, __m128i* c) {
  uint64_t raw = 0;
  uint64_t above = 0;
  for (size_t k = 0; k < 4; ++k) {
    if (Checked && (s < k || s - k >= width)) continue;
    uint16_t pixel;
    std::memcpy(&pixel, first + k * stride + 2 * (s - k), 2);
    raw |= uint64_t{pixel} << (16 * k);
  }
  if (!Checked || s < width) {
    uint16_t pixel;
    std::memcpy(&pixel, prior + 2 * s, 2);
    above = pixel;
  }
  const __m128i b = _mm_or_si128(_mm_slli_si128(*a, 4),
                                 Widen(_mm_cvtsi64_si128(static_cast<int64_t>(above))));
  __m128i next = _mm_and_si128(
      _mm_add_epi16(Widen(_mm_cvtsi64_si128(static_cast<int64_t>(raw))), Predict<4>(*a, b, *c)),
      _mm_set1_epi16(0xFF));
  if (Checked && s < 3) {
    const __m128i begun = s == 0   ? _mm_set_epi32(0, 0, 0, -1)
                          : s == 1 ? _mm_set_epi32(0, 0, -1, -1)
                                   : _mm_set_epi32(0, -1, -1, -1);
    next = _mm_and_si128(next, begun);
  }
  *a = next;
  *c = b;
  const auto bytes = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(next, next)));
  for (size_t k = 0; k < 4; ++k) {
    if (Checked && (s < k || s - k >= width)) continue;
    const auto pixel = static_cast<uint16_t>(bytes >> (16 * k));
    std::memcpy(first + k * stride + 2 * (s - k), &pixel, 2);
  }
}

void PaethQuad2(uint8_t* first, size_t stride, const uint8_t* prior, size_t size) {
  const size_t width = size / 2;
  __m128i a = _mm_setzero_si128();
  __m128i c = _mm_setzero_si128();
  size_t s = 0;
  for (; s < 3; ++s) PaethQuadStep<true>(first, stride, prior, width, s, &a, &c);
  for (; s < width; ++s) PaethQuadStep<false>(first, stride, prior, width, s, &a, &c);
  for (; s < width + 3; ++s) PaethQuadStep<true>(first, stride, prior, width, s, &a, &c);
}

template <size_t Step>
void UnfilterStep(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t size) {
  if (prior == nullptr) {
    // Paeth of (left, 0, 0) is left.
    return filter == 3 ? Unfilter<Step, 3, true>(row, prior, size)
                       : Unfilter<Step, 1, true>(row, prior, size);
  }
  switch (filter) {
    case 1:
      return Unfilter<Step, 1, false>(row, prior, size);
    case 3:
      return Unfilter<Step, 3, false>(row, prior, size);
    default:
      return Unfilter<Step, 4, false>(row, prior, size);
  }
}

}  // namespace

void UnfilterPixels(size_t step, uint8_t filter, uint8_t* row, const uint8_t* prior, size_t size) {
  switch (step) {
    case 2:
      return UnfilterStep<2>(filter, row, prior, size);
    case 3:
      return UnfilterStep<3>(filter, row, prior, size);
    default:
      return UnfilterStep<4>(filter, row, prior, size);
  }
}

bool UnfilterPaethPair(size_t step, uint8_t* upper, uint8_t* lower, const uint8_t* prior,
                       size_t size) {
  if (size < 2 * step) return false;
  if (step == 2) {
    PaethPair<2>(upper, lower, prior, size);
  } else if (step == 3) {
    PaethPair<3>(upper, lower, prior, size);
  } else {
    PaethPair<4>(upper, lower, prior, size);
  }
  return true;
}

bool UnfilterPaethQuad(size_t step, uint8_t* first, size_t stride, const uint8_t* prior,
                       size_t size) {
  if (step != 2) return false;
  PaethQuad2(first, stride, prior, size);
  return true;
}
