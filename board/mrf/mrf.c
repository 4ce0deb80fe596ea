/* The package check, the index by identifier and the lookups. The check reads
 * the package header, every entry header and the padding between entries,
 * never a data block, and stops at the first rule broken. */
#include "mrf.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "mrf_map.h"

/* Opens a resource package held in memory or mapped from a file, and hands out its entries by
   position or by identifier. Every open ends in open_bytes, which checks the package header, then
   follows the chain with check_entry, gathering offsets and keys in a Walk whose arrays pass to
   the MrfPackage on success. The lookups read headers without checking them again, so the bytes
   must stay in place and unchanged until Mrf_Close. A failed open reports a status code and,
   through MrfFault, the rule broken and the offset of the header concerned. */
enum {
  PACKAGE_HEADER_SIZE = 36,
  RAW_HEADER_SIZE = 40,
  IMAGE_HEADER_SIZE = 52,
  FIRST_ENTRY_OFFSET = 36,
  PACKAGE_CONSTANT = 1,
  /* Entry header fields. */
  AT_HEADER_SIZE = 0,
  AT_ENTRY_TYPE = 4,
  AT_RESERVED = 8,
  AT_RESOURCE_ID = 24,
  AT_DATA_OFFSET = 28,
  AT_DATA_SIZE = 32,
  AT_NEXT_OFFSET = 36,
  /* These three words exist only in the 52-byte image header; in the 40-byte kind, offset 40 is
     already data. */
  AT_WIDTH = 40,
  AT_HEIGHT = 44,
  AT_BITS_PER_PIXEL = 48
};

static const uint8_t package_magic[8] = {0x4D, 0, 0x52, 0, 0x46, 0, 0, 0};

/* An entry of the index by identifier. */
typedef struct MrfKey {
  uint32_t id;
  /* Position in package order, the subscript into MrfPackage.offsets. */
  uint32_t index;
} MrfKey;

struct MrfPackage {
  /* Borrowed from the caller when opened from memory, so the caller must keep them until
     Mrf_Close. */
  const uint8_t *bytes;
  size_t size;
  int mapped; /* bytes are a mapping of Mrf_Open's, to be unmapped */
  uint32_t count;
  /* This array and keys hold count elements in use, and both are NULL for a package without
     entries. */
  uint32_t *offsets; /* entry header offsets, in package order */
  MrfKey *keys;      /* sorted by identifier, then by index */
};

/* Little-endian, put together byte by byte so that neither host byte order nor alignment matters.
   The casts come before the shifts because a byte of 0x80 or more shifted by 24 would overflow
   int. */
static uint32_t get_u32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* 81 gives 84, and 84 stays 84. The 64-bit type keeps offsets near 4 GiB from wrapping to 0. */
static uint64_t align_up4(uint64_t offset) { return (offset + 3) & ~(uint64_t)3; }

static int all_zero(const uint8_t *p, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (p[i] != 0) return 0;
  }
  return 1;
}

/* The check's state while it walks the chain. */
typedef struct Walk {
  const uint8_t *bytes;
  uint64_t size;
  uint32_t count;
  uint32_t capacity;
  uint32_t *offsets;
  MrfKey *keys;
  /* Equal neighbours leave it set, since they are already in package order. */
  int sorted; /* identifiers so far never decrease */
} Walk;

/* Returns the code so that a caller can record and return in one statement. It leaves os_error
   alone, which Mrf_OpenFault sets beforehand. */
static int refuse(MrfFault *fault, int code, MrfRule rule, uint64_t offset) {
  fault->code = code;
  fault->rule = rule;
  fault->offset = offset;
  return code;
}

static int damaged(MrfFault *fault, MrfRule rule, uint64_t offset) {
  return refuse(fault, MRF_EDAMAGED, rule, offset);
}

static int check_package_header(const Walk *w, MrfFault *fault) {
  /* Must come first: the reads below reach byte 35. A short file or wrong magic means "not a
     package"; every later rule means "damaged". */
  if (w->size < PACKAGE_HEADER_SIZE) return refuse(fault, MRF_ENOTPACKAGE, MRF_RULE_FILE_TOO_SHORT, 0);
  const uint8_t *h = w->bytes;
  /* Compares all 8 bytes by length, since a string comparison would stop at the first zero byte. */
  if (memcmp(h, package_magic, sizeof package_magic) != 0) {
    return refuse(fault, MRF_ENOTPACKAGE, MRF_RULE_MAGIC, 0);
  }
  if (get_u32(h + 8) != PACKAGE_CONSTANT) return damaged(fault, MRF_RULE_CONSTANT, 0);
  if (!all_zero(h + 12, 20)) return damaged(fault, MRF_RULE_PACKAGE_RESERVED, 0);
  if (get_u32(h + 32) != FIRST_ENTRY_OFFSET) return damaged(fault, MRF_RULE_FIRST_ENTRY, 0);
  return MRF_OK;
}

/* Width x Height x bytes per pixel, or -1 when it does not fit 32 bits. */
static int64_t pixel_bytes(uint32_t width, uint32_t height, uint32_t bytes_per_pixel) {
  uint64_t pixels = (uint64_t)width * height;
  /* 65536 x 65536 is 2^32 and is turned away here. With pixels held to 32 bits, the multiplication
     below cannot overflow 64. */
  if (pixels > UINT32_MAX) return -1;
  uint64_t bytes = pixels * bytes_per_pixel;
  if (bytes > UINT32_MAX) return -1;
  return (int64_t)bytes;
}

static int remember(Walk *w, uint64_t offset, uint32_t id) {
  if (w->count == w->capacity) {
    /* An entry takes at least 40 bytes, so the count fits 32 bits. */
    uint32_t capacity = w->capacity == 0 ? 64 : w->capacity * 2;
    uint32_t *offsets = realloc(w->offsets, (size_t)capacity * sizeof *offsets);
    if (offsets == NULL) return MRF_ENOMEM;
    /* Stored at once because realloc may have freed the old block. If the second realloc fails,
       open_bytes then still frees a valid pointer. */
    w->offsets = offsets;
    MrfKey *keys = realloc(w->keys, (size_t)capacity * sizeof *keys);
    if (keys == NULL) return MRF_ENOMEM;
    w->keys = keys;
    /* Raised only after both arrays have grown, so it never promises more room than either has. */
    w->capacity = capacity;
  }
  if (w->count > 0 && id < w->keys[w->count - 1].id) w->sorted = 0;
  w->offsets[w->count] = (uint32_t)offset;
  w->keys[w->count].id = id;
  w->keys[w->count].index = w->count;
  ++w->count;
  return MRF_OK;
}

/* Checks the entry at *offset and moves *offset to the next one; *last is set
 * when the chain ends here. */
static int check_entry(Walk *w, uint64_t *offset, int *last, MrfFault *fault) {
  const uint64_t at = *offset;
  if (at % 4 != 0) return damaged(fault, MRF_RULE_ALIGNMENT, at);
  /* The first test keeps the subtraction in the second from wrapping. */
  if (at > w->size || w->size - at < RAW_HEADER_SIZE) {
    return damaged(fault, MRF_RULE_HEADER_OUTSIDE, at);
  }
  const uint8_t *h = w->bytes + at;
  const uint64_t available = w->size - at;
  const uint32_t header_size = get_u32(h + AT_HEADER_SIZE);
  const uint32_t type = get_u32(h + AT_ENTRY_TYPE);
  /* Together with the HeaderSize rule below, this makes the image fields readable: an image must
     state 52, and stating 52 requires 52 bytes here. With 45 bytes left, such a header is reported
     as cut off. */
  if (header_size == IMAGE_HEADER_SIZE && available < IMAGE_HEADER_SIZE) {
    return damaged(fault, MRF_RULE_HEADER_OUTSIDE, at);
  }
  if (type != MRF_IMAGE && type != MRF_BINARY && type != MRF_SOUND) {
    return damaged(fault, MRF_RULE_ENTRY_TYPE, at);
  }
  const uint32_t kind_size = type == MRF_IMAGE ? IMAGE_HEADER_SIZE : RAW_HEADER_SIZE;
  if (header_size != kind_size) return damaged(fault, MRF_RULE_HEADER_SIZE, at);
  if (!all_zero(h + AT_RESERVED, AT_RESOURCE_ID - AT_RESERVED)) {
    return damaged(fault, MRF_RULE_ENTRY_RESERVED, at);
  }
  const uint32_t data_offset = get_u32(h + AT_DATA_OFFSET);
  const uint32_t data_size = get_u32(h + AT_DATA_SIZE);
  const uint32_t next = get_u32(h + AT_NEXT_OFFSET);
  /* The sum is 64-bit, so equality with a 32-bit field also proves that the entry's offset fits 32
     bits; remember relies on this when it narrows the offset. */
  if (data_offset != at + header_size) return damaged(fault, MRF_RULE_DATA_OFFSET, at);
  /* Added in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 and pass the size test. */
  const uint64_t data_end = (uint64_t)data_offset + data_size;
  if (data_end > w->size) return damaged(fault, MRF_RULE_DATA_OUTSIDE, at);
  if (type == MRF_IMAGE) {
    const uint32_t bpp = get_u32(h + AT_BITS_PER_PIXEL);
    if (bpp != 16 && bpp != 32) return damaged(fault, MRF_RULE_BITS_PER_PIXEL, at);
    /* A 10 x 4 image at 16 bits needs 10 * 4 * 2 = 80 bytes. DataSize is widened to int64_t so
       that the -1 for an overflow cannot equal 0xFFFFFFFF. */
    if (pixel_bytes(get_u32(h + AT_WIDTH), get_u32(h + AT_HEIGHT), bpp / 8) != (int64_t)data_size) {
      return damaged(fault, MRF_RULE_IMAGE_DATA_SIZE, at);
    }
  }
  /* Stored before the link to the next entry is checked; if that fails, the whole open fails and
     open_bytes frees the arrays. */
  int status = remember(w, at, get_u32(h + AT_RESOURCE_ID));
  if (status != MRF_OK) return refuse(fault, status, MRF_RULE_NONE, at);

  if (next == 0) {
    /* The last entry may not be followed by anything, not even zero padding. */
    if (data_end < w->size) return damaged(fault, MRF_RULE_TRAILING_BYTES, at);
    *last = 1;
    return MRF_OK;
  }
  /* NextOffset is the unpadded end of the data. A binary entry at 36 with 5 data bytes has its
     data at 76 and NextOffset 81; bytes 81 to 83 must be zero and the next header starts at 84. */
  if (next != data_end) return damaged(fault, MRF_RULE_NEXT_OFFSET, at);
  uint64_t pad_end = align_up4(data_end);
  /* The file may end inside the padding; only bytes that exist are read. */
  if (pad_end > w->size) pad_end = w->size;
  if (!all_zero(w->bytes + data_end, (size_t)(pad_end - data_end))) {
    return damaged(fault, MRF_RULE_PADDING, at);
  }
  const uint64_t next_header = align_up4(next);
  /* The next header must lie past this one, which also rules out loops. */
  if (next_header < at + RAW_HEADER_SIZE) return damaged(fault, MRF_RULE_CHAIN_LOOPS, at);
  /* A nonzero NextOffset promises another entry, but none can start at or past the end of the
     file. If a few bytes do remain, the next call refuses them as too short for a header. */
  if (next_header >= w->size) {
    return damaged(fault, next <= w->size ? MRF_RULE_CHAIN_NOT_ENDED : MRF_RULE_NEXT_OUTSIDE, at);
  }
  *offset = next_header;
  return MRF_OK;
}

/* Sorts the keys by identifier, keeping package order among equal ones: a
 * radix sort, a byte a pass; passes whose byte is the same in every key are
 * left out. Returns MRF_ENOMEM when there is no room for the second array. */
static int sort_keys(MrfKey **keys, uint32_t count) {
  MrfKey *from = *keys;
  MrfKey *to = malloc((size_t)count * sizeof *to);
  if (to == NULL) return MRF_ENOMEM;
  for (unsigned shift = 0; shift < 32; shift += 8) {
    uint32_t start[256] = {0};
    for (uint32_t i = 0; i < count; ++i) ++start[(from[i].id >> shift) & 0xFF];
    /* Every key has the first key's byte, so this pass would move nothing. Reading from[0] needs
       at least one key; open_bytes sorts only after an identifier has decreased, which takes two. */
    if (start[(from[0].id >> shift) & 0xFF] == count) continue;
    uint32_t sum = 0;
    /* Turns counts into first positions: counts 2, 3, 1 for digits 0, 1, 2 become 0, 2, 5. */
    for (unsigned digit = 0; digit < 256; ++digit) {
      uint32_t n = start[digit];
      start[digit] = sum;
      sum += n;
    }
    /* Going forward keeps keys with equal digits in their current order. Without that, a pass
       would undo the work of the lower bytes, and equal identifiers would lose package order. */
    for (uint32_t i = 0; i < count; ++i) to[start[(from[i].id >> shift) & 0xFF]++] = from[i];
    MrfKey *swap = from;
    from = to;
    to = swap;
  }
  /* After an odd number of swaps this is the caller's original array, so *keys has to be set to
     the other one. When malloc fails above, *keys is untouched and still the caller's to free. */
  free(to);
  *keys = from;
  return MRF_OK;
}

static int open_bytes(const uint8_t *bytes, size_t size, MrfPackage **out, MrfFault *fault) {
  Walk w = {bytes, size, 0, 0, NULL, NULL, 1};
  int status = check_package_header(&w, fault);
  /* A file of exactly 36 bytes is a valid package with no entries. */
  if (status == MRF_OK && w.size > FIRST_ENTRY_OFFSET) {
    uint64_t offset = FIRST_ENTRY_OFFSET;
    int last = 0;
    while (status == MRF_OK && !last) status = check_entry(&w, &offset, &last, fault);
  }
  if (status == MRF_OK && !w.sorted && sort_keys(&w.keys, w.count) != MRF_OK) {
    status = refuse(fault, MRF_ENOMEM, MRF_RULE_NONE, 0);
  }
  MrfPackage *package = NULL;
  if (status == MRF_OK) {
    package = calloc(1, sizeof *package);
    if (package == NULL) status = refuse(fault, MRF_ENOMEM, MRF_RULE_NONE, 0);
  }
  if (status != MRF_OK) {
    /* The Walk owns both arrays until the package takes them over. The bytes are not released
       here; that is left to whoever supplied them. */
    free(w.offsets);
    free(w.keys);
    return status;
  }
  package->bytes = bytes;
  package->size = size;
  package->count = w.count;
  package->offsets = w.offsets;
  package->keys = w.keys;
  *out = package;
  return MRF_OK;
}

/* Gives the code below a fault it can write to even when the caller passed NULL, and clears what
   an earlier call left in it. */
static MrfFault *fault_or(MrfFault *fault, MrfFault *spare) {
  MrfFault *f = fault != NULL ? fault : spare;
  f->code = MRF_OK;
  f->rule = MRF_RULE_NONE;
  f->offset = 0;
  f->os_error = 0;
  return f;
}

int Mrf_OpenMemoryFault(const void *bytes, size_t size, MrfPackage **out, MrfFault *fault) {
  MrfFault spare;
  fault = fault_or(fault, &spare);
  if (out == NULL) return refuse(fault, MRF_EINVAL, MRF_RULE_NONE, 0);
  *out = NULL;
  /* NULL with size 0 is let through and refused as too short a file, before any byte is read. */
  if (bytes == NULL && size != 0) return refuse(fault, MRF_EINVAL, MRF_RULE_NONE, 0);
  return open_bytes(bytes, size, out, fault);
}

int Mrf_OpenMemory(const void *bytes, size_t size, MrfPackage **out) {
  return Mrf_OpenMemoryFault(bytes, size, out, NULL);
}

int Mrf_OpenFault(const char *path, MrfPackage **out, MrfFault *fault) {
  MrfFault spare;
  fault = fault_or(fault, &spare);
  if (out == NULL) return refuse(fault, MRF_EINVAL, MRF_RULE_NONE, 0);
  *out = NULL;
  if (path == NULL) return refuse(fault, MRF_EINVAL, MRF_RULE_NONE, 0);
  const void *bytes = NULL;
  size_t size = 0;
  int error = mrf_map_file(path, &bytes, &size);
  if (error != 0) {
    /* Set before refuse, which fills in the other three fields. */
    fault->os_error = error;
    return refuse(fault, MRF_EOPEN, MRF_RULE_NONE, 0);
  }
  int status = open_bytes(bytes, size, out, fault);
  if (status != MRF_OK) {
    /* open_bytes has freed its own arrays but not the mapping, which no package owns yet. */
    mrf_unmap_file(bytes, size);
    return status;
  }
  (*out)->mapped = 1;
  return MRF_OK;
}

int Mrf_Open(const char *path, MrfPackage **out) { return Mrf_OpenFault(path, out, NULL); }

/* Data pointers from Mrf_Entry and Mrf_Find lead into the package's bytes, so for a mapped file
   they end with it. Bytes given to Mrf_OpenMemory stay with the caller. */
void Mrf_Close(MrfPackage *package) {
  if (package == NULL) return;
  if (package->mapped) mrf_unmap_file(package->bytes, package->size);
  free(package->offsets);
  free(package->keys);
  free(package);
}

/* NULL counts as empty, so a loop up to the count does nothing. */
uint32_t Mrf_Count(const MrfPackage *package) { return package == NULL ? 0 : package->count; }

/* The index must be below count; both callers see to that. */
static void fill_entry(const MrfPackage *package, uint32_t index, MrfEntry *out) {
  const uint32_t offset = package->offsets[index];
  const uint8_t *h = package->bytes + offset;
  out->id = get_u32(h + AT_RESOURCE_ID);
  out->type = get_u32(h + AT_ENTRY_TYPE);
  if (out->type == MRF_IMAGE) {
    out->width = get_u32(h + AT_WIDTH);
    out->height = get_u32(h + AT_HEIGHT);
    out->bits_per_pixel = get_u32(h + AT_BITS_PER_PIXEL);
  } else {
    out->width = out->height = out->bits_per_pixel = 0;
  }
  out->size = get_u32(h + AT_DATA_SIZE);
  out->data = package->bytes + get_u32(h + AT_DATA_OFFSET);
  out->offset = offset;
}

int Mrf_Entry(const MrfPackage *package, uint32_t index, MrfEntry *out) {
  if (package == NULL || out == NULL) return MRF_EINVAL;
  if (index >= package->count) return MRF_ERANGE;
  fill_entry(package, index, out);
  return MRF_OK;
}

int Mrf_Find(const MrfPackage *package, uint32_t id, MrfEntry *out) {
  if (package == NULL || out == NULL) return MRF_EINVAL;
  /* The first key not below id: keys of one id are in package order. */
  uint32_t low = 0;
  uint32_t high = package->count;
  while (low < high) {
    /* Halving the distance avoids the overflow that low + high could have. With identifiers 5, 7,
       7, 9 and id 7, middle is 2, 1, then 0, and low ends at 1, the first 7. */
    uint32_t middle = low + (high - low) / 2;
    if (package->keys[middle].id < id) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  /* The first test guards the key read: low equals count when every identifier is below id or the
     package is empty. */
  if (low == package->count || package->keys[low].id != id) return MRF_ENOENTRY;
  fill_entry(package, package->keys[low].index, out);
  return MRF_OK;
}

/* The texts are string literals, which the caller must not free; a code not listed still gets one. */
const char *Mrf_Error(int code) {
  switch (code) {
    case MRF_OK: return "success";
    case MRF_EOPEN: return "the file cannot be opened or mapped";
    case MRF_ENOTPACKAGE: return "not a resource package";
    case MRF_EDAMAGED: return "the package is damaged";
    case MRF_ENOENTRY: return "no entry has that identifier";
    case MRF_ERANGE: return "entry index out of range";
    case MRF_ENOMEM: return "out of memory";
    case MRF_EINVAL: return "invalid argument";
    default: return "unknown status code";
  }
}

/* The switch has no default, so compilers that check enum switches can warn when a new rule lacks
   its text. Values outside the enum reach the return at the end. */
const char *Mrf_RuleText(MrfRule rule) {
  switch (rule) {
    case MRF_RULE_NONE: return "no rule broken";
    case MRF_RULE_FILE_TOO_SHORT: return "the file is shorter than the 36-byte package header";
    case MRF_RULE_MAGIC: return "the first 8 bytes are not the magic \"MRF\"";
    case MRF_RULE_CONSTANT: return "the word at offset 8 is not 1";
    case MRF_RULE_PACKAGE_RESERVED: return "the package header's reserved bytes are not zero";
    case MRF_RULE_FIRST_ENTRY: return "FirstEntryOffset is not 36";
    case MRF_RULE_ALIGNMENT: return "the entry header does not start at a multiple of 4";
    case MRF_RULE_HEADER_OUTSIDE: return "the file ends before the end of the entry header";
    case MRF_RULE_ENTRY_TYPE: return "EntryType is not 1 (image), 2 (binary) or 3 (sound)";
    case MRF_RULE_HEADER_SIZE: return "HeaderSize is not the entry kind's (52 image, 40 others)";
    case MRF_RULE_ENTRY_RESERVED: return "the entry header's reserved bytes are not zero";
    case MRF_RULE_DATA_OFFSET: return "DataOffset is not the header offset + HeaderSize";
    case MRF_RULE_DATA_OUTSIDE: return "the data block runs past the end of the file";
    case MRF_RULE_BITS_PER_PIXEL: return "BitsPerPixel is not 16 or 32";
    case MRF_RULE_IMAGE_DATA_SIZE: return "DataSize is not Width x Height pixels";
    case MRF_RULE_NEXT_OFFSET: return "NextOffset is neither 0 nor DataOffset + DataSize";
    case MRF_RULE_PADDING: return "the padding after the data is not zero";
    case MRF_RULE_CHAIN_LOOPS: return "NextOffset does not lead past the header; the chain loops";
    case MRF_RULE_NEXT_OUTSIDE: return "NextOffset points past the end of the file";
    case MRF_RULE_CHAIN_NOT_ENDED: return "the file ends, but the last NextOffset is not 0";
    case MRF_RULE_TRAILING_BYTES: return "bytes follow the last entry's data";
  }
  return "unknown rule";
}
