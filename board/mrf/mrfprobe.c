/* mrfprobe: lists a package's entries as libmrf sees them, or the named ones. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mrf.h"

/* "image 3 x 2 RGB565, 12 bytes" */
static void print_kind(const MrfEntry *e) {
  /* The type needs no check here: opening refuses a package with an EntryType other than 1, 2 or
     3, so default can only be a sound. */
  switch (e->type) {
    case MRF_IMAGE:
      printf("image %u x %u %s", (unsigned)e->width, (unsigned)e->height,
             e->bits_per_pixel == 16 ? "RGB565" : "ARGB8888");
      break;
    case MRF_BINARY: printf("binary"); break;
    default: printf("sound"); break;
  }
  printf(", %u %s\n", (unsigned)e->size, e->size == 1 ? "byte" : "bytes");
}

/* An identifier as written: decimal, or hexadecimal after 0x. */
static int parse_id(const char *text, uint32_t *id) {
  /* strtoull skips leading spaces and takes a sign, turning "-1" into a huge value, so the text
     must start with a digit. */
  if (text[0] < '0' || text[0] > '9') return 0;
  char *end = NULL;
  /* On overflow strtoull returns ULLONG_MAX, which is also a valid result; only errno tells the
     two apart, so it is cleared first. */
  errno = 0;
  unsigned long long value = strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || value > UINT32_MAX) return 0;
  *id = (uint32_t)value;
  return 1;
}

/* Exits with 0 when all went well, 1 when the package, an identifier or the output failed, and 2
   for wrong arguments. The identifiers are parsed before the package is opened, so a bad one ends
   the run with nothing listed. */
int main(int argc, char **argv) {
  if (argc < 2 || argv[1][0] == '\0') {
    fprintf(stderr, "usage: mrfprobe PACKAGE [ID...]\n");
    return 2;
  }
  uint32_t *ids = NULL;
  if (argc > 2) {
    ids = malloc((size_t)(argc - 2) * sizeof *ids);
    if (ids == NULL) {
      fprintf(stderr, "mrfprobe: %s\n", Mrf_Error(MRF_ENOMEM));
      return 1;
    }
  }
  for (int i = 2; i < argc; ++i) {
    if (!parse_id(argv[i], &ids[i - 2])) {
      fprintf(stderr, "mrfprobe: '%s' is not an identifier (0 to 4294967295)\n", argv[i]);
      free(ids);
      return 2;
    }
  }

  MrfPackage *package = NULL;
  MrfFault fault;
  int status = Mrf_OpenFault(argv[1], &package, &fault);
  if (status == MRF_EOPEN) {
    fprintf(stderr, "mrfprobe: %s: %s: %s\n", argv[1], Mrf_Error(status), strerror(fault.os_error));
  } else if (status == MRF_EDAMAGED || status == MRF_ENOTPACKAGE) {
    fprintf(stderr, "mrfprobe: %s: %s: at offset %llu: %s\n", argv[1], Mrf_Error(status),
            (unsigned long long)fault.offset, Mrf_RuleText(fault.rule));
  } else if (status != MRF_OK) {
    fprintf(stderr, "mrfprobe: %s: %s\n", argv[1], Mrf_Error(status));
  }
  if (status != MRF_OK) {
    free(ids);
    return 1;
  }

  int missing = 0;
  MrfEntry entry;
  if (argc == 2) {
    const uint32_t count = Mrf_Count(package);
    for (uint32_t i = 0; i < count; ++i) {
      Mrf_Entry(package, i, &entry);
      printf("entry %u at offset %u: id %u, ", (unsigned)i, (unsigned)entry.offset,
             (unsigned)entry.id);
      print_kind(&entry);
    }
    printf("%s: %u %s\n", argv[1], (unsigned)count, count == 1 ? "entry" : "entries");
  } else {
    for (int i = 0; i < argc - 2; ++i) {
      /* A missing identifier does not end the run: the later ones are still printed, and the exit
         status becomes 1. */
      if (Mrf_Find(package, ids[i], &entry) != MRF_OK) {
        fprintf(stderr, "mrfprobe: %s: no entry has identifier %u\n", argv[1], (unsigned)ids[i]);
        missing = 1;
        continue;
      }
      printf("id %u at offset %u: ", (unsigned)entry.id, (unsigned)entry.offset);
      print_kind(&entry);
    }
  }
  /* Output may still sit in the buffer; flushing it first lets ferror below see a failed write,
     such as one to a full disk. */
  fflush(stdout);
  Mrf_Close(package);
  free(ids);
  if (ferror(stdout)) {
    fprintf(stderr, "mrfprobe: cannot write the listing\n");
    return 1;
  }
  return missing;
}
