// The numbers of the board's drivers, written out as the drivers know them.
// The tests use these, never the programs' own header, so a wrong number
// there fails a test.
#pragma once

#include <cstdint>

namespace devsim::numbers {

// Nodes, as the programs open them.
inline constexpr const char *kLowPowerNode = "/dev/low_power";
inline constexpr const char *kBackcarNode = "/dev/backcardrv";
inline constexpr const char *kZoneNode = "/dev/vlm";
inline constexpr const char *kPortNode = "/dev/ttyQV4";

// Requests of the reverse-camera and power drivers.
inline constexpr uint32_t kAppReady = 0x80044D01;
inline constexpr uint32_t kArm2Stop = 0x80044D02;
inline constexpr uint32_t kArm2BuffMemset = 0x80044D03;
inline constexpr uint32_t kGpioInit = 0x80044D06;
inline constexpr uint32_t kBackcarOutOfRead = 0x4D08;
inline constexpr uint32_t kLowPowerOutOfRead = 0x4C03;
// The value the GPIO request carries itself.
inline constexpr uint32_t kGpioInitValue = 36;

// Requests of the parameter zone driver.
namespace zone {
inline constexpr uint32_t kRead = 0x220804;
inline constexpr uint32_t kWrite = 0x220808;
inline constexpr uint32_t kReadBinary = 0x22080C;
inline constexpr uint32_t kWriteBinary = 0x220810;
inline constexpr uint32_t kReadReserved = 0x220814;
inline constexpr uint32_t kWriteReserved = 0x220818;
inline constexpr uint32_t kReadInfo = 0x220820;
inline constexpr uint32_t kFlush = 0x220824;
}  // namespace zone

// Signals as the programs number them.
inline constexpr int kSigio = 29;
inline constexpr int kSigusr1 = 10;
inline constexpr int kLowPowerSignal = 42;
inline constexpr int kBackcarSignal = 43;

// Open flags (the same on the board and on this machine).
inline constexpr int kReadWrite = 02;

}  // namespace devsim::numbers
