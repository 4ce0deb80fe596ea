// Test program: runs libvellum calls named on the command line, one line of
// output per step, so that a host test can check results natively and under
// qemu. Buffers are the walker's own, so their addresses can be compared with
// what the driver received.
//
//   init | deinit | isopen | mkzone | rmzone
//   read IDX [null] | write IDX VALUE
//   readbin IDX SIZE [null] | writebin IDX SIZE [null]
//   readres SIZE [null] | writeres SIZE [null]
//   info [null] | flush FGBLOCK
//
// Written data is the pattern seed + i (seed: the index, 0x80 for the
// reserved area); the asked-for bytes of every read are printed in hex.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../../sim/sim.h"
#include "vellum.h"

static char zone_path[PATH_MAX];
static char data_buf[2048];

static unsigned long address(const void *p) { return (unsigned long)(uintptr_t)p; }

static u32 number(const char *text) { return (u32)strtoul(text, nullptr, 0); }

static void print_bytes(const char *bytes, u32 count) {
  printf(" data=");
  for (u32 i = 0; i < count && i < sizeof data_buf; ++i) {
    printf("%02x", (unsigned char)bytes[i]);
  }
}

static void fill_pattern(u32 seed, u32 size) {
  for (u32 i = 0; i < size && i < sizeof data_buf; ++i) {
    data_buf[i] = (char)(seed + i);
  }
}

// Descriptors of this process that refer to the zone entry.
static int open_count(void) {
  char real_zone[PATH_MAX];
  if (realpath(zone_path, real_zone) == nullptr) {
    return 0;
  }
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    return -1;
  }
  int count = 0;
  while (struct dirent *e = readdir(dir)) {
    char target[PATH_MAX];
    ssize_t n = readlinkat(dirfd(dir), e->d_name, target, sizeof target - 1);
    if (n > 0) {
      target[n] = '\0';
      count += strcmp(target, real_zone) == 0;
    }
  }
  closedir(dir);
  return count;
}

static bool wants_null(int argc, char **argv, int at) {
  return at < argc && strcmp(argv[at], "null") == 0;
}

// Runs the step at argv[i]; returns how many words it used, 0 when unknown.
static int step(int argc, char **argv, int i) {
  const char *cmd = argv[i];
  auto arg = [&](int k) { return i + k < argc ? number(argv[i + k]) : 0u; };
  u32 result = 0;
  int used = 1;
  errno = 0;
  if (strcmp(cmd, "init") == 0) {
    result = Vellum_Init();
  } else if (strcmp(cmd, "deinit") == 0) {
    result = Vellum_Deinit();
  } else if (strcmp(cmd, "isopen") == 0) {
    printf("isopen %d\n", open_count());
    return 1;
  } else if (strcmp(cmd, "mkzone") == 0 || strcmp(cmd, "rmzone") == 0) {
    if (cmd[0] == 'm') {
      int fd = open(zone_path, O_WRONLY | O_CREAT, 0644);
      if (fd >= 0) {
        close(fd);
      }
    } else {
      unlink(zone_path);
    }
    printf("%s\n", cmd);
    return 1;
  } else if (strcmp(cmd, "read") == 0) {
    bool null = wants_null(argc, argv, i + 2);
    u32 value = 0;
    result = Vellum_Read(arg(1), null ? nullptr : &value);
    int saved = errno;
    printf("read result=0x%x errno=%d buf=0x%lx value=0x%x\n", result, saved,
           null ? 0ul : address(&value), value);
    return null ? 3 : 2;
  } else if (strcmp(cmd, "write") == 0) {
    result = Vellum_Write(arg(1), arg(2));
    used = 3;
  } else if (strcmp(cmd, "readbin") == 0 || strcmp(cmd, "readres") == 0) {
    bool binary = cmd[4] == 'b';
    int size_at = binary ? 2 : 1;
    bool null = wants_null(argc, argv, i + size_at + 1);
    u32 size = arg(size_at);
    memset(data_buf, 0xee, sizeof data_buf);
    char *buf = null ? nullptr : data_buf;
    result = binary ? Vellum_ReadBinary(arg(1), buf, size) : Vellum_ReadReserved(buf, size);
    int saved = errno;
    printf("%s result=0x%x errno=%d buf=0x%lx", cmd, result, saved, address(buf));
    // All of the asked-for bytes: data may arrive without a byte count.
    print_bytes(data_buf, size);
    printf("\n");
    return size_at + 1 + (null ? 1 : 0);
  } else if (strcmp(cmd, "writebin") == 0 || strcmp(cmd, "writeres") == 0) {
    bool binary = cmd[5] == 'b';
    int size_at = binary ? 2 : 1;
    bool null = wants_null(argc, argv, i + size_at + 1);
    u32 size = arg(size_at);
    fill_pattern(binary ? arg(1) : 0x80, size);
    char *buf = null ? nullptr : data_buf;
    result = binary ? Vellum_WriteBinary(arg(1), buf, size) : Vellum_WriteReserved(buf, size);
    int saved = errno;
    printf("%s result=0x%x errno=%d buf=0x%lx\n", cmd, result, saved, address(buf));
    return size_at + 1 + (null ? 1 : 0);
  } else if (strcmp(cmd, "info") == 0) {
    bool null = wants_null(argc, argv, i + 1);
    VELLUM_INFO_T info;
    memset(&info, 0, sizeof info);
    result = Vellum_ReadInfo(null ? nullptr : &info);
    int saved = errno;
    printf("info result=0x%x errno=%d buf=0x%lx fields=%u,%u,%u,%u,%u,%u,%u,%u,%u\n", result, saved,
           null ? 0ul : address(&info), info.u4RdValueNum, info.u4RdBinaryNum, info.u4RdBinarySize,
           info.u4WrValueNum, info.u4WrBinaryNum, info.u4WrBinarySize, info.u4FsValueNum,
           info.u4FsBinaryNum, info.u4FsBinarySize);
    return null ? 2 : 1;
  } else if (strcmp(cmd, "flush") == 0) {
    result = Vellum_Flush((int)arg(1));
    used = 2;
  } else {
    return 0;
  }
  int saved = errno;
  printf("%s result=0x%x errno=%d\n", cmd, result, saved);
  return used;
}

int main(int argc, char **argv) {
  const char *dir = getenv(SIM_DIR_ENV);
  snprintf(zone_path, sizeof zone_path, "%s/vlm", dir != nullptr ? dir : ".");
  for (int i = 1; i < argc;) {
    int used = step(argc, argv, i);
    if (used == 0) {
      printf("unknown step %s\n", argv[i]);
      return 2;
    }
    i += used;
  }
  return 0;
}
