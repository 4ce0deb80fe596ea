// The Paeth predictor of PNG rows: of the left, above and upper-left
// samples, the one nearest to left + above - upper left, in that order on a
// tie. Shared by the builder's unfilter and packinspect's filter.
#pragma once

#include <cstdint>

inline int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The same without branches, for samples whose choice the data makes
// unpredictable: each step a selection, not a jump.
inline int PaethSelect(int a, int b, int c) {
  const int towardA = b - c;
  const int towardB = a - c;
  const int pa = towardA < 0 ? -towardA : towardA;
  const int pb = towardB < 0 ? -towardB : towardB;
  const int sum = towardA + towardB;
  const int pc = sum < 0 ? -sum : sum;
  const int bOrC = pb <= pc ? b : c;
  const bool takeA = (pa <= pb) & (pa <= pc);
  return takeA ? a : bOrC;
}

// The same for each lane of a vector of 16-bit samples (GCC and Clang vector
// types): comparisons give all-ones lanes, which select.
template <typename Lanes>
Lanes AbsLanes(Lanes v) {
  const Lanes sign = v >> 15;
  return (v ^ sign) - sign;
}

template <typename Lanes>
Lanes PaethLanes(Lanes a, Lanes b, Lanes c) {
  const Lanes pa = AbsLanes(b - c);
  const Lanes pb = AbsLanes(a - c);
  const Lanes pc = AbsLanes(a + b - c - c);
  const Lanes takeA = (pa <= pb) & (pa <= pc);
  const Lanes takeB = pb <= pc;
  return (a & takeA) | (~takeA & ((b & takeB) | (c & ~takeB)));
}
