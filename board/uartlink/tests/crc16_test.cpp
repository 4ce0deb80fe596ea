#include "crc16.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ascii(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The generating rule of the table, one bit at a time.
uint16_t reflected_step(uint8_t b) {
  uint16_t c = b;
  for (int i = 0; i < 8; ++i)
    c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0x8408) : static_cast<uint16_t>(c >> 1);
  return c;
}

struct CrcCase {
  const char *name;
  Bytes data;
  uint16_t crc;
};

TEST(CaGetCrc, KnownVectors) {
  const std::vector<CrcCase> cases = {
      {"empty", {}, 0x0000},
      {"one byte is its table entry", {0x01}, 0x1189},
      {"leading zeros change nothing", {0x00, 0x01}, 0x1189},
      {"digits 1 to 9", ascii("123456789"), 0x604A},
      {"abc", ascii("abc"), 0xBCE3},
      // What create_crc16 covers in the uartlink frame, field as zeros.
      {"frame body", {0x05, 0xB6, 0x0A, 0x00, 0x00, 0x01, 0xFF, 0xFF}, 0xE848},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ca_get_crc(c.data.data(), static_cast<uint16_t>(c.data.size())), c.crc) << c.name;
  }
}

TEST(CaGetCrc, TableFollowsGeneratingRule) {
  // A single byte b from crc 0 yields exactly the table entry b.
  for (int b = 0; b < 256; ++b) {
    uint8_t byte = static_cast<uint8_t>(b);
    EXPECT_EQ(ca_get_crc(&byte, 1), reflected_step(byte)) << "entry " << b;
  }
  const std::vector<std::pair<uint8_t, uint16_t>> telling_rows = {
      {0, 0x0000}, {1, 0x1189},  {2, 0x2312},   {3, 0x329B},
      {8, 0x8C48}, {16, 0x1081}, {128, 0x8408}, {255, 0x0F78},
  };
  for (const auto &[index, entry] : telling_rows) {
    EXPECT_EQ(ca_get_crc(&index, 1), entry) << "entry " << int(index);
  }
}

TEST(CaGetCrc, ReadsOnlyLenBytes) {
  const Bytes data = ascii("123456789xyz");
  EXPECT_EQ(ca_get_crc(data.data(), 9), 0x604A);
  // The update shifts left: a right-shifting update over the same table would give 0x2189.
  EXPECT_NE(ca_get_crc(data.data(), 9), 0x2189);
}

struct FrameCase {
  const char *name;
  Bytes frame;
  Bytes expected;
  uint16_t crc;
};

TEST(CreateCrc16, FillsFieldLowByteFirst) {
  const Bytes link_frame = {0xA0, 0x55, 0x05, 0xB6, 0x0A, 0x48, 0xE8, 0x01, 0xFF, 0xFF};
  const std::vector<FrameCase> cases = {
      {"field zero",
       {0xA0, 0x55, 0x05, 0xB6, 0x0A, 0x00, 0x00, 0x01, 0xFF, 0xFF},
       link_frame,
       0xE848},
      {"field garbage",
       {0xA0, 0x55, 0x05, 0xB6, 0x0A, 0x12, 0x34, 0x01, 0xFF, 0xFF},
       link_frame,
       0xE848},
      {"field already right", link_frame, link_frame, 0xE848},
      // Leading bytes are not covered: changing them leaves the CRC alone.
      {"leading bytes not covered",
       {0x00, 0x00, 0x05, 0xB6, 0x0A, 0xAA, 0xBB, 0x01, 0xFF, 0xFF},
       {0x00, 0x00, 0x05, 0xB6, 0x0A, 0x48, 0xE8, 0x01, 0xFF, 0xFF},
       0xE848},
      // Shortest frame: bytes 2 to 4 and the two zeroed field bytes.
      {"seven bytes",
       {0xA0, 0x55, 0x01, 0x02, 0x03, 0xEE, 0xEE},
       {0xA0, 0x55, 0x01, 0x02, 0x03, 0x8D, 0x4B},
       0x4B8D},
  };
  for (const auto &c : cases) {
    Bytes frame = c.frame;
    EXPECT_EQ(create_crc16(frame.data(), static_cast<uint16_t>(frame.size())), c.crc) << c.name;
    EXPECT_EQ(frame, c.expected) << c.name;
  }
}

TEST(CreateCrc16, SecondCallGivesSameBytes) {
  Bytes frame = {0xA0, 0x55, 0x05, 0xB6, 0x0A, 0x77, 0x66, 0x01, 0xFF, 0xFF};
  const uint16_t first = create_crc16(frame.data(), static_cast<uint16_t>(frame.size()));
  const Bytes after_first = frame;
  EXPECT_EQ(create_crc16(frame.data(), static_cast<uint16_t>(frame.size())), first);
  EXPECT_EQ(frame, after_first);
}

}  // namespace
