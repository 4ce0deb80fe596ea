// The coded data of a JPEG scan, decoded as the image decoder will decode it
// but without computing any pixel: the bit reader, the Huffman tables and the
// block decoders of sequential and progressive scans. JpegCheck reads the
// segments around them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace jpeg {

constexpr uint8_t kMarkerByte = 0xFF;
constexpr size_t kTables = 4;        // selectors 0 to 3
constexpr uint32_t kMaxCodes = 256;  // symbols a table can hold
constexpr int kLongestCode = 16;
constexpr int kLastCoefficient = 63;

constexpr bool IsRestart(uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

// A Huffman table as a DHT segment defines it, with the canonical codes of
// each length.
struct HuffmanTable {
  bool defined = false;
  std::array<uint8_t, kLongestCode + 1> counts{};  // codes of each length, from 1
  std::array<int32_t, kLongestCode + 1> firstCode{};
  std::array<int32_t, kLongestCode + 1> firstValue{};
  std::array<uint8_t, kMaxCodes> values{};

  // False when the lengths ask for more codes than there are.
  bool Build();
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

// The frame as far as its scans need it.
struct Frame {
  bool progressive = false;
  std::vector<Component> components;
  uint32_t mcusWide = 0;
  uint32_t mcusHigh = 0;
  uint32_t restartInterval = 0;
  std::array<int64_t, kTables> dcQuantizer{};  // the first value of each table
};

struct ScanPart {
  Component* component;
  const HuffmanTable* dc;
  const HuffmanTable* ac;
};

// A scan header: its spectral selection, successive approximation and parts.
struct Scan {
  int firstCoefficient = 0;
  int lastCoefficient = 0;
  int approximationHigh = 0;
  int approximationLow = 0;
  std::vector<ScanPart> parts;
};

enum class Walked { kFine, kRefused, kOutOfMemory };

// Decodes the Huffman codes of every block of `scan`, whose coded data starts
// at `*at`, so that the decoder never runs out of coded data: a scan cut
// short or holding a code no table has does not decode. `*at` moves past
// them; `reason` says why a scan did not decode.
Walked DecodeScan(std::span<const uint8_t> file, size_t* at, Frame& frame, const Scan& scan,
                  std::string* reason);

}  // namespace jpeg
