/* The library's own: mapping a file, chosen by the build (mrf_map-posix.c). */
#ifndef MRF_MAP_H
#define MRF_MAP_H

#include <stddef.h>

/* Maps the whole file at path read-only. Returns 0, or an errno value. An
 * empty file gives *bytes NULL and *size 0. */
int mrf_map_file(const char *path, const void **bytes, size_t *size);
/* Undoes mrf_map_file; nothing for an empty file. */
void mrf_unmap_file(const void *bytes, size_t size);

#endif
