/* Test program: what libmrf makes of a package file, of every truncation of
 * it and of it with each byte changed, one line each. Built for every target,
 * so that the host tests compare the board build's lines with the host's. */
#include <stdio.h>
#include <stdlib.h>

#include "mrf.h"

/* FNV-1a of a data block. */
static uint32_t hash(const uint8_t *p, uint32_t size) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < size; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

static void judge(const char *what, long at, const uint8_t *bytes, size_t size) {
  MrfPackage *package = NULL;
  MrfFault fault;
  int status = Mrf_OpenMemoryFault(bytes, size, &package, &fault);
  printf("%s %ld: %d %d %llu %u\n", what, at, status, (int)fault.rule,
         (unsigned long long)fault.offset, (unsigned)Mrf_Count(package));
  Mrf_Close(package);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: mrf_walk PACKAGE\n");
    return 2;
  }
  MrfPackage *package = NULL;
  MrfFault fault;
  int status = Mrf_OpenFault(argv[1], &package, &fault);
  printf("open: %d %d %llu\n", status, (int)fault.rule, (unsigned long long)fault.offset);
  uint32_t count = Mrf_Count(package);
  for (uint32_t i = 0; i < count; ++i) {
    MrfEntry e;
    MrfEntry first;
    Mrf_Entry(package, i, &e);
    Mrf_Find(package, e.id, &first);
    printf("entry %u: offset %u id %u type %u %u x %u x %u size %u hash %08x first %u\n",
           (unsigned)i, (unsigned)e.offset, (unsigned)e.id, (unsigned)e.type, (unsigned)e.width,
           (unsigned)e.height, (unsigned)e.bits_per_pixel, (unsigned)e.size,
           (unsigned)hash(e.data, e.size), (unsigned)first.offset);
  }
  Mrf_Close(package);

  FILE *file = fopen(argv[1], "rb");
  if (file == NULL) return 1;
  static uint8_t bytes[1 << 16];
  size_t size = fread(bytes, 1, sizeof bytes, file);
  fclose(file);
  for (size_t cut = 0; cut <= size; ++cut) judge("cut", (long)cut, bytes, cut);
  for (size_t at = 0; at < size; ++at) {
    bytes[at] ^= 0x41;
    judge("flip", (long)at, bytes, size);
    bytes[at] ^= 0x41;
  }
  return 0;
}
