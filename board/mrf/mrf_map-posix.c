/* Turns a path into a private read-only view of a regular file's bytes, to be given back later
   with the same pointer and length. */
#define _POSIX_C_SOURCE 200809L
#include "mrf_map.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int mrf_map_file(const char *path, const void **bytes, size_t *size) {
  *bytes = NULL;
  *size = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    return error;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  /* A file larger than the address space cannot be mapped whole. */
  if ((uintmax_t)st.st_size > (uintmax_t)SIZE_MAX) {
    close(fd);
    return EFBIG;
  }
  size_t length = (size_t)st.st_size;
  /* mmap refuses a length of zero, so an empty file returns success before that call. */
  if (length == 0) {
    close(fd);
    return 0;
  }
  void *mapped = mmap(NULL, length, PROT_READ, MAP_PRIVATE, fd, 0);
  /* Saved before close, which may overwrite errno; the mapping itself stays valid once the
     descriptor is closed. */
  int error = errno;
  close(fd);
  if (mapped == MAP_FAILED) return error;
  *bytes = mapped;
  *size = length;
  return 0;
}

void mrf_unmap_file(const void *bytes, size_t size) {
  if (bytes != NULL) munmap((void *)bytes, size);
}
