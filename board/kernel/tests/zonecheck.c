/* Drives every request of the zone driver through libvellum and through raw
 * records with bad addresses; prints one line for each check that fails and
 * exits 1 if any did. "zonecheck kept" only checks what an earlier run left
 * in the zone. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "vellum.h"

static int failed;

static void check(int ok, const char *what) {
  if (!ok) {
    printf("FAIL: %s\n", what);
    failed = 1;
  }
}

#define KEPT_INDEX 5u
#define KEPT_VALUE 0xdeadbeefu

static void library_requests(void) {
  u32 value = 0;
  char bytes[16] = {0};
  VELLUM_INFO_T info;

  check(Vellum_Init() == VELLUM_OK, "Vellum_Init opens the node");
  check(Vellum_Write(KEPT_INDEX, KEPT_VALUE) == VELLUM_OK, "Vellum_Write");
  check(Vellum_Read(KEPT_INDEX, &value) == 4 && value == KEPT_VALUE,
        "Vellum_Read returns 4 and the value written");
  check(Vellum_Write(0x20000, 1) == VELLUM_E_FAIL, "Vellum_Write past the last index fails");

  check(Vellum_WriteBinary(3, (char *)"hello", 5) == VELLUM_OK, "Vellum_WriteBinary");
  check(Vellum_ReadBinary(3, bytes, sizeof bytes) == 5 && memcmp(bytes, "hello", 5) == 0,
        "Vellum_ReadBinary returns the record's 5 bytes");
  memset(bytes, 0, sizeof bytes);
  check(Vellum_ReadBinary(3, bytes, 2) == 2 && memcmp(bytes, "he\0", 3) == 0,
        "Vellum_ReadBinary stops at the out-buffer's length");
  check(Vellum_ReadBinary(3, bytes, 0) == 0, "Vellum_ReadBinary of 0 bytes");
  check(Vellum_ReadBinary(64, bytes, sizeof bytes) == 0, "Vellum_ReadBinary past the last record");
  char big[300] = {0};
  check(Vellum_WriteBinary(4, big, sizeof big) == VELLUM_E_FAIL,
        "Vellum_WriteBinary larger than a record fails");

  check(Vellum_WriteReserved((char *)"reserved", 8) == VELLUM_OK, "Vellum_WriteReserved");
  memset(bytes, 0, sizeof bytes);
  check(Vellum_ReadReserved(bytes, sizeof bytes) == 8 && memcmp(bytes, "reserved", 8) == 0,
        "Vellum_ReadReserved returns the 8 bytes");

  memset(&info, 0xff, sizeof info);
  check(Vellum_ReadInfo(&info) == VELLUM_OK, "Vellum_ReadInfo");
  check(info.u4RdValueNum == 0x20000 && info.u4RdBinaryNum == 64 && info.u4RdBinarySize == 256 &&
            info.u4FsBinarySize == 256,
        "Vellum_ReadInfo fills the record");
  check(Vellum_Flush(1) == VELLUM_OK && Vellum_Flush(0) == VELLUM_OK, "Vellum_Flush");
  check(Vellum_Deinit() == VELLUM_OK, "Vellum_Deinit");
}

/* Raw records: each bad address is answered with EFAULT, never a crash. */
static void bad_addresses(void) {
  int fd = open(VELLUM_NODE, O_RDWR);
  u32 index = KEPT_INDEX, record = 3, value = 0, count = 0;
  u32 pair[2] = {KEPT_INDEX, 1};
  void *bad = (void *)16; /* never mapped */
  struct {
    const char *what;
    unsigned int request;
    WIN32_IOCTL_DATA data;
    int error; /* 0: succeeds */
  } cases[] = {
      {"read, good buffers", IOCTL_VELLUM_READ, {&index, 4, &value, 4, &count}, 0},
      {"read, bad in-buffer", IOCTL_VELLUM_READ, {bad, 4, &value, 4, &count}, EFAULT},
      {"read, bad out-buffer", IOCTL_VELLUM_READ, {&index, 4, bad, 4, &count}, EFAULT},
      {"read, bad count pointer", IOCTL_VELLUM_READ, {&index, 4, &value, 4, bad}, EFAULT},
      {"read, no in-buffer", IOCTL_VELLUM_READ, {NULL, 0, &value, 4, &count}, EINVAL},
      {"write, bad in-buffer", IOCTL_VELLUM_WRITE, {bad, 8, NULL, 0, NULL}, EFAULT},
      {"write, one word only", IOCTL_VELLUM_WRITE, {pair, 4, NULL, 0, NULL}, EINVAL},
      {"write binary, bad data", IOCTL_VELLUM_WRITE_BINARY, {&record, 4, bad, 8, NULL}, EFAULT},
      {"read binary, bad out-buffer",
       IOCTL_VELLUM_READ_BINARY,
       {&record, 4, bad, 8, &count},
       EFAULT},
      {"write reserved, bad data", IOCTL_VELLUM_WRITE_RESERVED, {NULL, 0, bad, 8, NULL}, EFAULT},
      {"read reserved, bad out-buffer",
       IOCTL_VELLUM_READ_RESERVED,
       {NULL, 0, bad, 8, &count},
       EFAULT},
      {"read info, bad out-buffer", IOCTL_VELLUM_READ_INFO, {NULL, 0, bad, 36, &count}, EFAULT},
      {"read info, short out-buffer", IOCTL_VELLUM_READ_INFO, {NULL, 0, &value, 4, &count}, EINVAL},
      {"flush, bad in-buffer", IOCTL_VELLUM_FLUSH, {bad, 4, NULL, 0, NULL}, EFAULT},
      {"function 0x207", VELLUM_CTL_CODE(0x207u), {NULL, 0, NULL, 0, NULL}, ENOTTY},
  };
  char what[128];

  check(fd >= 0, "open " VELLUM_NODE);
  for (size_t i = 0; i < sizeof cases / sizeof *cases; ++i) {
    errno = 0;
    int r = ioctl(fd, cases[i].request, &cases[i].data);
    snprintf(what, sizeof what, "%s: result %d errno %d, want errno %d", cases[i].what, r, errno,
             cases[i].error);
    check(cases[i].error == 0 ? r == 0 : r == -1 && errno == cases[i].error, what);
  }
  errno = 0;
  check(ioctl(fd, IOCTL_VELLUM_READ, bad) == -1 && errno == EFAULT, "bad record address");
  check(value == KEPT_VALUE && count == 4, "the good read filled the value and the count");
  close(fd);
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "kept") == 0) {
    u32 value = 0;
    check(Vellum_Read(KEPT_INDEX, &value) == 4 && value == KEPT_VALUE,
          "the value of the earlier run is kept");
    return failed;
  }
  library_requests();
  bad_addresses();
  return failed;
}
