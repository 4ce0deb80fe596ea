// libvellum: the parameter zone of the board, behind the driver at "/dev/vlm".
//
// The library keeps one descriptor for the whole process. It opens the node
// on first use (any operation, or Vellum_Init) and tries again on every call
// while the open fails; Vellum_Deinit closes it and the next call reopens it.
// Each operation is exactly one driver request; the caller's buffers are
// handed to the driver by address for the duration of that call. Nothing is
// printed, nothing is allocated, and errno is left as the failing call set it.
//
// Results: status operations return VELLUM_OK, VELLUM_E_FAIL (the driver
// refused, or a required pointer is null) or VELLUM_E_NOT_OPEN (the node could
// not be opened). Vellum_Read, Vellum_ReadBinary and Vellum_ReadReserved
// return the driver's byte count instead, 0 on any failure, so 0 cannot be
// told apart from a request in which the driver reported no bytes.
//
// Threads: there is no lock. Once the node is open, calls from several
// threads are independent requests on the same descriptor. Opening and
// closing are not guarded: a program that uses the library from several
// threads calls Vellum_Init once before starting them, and Vellum_Deinit
// only after they have stopped.
#pragma once

#include "vellum_ioctl.h"

#define VELLUM_OK 0x00000000u
#define VELLUM_E_FAIL 0x80000000u
#define VELLUM_E_NOT_OPEN 0x80000001u

#define VELLUM_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// One request over ioctl, with an in-buffer, an out-buffer and a pointer that
// receives the driver's byte count. Returns 0 when ioctl returned zero or
// more, -1 when it failed; reserver3 is not used. Unlike the Windows call of
// this name, 0 means success.
VELLUM_EXPORT int DeviceIoControl(int hDevice, int IoControlCOde, void *lpInBuf, u32 InBufSize,
                                  void *lpOutBuf, u32 OutBufSize, u32 *lpBytesReturned,
                                  void *reserver3);

// Opens the node if it is not open: VELLUM_OK when it is open afterwards,
// VELLUM_E_FAIL when the open failed.
VELLUM_EXPORT u32 Vellum_Init(void);
// Closes the node if it is open. Always VELLUM_OK.
VELLUM_EXPORT u32 Vellum_Deinit(void);

// The 32-bit value at u4Idx into *pu4Data; returns the byte count.
VELLUM_EXPORT u32 Vellum_Read(u32 u4Idx, u32 *pu4Data);
VELLUM_EXPORT u32 Vellum_Write(u32 u4Idx, u32 u4Data);
// Binary record u4Idx, u4Size bytes at pbData; the read returns the byte count.
VELLUM_EXPORT u32 Vellum_ReadBinary(u32 u4Idx, char *pbData, u32 u4Size);
VELLUM_EXPORT u32 Vellum_WriteBinary(u32 u4Idx, char *pbData, u32 u4Size);
// The reserved area, u4Size bytes at pbData; the read returns the byte count.
VELLUM_EXPORT u32 Vellum_ReadReserved(char *pbData, u32 u4Size);
VELLUM_EXPORT u32 Vellum_WriteReserved(char *pbData, u32 u4Size);
VELLUM_EXPORT u32 Vellum_ReadInfo(VELLUM_INFO_T *prInfo);
// Writes the zone out to its store; fgblock is passed to the driver as is.
VELLUM_EXPORT u32 Vellum_Flush(int fgblock);

#ifdef __cplusplus
}
#endif
