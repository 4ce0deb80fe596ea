// Simulated parameter zone driver behind "/dev/vlm".
//
// The entry "vlm" in the simulator folder is the zone itself: a file that
// keeps what one run writes for the next. An empty file is formatted on first
// open. Requests are served the way the board's driver serves them: the ioctl
// argument is a WIN32_IOCTL_DATA record in the calling process, and the
// driver follows its pointers itself.
//
// Files beside the entry steer the driver and record what it received:
//   vlm.refuse    refuse requests (ioctl -1, EIO): every request when empty,
//                 else only the request numbers it lists (hex, one a line)
//   vlm.positive  serve the request but return this number (decimal) from ioctl
//   vlm.nocount   deliver data but never store a byte count
//   vlm.log       when it exists: one line per request received, see
//                 log_request (make it empty to ask for the log)
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "control.h"
#include "sim.h"
#include "vlm_zone.h"

// Entry path of every descriptor this device opened, to write its log beside it.
enum { vlm_max_open = 16 };
static int vlm_fds[vlm_max_open] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
static char vlm_entries[vlm_max_open][4096];

static const char *entry_of(int fd) {
  for (int i = 0; i < vlm_max_open; ++i) {
    if (vlm_fds[i] == fd) {
      return vlm_entries[i];
    }
  }
  return nullptr;
}

static void side_path(char *out, size_t size, const char *entry, const char *suffix) {
  snprintf(out, size, "%s.%s", entry, suffix);
}

static bool refused(int fd, unsigned int request) {
  char text[1024];
  ssize_t n = sim_read_side(fd, "refuse", text, sizeof text);
  if (n < 0) {
    return false;
  }
  bool listed_any = false;
  for (char *p = text; *p != '\0';) {
    char *end = nullptr;
    unsigned long number = strtoul(p, &end, 16);
    if (end == p) {
      ++p;
      continue;
    }
    listed_any = true;
    if (number == request) {
      return true;
    }
    p = end;
  }
  return !listed_any;
}

static int positive_result(int fd) {
  char text[64];
  if (sim_read_side(fd, "positive", text, sizeof text) < 0) {
    return 0;
  }
  return atoi(text);
}

static bool stores_count(int fd) {
  char text[8];
  return sim_read_side(fd, "nocount", text, sizeof text) < 0;
}

static unsigned long address(const void *p) { return (unsigned long)(uintptr_t)p; }

// One line per request: number, in-buffer address and length, out-buffer
// address and length, bytes-returned pointer, the first in-buffer words, and
// the ioctl result (with errno when it is -1). No line break.
static int format_request(char *line, size_t size, unsigned int request,
                          const WIN32_IOCTL_DATA *data, int result, int error) {
  int len = snprintf(line, size, "req=0x%x in=0x%lx insize=%d out=0x%lx outsize=%d ret=0x%lx",
                     request, address(data->pInBuf), (int)data->InSize, address(data->pOutBuf),
                     (int)data->OutSize, address(data->pBytesReturned));
  if (data->pInBuf != nullptr && data->InSize > 0) {
    len += snprintf(line + len, size - len, " inwords=");
    int words = data->InSize / 4 < 4 ? data->InSize / 4 : 4;
    for (int i = 0; i < words; ++i) {
      u32 word;
      memcpy(&word, (const char *)data->pInBuf + 4 * i, 4);
      len += snprintf(line + len, size - len, i == 0 ? "0x%x" : ",0x%x", word);
    }
  }
  len += snprintf(line + len, size - len, " result=%d", result);
  if (result == -1) {
    len += snprintf(line + len, size - len, " errno=%d", error);
  }
  return len;
}

static void log_request(const char *entry, unsigned int request, const WIN32_IOCTL_DATA *data,
                        int result, int error) {
  char line[512];
  int len = format_request(line, sizeof line - 1, request, data, result, error);
  line[len++] = '\n';
  char path[4200];
  side_path(path, sizeof path, entry, "log");
  int fd = sim_real_open(path, O_WRONLY | O_APPEND | O_CLOEXEC, 0);
  if (fd >= 0) {
    ssize_t ignored = sim_real_write(fd, line, (size_t)len);
    (void)ignored;
    sim_real_close(fd);
  }
}

// The request as a note, with the first bytes of the out-buffer after a
// served request: what came back for a read, what went in for a write.
static void note_request(unsigned int request, const WIN32_IOCTL_DATA *data, int result, int error,
                         u32 count) {
  char line[SIM_NOTE_MAX];
  int len = snprintf(line, sizeof line, "request ");
  len += format_request(line + len, 300, request, data, result, error);
  bool reads = request == IOCTL_VELLUM_READ || request == IOCTL_VELLUM_READ_BINARY ||
               request == IOCTL_VELLUM_READ_RESERVED || request == IOCTL_VELLUM_READ_INFO;
  u32 shown = reads ? count : (data->OutSize > 0 ? (u32)data->OutSize : 0);
  if (result >= 0 && data->pOutBuf != nullptr && shown > 0) {
    len += snprintf(line + len, sizeof line - len, " data=");
    for (u32 i = 0; i < shown && i < 32; ++i) {
      len += snprintf(line + len, sizeof line - len, "%02x",
                      ((const unsigned char *)data->pOutBuf)[i]);
    }
    if (shown > 32) {
      len += snprintf(line + len, sizeof line - len, "...");
    }
  }
  sim_note(VELLUM_NODE, line);
}

static bool read_at(int fd, off_t at, void *buf, size_t size) {
  ssize_t n = pread(fd, buf, size, at);
  if (n < 0) {
    return false;
  }
  // Past the end of a short zone reads as zeros.
  memset((char *)buf + n, 0, size - (size_t)n);
  return true;
}

static bool write_at(int fd, off_t at, const void *buf, size_t size) {
  return pwrite(fd, buf, size, at) == (ssize_t)size;
}

static int fail(int error) {
  errno = error;
  return -1;
}

static bool in_word(const WIN32_IOCTL_DATA *data, int i, u32 *word) {
  if (data->pInBuf == nullptr || data->InSize < 4 * (i + 1)) {
    return false;
  }
  memcpy(word, (const char *)data->pInBuf + 4 * i, 4);
  return true;
}

static int serve_read(int fd, const WIN32_IOCTL_DATA *data, u32 *count) {
  u32 index = 0;
  u32 value = 0;
  if (!in_word(data, 0, &index) || index >= vlm_value_count || data->OutSize < 4) {
    return EINVAL;
  }
  if (data->pOutBuf == nullptr) {
    return EFAULT;
  }
  if (!read_at(fd, vlm_values_at + off_t(index) * 4, &value, 4)) {
    return EIO;
  }
  memcpy(data->pOutBuf, &value, 4);
  *count = 4;
  return 0;
}

static int serve_write(int fd, const WIN32_IOCTL_DATA *data) {
  u32 index = 0;
  u32 value = 0;
  if (!in_word(data, 0, &index) || !in_word(data, 1, &value) || index >= vlm_value_count) {
    return EINVAL;
  }
  return write_at(fd, vlm_values_at + off_t(index) * 4, &value, 4) ? 0 : EIO;
}

// The area a binary or reserved request names; a binary request carries the
// record's index as its first in-word.
static bool requested_area(const WIN32_IOCTL_DATA *data, bool binary, struct vlm_area *area) {
  u32 index = 0;
  if (binary && !in_word(data, 0, &index)) {
    return false;
  }
  return vlm_area_of(binary, index, area);
}

static int serve_read_area(int fd, const WIN32_IOCTL_DATA *data, bool binary, u32 *count) {
  struct vlm_area area;
  if (!requested_area(data, binary, &area) || data->OutSize < 0) {
    return EINVAL;
  }
  u32 stored = 0;
  char bytes[vlm_reserved_size > vlm_binary_size ? vlm_reserved_size : vlm_binary_size];
  if (!read_at(fd, area.at, &stored, 4) || !read_at(fd, area.at + 4, bytes, area.limit)) {
    return EIO;
  }
  // A damaged length word must not reach past the slot.
  if (stored > area.limit) {
    stored = area.limit;
  }
  u32 n = stored < (u32)data->OutSize ? stored : (u32)data->OutSize;
  if (n > 0 && data->pOutBuf == nullptr) {
    return EFAULT;
  }
  if (n > 0) {
    memcpy(data->pOutBuf, bytes, n);
  }
  *count = n;
  return 0;
}

static int serve_write_area(int fd, const WIN32_IOCTL_DATA *data, bool binary) {
  struct vlm_area area;
  // The data to store comes in the out-buffer fields.
  if (!requested_area(data, binary, &area) || data->OutSize < 0 ||
      (u32)data->OutSize > area.limit) {
    return EINVAL;
  }
  u32 n = (u32)data->OutSize;
  if (n > 0 && data->pOutBuf == nullptr) {
    return EFAULT;
  }
  if (!write_at(fd, area.at, &n, 4) || (n > 0 && !write_at(fd, area.at + 4, data->pOutBuf, n))) {
    return EIO;
  }
  return 0;
}

static int serve_info(int fd, const WIN32_IOCTL_DATA *data, u32 *count) {
  if (data->OutSize < (int32_t)sizeof(VELLUM_INFO_T)) {
    return EINVAL;
  }
  if (data->pOutBuf == nullptr) {
    return EFAULT;
  }
  VELLUM_INFO_T info;
  if (!read_at(fd, vlm_info_at, &info, sizeof info)) {
    return EIO;
  }
  memcpy(data->pOutBuf, &info, sizeof info);
  *count = sizeof info;
  return 0;
}

static int serve_flush(int fd, const WIN32_IOCTL_DATA *data) {
  u32 value = 0;
  if (!in_word(data, 0, &value)) {
    return EINVAL;
  }
  // A blocking flush waits until the zone is on its store.
  if (value != 0 && fdatasync(fd) != 0) {
    return EIO;
  }
  return 0;
}

// Serves one request; stores the byte count through *count when the request
// has one. Returns 0 or an errno value.
static int serve(int fd, unsigned int request, const WIN32_IOCTL_DATA *data, u32 *count) {
  switch (request) {
    case IOCTL_VELLUM_READ:
      return serve_read(fd, data, count);
    case IOCTL_VELLUM_WRITE:
      return serve_write(fd, data);
    case IOCTL_VELLUM_READ_BINARY:
    case IOCTL_VELLUM_READ_RESERVED:
      return serve_read_area(fd, data, request == IOCTL_VELLUM_READ_BINARY, count);
    case IOCTL_VELLUM_WRITE_BINARY:
    case IOCTL_VELLUM_WRITE_RESERVED:
      return serve_write_area(fd, data, request == IOCTL_VELLUM_WRITE_BINARY);
    case IOCTL_VELLUM_READ_INFO:
      return serve_info(fd, data, count);
    case IOCTL_VELLUM_FLUSH:
      return serve_flush(fd, data);
    default:
      return ENOTTY;
  }
}

static int vlm_answer(int fd, unsigned int request, const WIN32_IOCTL_DATA *data, u32 *count) {
  if (refused(fd, request)) {
    return fail(EIO);
  }
  int error = serve(fd, request, data, count);
  if (error != 0) {
    return fail(error);
  }
  bool has_count = request == IOCTL_VELLUM_READ || request == IOCTL_VELLUM_READ_BINARY ||
                   request == IOCTL_VELLUM_READ_RESERVED || request == IOCTL_VELLUM_READ_INFO;
  if (has_count && data->pBytesReturned != nullptr && stores_count(fd)) {
    *data->pBytesReturned = *count;
  }
  return positive_result(fd);
}

// When devsim plays the zone's driver (the folder asks for notes), the
// request is put to it first: it may answer, fail or hold it, or let the
// driver serve it as usual. False when it lets the driver serve it.
static bool answered_by_player(int fd, unsigned int request, int *result) {
  struct sim_call call;
  memset(&call, 0, sizeof call);
  call.kind = SIM_CALL_IOCTL;
  call.pid = getpid();
  call.fd = fd;
  call.request = request;
  call.arg_kind = SIM_ARG_NONE;
  strncpy(call.node, strrchr(VELLUM_NODE, '/') + 1, sizeof call.node - 1);
  struct sim_reply reply;
  memset(&reply, 0, sizeof reply);
  if (sim_control_call(&call, &reply) != 0) {
    if (errno != EINTR) {
      return false;
    }
    *result = -1;  // a signal cut a held request short
    return true;
  }
  if (reply.result == SIM_SERVE_AS_USUAL) {
    return false;
  }
  *result = reply.result;
  errno = reply.err;
  return true;
}

static int vlm_ioctl(int fd, unsigned int request, void *arg) {
  const char *entry = entry_of(fd);
  if (entry == nullptr || arg == nullptr) {
    return fail(EFAULT);
  }
  const WIN32_IOCTL_DATA *data = (const WIN32_IOCTL_DATA *)arg;
  u32 count = 0;
  int result = 0;
  if (!(sim_notes_wanted() && answered_by_player(fd, request, &result))) {
    result = vlm_answer(fd, request, data, &count);
  }
  int error = errno;
  log_request(entry, request, data, result, error);
  note_request(request, data, result, error, count);
  errno = error;
  return result;
}

// A blank zone gets its information record and full size.
static void format_blank(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size != 0) {
    return;
  }
  VELLUM_INFO_T info = vlm_blank_info();
  if (write_at(fd, vlm_info_at, &info, sizeof info)) {
    int ignored = ftruncate(fd, vlm_zone_size);
    (void)ignored;
  }
}

static int vlm_open(const char *entry, int flags) {
  int slot = -1;
  for (int i = 0; i < vlm_max_open && slot < 0; ++i) {
    if (vlm_fds[i] == -1) {
      slot = i;
    }
  }
  if (slot < 0 || strlen(entry) >= sizeof vlm_entries[0]) {
    errno = EMFILE;
    return -1;
  }
  int fd = sim_real_open(entry, flags, 0);
  if (fd < 0) {
    return -1;
  }
  format_blank(fd);
  strcpy(vlm_entries[slot], entry);
  vlm_fds[slot] = fd;
  return fd;
}

static void vlm_close(int fd) {
  for (int i = 0; i < vlm_max_open; ++i) {
    if (vlm_fds[i] == fd) {
      vlm_fds[i] = -1;
    }
  }
}

static const struct sim_device vlm_device = {
    VELLUM_NODE, vlm_open, vlm_ioctl, nullptr, nullptr, nullptr, vlm_close,
};

__attribute__((constructor)) static void register_vlm(void) { sim_register(&vlm_device); }
