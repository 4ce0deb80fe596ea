// Requests and records of the parameter zone driver behind "/dev/vlm".
// Shared by the library and anything that plays or watches the driver;
// usable from C and C++.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint32_t u32;

// The driver's device node.
#define VELLUM_NODE "/dev/vlm"

// Control codes in the Windows layout: device type 0x22, any access,
// buffered transfer. Read as Linux request numbers their direction is 0.
#define VELLUM_DEVICE_TYPE 0x22u
#define VELLUM_CTL_CODE(function) ((VELLUM_DEVICE_TYPE << 16) | (0u << 14) | ((function) << 2) | 0u)

#define IOCTL_VELLUM_READ VELLUM_CTL_CODE(0x201u)            // 0x220804
#define IOCTL_VELLUM_WRITE VELLUM_CTL_CODE(0x202u)           // 0x220808
#define IOCTL_VELLUM_READ_BINARY VELLUM_CTL_CODE(0x203u)     // 0x22080C
#define IOCTL_VELLUM_WRITE_BINARY VELLUM_CTL_CODE(0x204u)    // 0x220810
#define IOCTL_VELLUM_READ_RESERVED VELLUM_CTL_CODE(0x205u)   // 0x220814
#define IOCTL_VELLUM_WRITE_RESERVED VELLUM_CTL_CODE(0x206u)  // 0x220818
// Function code 0x207 is never issued.
#define IOCTL_VELLUM_READ_INFO VELLUM_CTL_CODE(0x208u)  // 0x220820
#define IOCTL_VELLUM_FLUSH VELLUM_CTL_CODE(0x209u)      // 0x220824

// The record whose address is the ioctl argument. Every pointer is an address
// in the calling process; the driver follows them itself.
typedef struct {
  void *pInBuf;         // data for the driver, or null
  int32_t InSize;       // length of pInBuf in bytes
  void *pOutBuf;        // caller's out-buffer, or null
  int32_t OutSize;      // length of pOutBuf in bytes
  u32 *pBytesReturned;  // where the driver stores its byte count, or null
} WIN32_IOCTL_DATA;

// Zone information, filled by the driver: for the Rd, Wr and Fs groups a
// number of values, a number of binary records and a binary size.
typedef struct _VELLUM_INFO_T {
  u32 u4RdValueNum;
  u32 u4RdBinaryNum;
  u32 u4RdBinarySize;
  u32 u4WrValueNum;
  u32 u4WrBinaryNum;
  u32 u4WrBinarySize;
  u32 u4FsValueNum;
  u32 u4FsBinaryNum;
  u32 u4FsBinarySize;
} VELLUM_INFO_T;

#ifdef __cplusplus
#define VELLUM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VELLUM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

// The driver on the 32-bit board reads these exact layouts.
VELLUM_STATIC_ASSERT(sizeof(VELLUM_INFO_T) == 36, "VELLUM_INFO_T must be 36 bytes");
VELLUM_STATIC_ASSERT(sizeof(void *) != 4 || sizeof(WIN32_IOCTL_DATA) == 20,
                     "WIN32_IOCTL_DATA must be 20 bytes on a 32-bit board");
VELLUM_STATIC_ASSERT(sizeof(void *) != 4 || (offsetof(WIN32_IOCTL_DATA, InSize) == 4 &&
                                             offsetof(WIN32_IOCTL_DATA, pOutBuf) == 8 &&
                                             offsetof(WIN32_IOCTL_DATA, OutSize) == 12 &&
                                             offsetof(WIN32_IOCTL_DATA, pBytesReturned) == 16),
                     "WIN32_IOCTL_DATA fields must sit at 0, 4, 8, 12 and 16 on a 32-bit board");
