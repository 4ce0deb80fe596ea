// libvellum: every operation is one request to the parameter zone driver.
#include "vellum.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The library's only state; -1 while the node is closed. Kept out of the
// dynamic symbol table but under its plain name in the library's own.
extern "C" {
__attribute__((visibility("hidden"))) int _vellum_fd = -1;
}

extern "C" int DeviceIoControl(int hDevice, int IoControlCOde, void *lpInBuf, u32 InBufSize,
                               void *lpOutBuf, u32 OutBufSize, u32 *lpBytesReturned,
                               void *reserver3) {
  (void)reserver3;
  WIN32_IOCTL_DATA data;
  data.pInBuf = lpInBuf;
  data.InSize = static_cast<int32_t>(InBufSize);
  data.pOutBuf = lpOutBuf;
  data.OutSize = static_cast<int32_t>(OutBufSize);
  data.pBytesReturned = lpBytesReturned;
  // The number is a 32-bit code; it must not be sign-extended on a 64-bit host.
  if (ioctl(hDevice, static_cast<unsigned int>(IoControlCOde), &data) < 0) {
    return -1;
  }
  return 0;
}

extern "C" u32 Vellum_Init() {
  if (_vellum_fd != -1) {
    return VELLUM_OK;
  }
  _vellum_fd = open(VELLUM_NODE, O_RDWR);
  return _vellum_fd == -1 ? VELLUM_E_FAIL : VELLUM_OK;
}

extern "C" u32 Vellum_Deinit() {
  if (_vellum_fd != -1) {
    close(_vellum_fd);
    _vellum_fd = -1;
  }
  return VELLUM_OK;
}

// Opens the node if needed; a failed open is simply tried again next call.
static bool vellum_open() {
  Vellum_Init();
  return _vellum_fd != -1;
}

static int vellum_request(unsigned int request, void *in, u32 in_size, void *out, u32 out_size,
                          u32 *bytes_returned) {
  return DeviceIoControl(_vellum_fd, static_cast<int>(request), in, in_size, out, out_size,
                         bytes_returned, nullptr);
}

static u32 status_of(int rc) { return rc == 0 ? VELLUM_OK : VELLUM_E_FAIL; }

static u32 count_of(int rc, u32 bytes_returned) { return rc == 0 ? bytes_returned : 0; }

extern "C" u32 Vellum_Read(u32 u4Idx, u32 *pu4Data) {
  if (pu4Data == nullptr) {
    return 0;
  }
  if (!vellum_open()) {
    return 0;
  }
  u32 index = u4Idx;
  u32 bytes_returned = 0;
  int rc = vellum_request(IOCTL_VELLUM_READ, &index, sizeof index, pu4Data, sizeof *pu4Data,
                          &bytes_returned);
  return count_of(rc, bytes_returned);
}

extern "C" u32 Vellum_Write(u32 u4Idx, u32 u4Data) {
  if (!vellum_open()) {
    return VELLUM_E_NOT_OPEN;
  }
  u32 words[2] = {u4Idx, u4Data};
  int rc = vellum_request(IOCTL_VELLUM_WRITE, words, sizeof words, nullptr, 0, nullptr);
  return status_of(rc);
}

extern "C" u32 Vellum_ReadBinary(u32 u4Idx, char *pbData, u32 u4Size) {
  if (pbData == nullptr) {
    return 0;
  }
  if (!vellum_open()) {
    return 0;
  }
  u32 index = u4Idx;
  u32 bytes_returned = 0;
  int rc = vellum_request(IOCTL_VELLUM_READ_BINARY, &index, sizeof index, pbData, u4Size,
                          &bytes_returned);
  return count_of(rc, bytes_returned);
}

// The driver takes the data to write from the out-buffer fields.
extern "C" u32 Vellum_WriteBinary(u32 u4Idx, char *pbData, u32 u4Size) {
  if (pbData == nullptr) {
    return VELLUM_E_FAIL;
  }
  if (!vellum_open()) {
    return VELLUM_E_NOT_OPEN;
  }
  u32 index = u4Idx;
  int rc = vellum_request(IOCTL_VELLUM_WRITE_BINARY, &index, sizeof index, pbData, u4Size, nullptr);
  return status_of(rc);
}

extern "C" u32 Vellum_ReadReserved(char *pbData, u32 u4Size) {
  if (pbData == nullptr) {
    return 0;
  }
  if (!vellum_open()) {
    return 0;
  }
  u32 bytes_returned = 0;
  int rc = vellum_request(IOCTL_VELLUM_READ_RESERVED, nullptr, 0, pbData, u4Size, &bytes_returned);
  return count_of(rc, bytes_returned);
}

// The driver takes the data to write from the out-buffer fields.
extern "C" u32 Vellum_WriteReserved(char *pbData, u32 u4Size) {
  if (pbData == nullptr) {
    return VELLUM_E_FAIL;
  }
  if (!vellum_open()) {
    return VELLUM_E_NOT_OPEN;
  }
  int rc = vellum_request(IOCTL_VELLUM_WRITE_RESERVED, nullptr, 0, pbData, u4Size, nullptr);
  return status_of(rc);
}

// The byte count is asked for but does not decide the result.
extern "C" u32 Vellum_ReadInfo(VELLUM_INFO_T *prInfo) {
  if (prInfo == nullptr) {
    return VELLUM_E_FAIL;
  }
  if (!vellum_open()) {
    return VELLUM_E_NOT_OPEN;
  }
  u32 bytes_returned = 0;
  int rc =
      vellum_request(IOCTL_VELLUM_READ_INFO, nullptr, 0, prInfo, sizeof *prInfo, &bytes_returned);
  return status_of(rc);
}

extern "C" u32 Vellum_Flush(int fgblock) {
  if (!vellum_open()) {
    return VELLUM_E_NOT_OPEN;
  }
  int block = fgblock;
  int rc = vellum_request(IOCTL_VELLUM_FLUSH, &block, sizeof block, nullptr, 0, nullptr);
  return status_of(rc);
}
