/* libmrf: reads resource packages ("MRF" files) in place.
 *
 * A package is checked whole when it is opened; a package that breaks any
 * layout rule is refused, with the offset of the first structure at fault.
 * An open package hands out its entries by position or by identifier; the
 * data of an entry points into the bytes the package was opened over.
 *
 * The library keeps no global state and prints nothing. An open package is
 * never changed after Mrf_Open returns, so any number of threads may read it
 * at once; Mrf_Close must come after the last of them.
 */
#ifndef MRF_H
#define MRF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define MRF_API __attribute__((visibility("default")))
#else
#define MRF_API
#endif

/* Status codes: 0 or a negative code. */
enum {
  MRF_OK = 0,
  MRF_EOPEN = -1,        /* the file cannot be opened, read or mapped */
  MRF_ENOTPACKAGE = -2,  /* shorter than a package header, or no "MRF" magic */
  MRF_EDAMAGED = -3,     /* a layout rule is broken */
  MRF_ENOENTRY = -4,     /* no entry has that identifier */
  MRF_ERANGE = -5,       /* the index is not below Mrf_Count */
  MRF_ENOMEM = -6,       /* no memory for the index */
  MRF_EINVAL = -7        /* a required pointer is NULL */
};

/* EntryType values. */
enum { MRF_IMAGE = 1, MRF_BINARY = 2, MRF_SOUND = 3 };

/* The rule a refused package breaks first, in the order the check meets them. */
typedef enum MrfRule {
  MRF_RULE_NONE = 0,
  MRF_RULE_FILE_TOO_SHORT,    /* shorter than the 36-byte package header */
  MRF_RULE_MAGIC,             /* the first 8 bytes are not "MRF" */
  MRF_RULE_CONSTANT,          /* the word at offset 8 is not 1 */
  MRF_RULE_PACKAGE_RESERVED,  /* bytes 12 to 31 are not zero */
  MRF_RULE_FIRST_ENTRY,       /* FirstEntryOffset is not 36 */
  MRF_RULE_ALIGNMENT,         /* an entry header starts off a multiple of 4 */
  MRF_RULE_HEADER_OUTSIDE,    /* the file ends inside or before an entry header */
  MRF_RULE_ENTRY_TYPE,        /* EntryType is not 1, 2 or 3 */
  MRF_RULE_HEADER_SIZE,       /* HeaderSize is not 40 or 52, or not the kind's */
  MRF_RULE_ENTRY_RESERVED,    /* entry bytes 8 to 23 are not zero */
  MRF_RULE_DATA_OFFSET,       /* DataOffset is not header offset + HeaderSize */
  MRF_RULE_DATA_OUTSIDE,      /* the data block runs past the end of the file */
  MRF_RULE_BITS_PER_PIXEL,    /* an image's BitsPerPixel is not 16 or 32 */
  MRF_RULE_IMAGE_DATA_SIZE,   /* an image's DataSize is not its pixels' size */
  MRF_RULE_NEXT_OFFSET,       /* NextOffset is neither 0 nor DataOffset + DataSize */
  MRF_RULE_PADDING,           /* the bytes before the next header are not zero */
  MRF_RULE_CHAIN_LOOPS,       /* NextOffset does not lead past the header */
  MRF_RULE_NEXT_OUTSIDE,      /* NextOffset points past the end of the file */
  MRF_RULE_CHAIN_NOT_ENDED,   /* the file ends, but NextOffset is not 0 */
  MRF_RULE_TRAILING_BYTES     /* bytes follow the last entry's data */
} MrfRule;

/* Why an open failed. */
typedef struct MrfFault {
  int code;        /* the status the open returned */
  MrfRule rule;    /* MRF_EDAMAGED and MRF_ENOTPACKAGE: the first rule broken */
  uint64_t offset; /* the header at fault: 0 for the package header, else the
                      entry header's offset */
  int os_error;    /* MRF_EOPEN: the errno of the failed call */
} MrfFault;

/* One entry, as its header gives it. */
typedef struct MrfEntry {
  uint32_t id;             /* ResourceId */
  uint32_t type;           /* EntryType: MRF_IMAGE, MRF_BINARY or MRF_SOUND */
  uint32_t width;          /* images: pixels; 0 for raw entries */
  uint32_t height;         /* images: pixels; 0 for raw entries */
  uint32_t bits_per_pixel; /* images: 16 (RGB565) or 32 (ARGB8888); 0 for raw */
  const uint8_t *data;     /* the data block, inside the package's bytes */
  uint32_t size;           /* DataSize */
  uint32_t offset;         /* the entry header's offset in the package */
} MrfEntry;

typedef struct MrfPackage MrfPackage;

/* Maps the file read-only and opens the package in it. On failure *out is NULL. */
MRF_API int Mrf_Open(const char *path, MrfPackage **out);
/* Opens the package in the caller's bytes, which must outlive it. */
MRF_API int Mrf_OpenMemory(const void *bytes, size_t size, MrfPackage **out);
/* The same, saying why a package was refused; fault may be NULL. */
MRF_API int Mrf_OpenFault(const char *path, MrfPackage **out, MrfFault *fault);
MRF_API int Mrf_OpenMemoryFault(const void *bytes, size_t size, MrfPackage **out,
                                MrfFault *fault);
/* Frees the index and unmaps the file; NULL is allowed. */
MRF_API void Mrf_Close(MrfPackage *package);

/* The number of entries. */
MRF_API uint32_t Mrf_Count(const MrfPackage *package);
/* The entry at index, in package order. */
MRF_API int Mrf_Entry(const MrfPackage *package, uint32_t index, MrfEntry *out);
/* The first entry, in package order, with the identifier id. */
MRF_API int Mrf_Find(const MrfPackage *package, uint32_t id, MrfEntry *out);

/* A text for a status code, never NULL. */
MRF_API const char *Mrf_Error(int code);
/* A text for a rule, never NULL. */
MRF_API const char *Mrf_RuleText(MrfRule rule);

#ifdef __cplusplus
}
#endif

#endif /* MRF_H */
