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
#include "core.h"
#include "sim.h"
#include "vlm_zone.h"

static void side_path(char *out, size_t size, const char *entry, const char *suffix) {
  snprintf(out, size, "%s.%s", entry, suffix);
}

// One request as the driver sees it: the record copied in, and what it read
// and gave back, for the note.
struct vlm_call {
  WIN32_IOCTL_DATA rec;
  u32 in_words[2]; /* the in-buffer words the driver read */
  int nr_in_words;
  unsigned char data[16]; /* the first bytes that went in or came back */
  int nr_data;
};

static void note_data(struct vlm_call *c, const void *bytes, u32 n) {
  c->nr_data = n < sizeof c->data ? (int)n : (int)sizeof c->data;
  memcpy(c->data, bytes, (size_t)c->nr_data);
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
      if (sim_copy_in(&word, (const char *)data->pInBuf + 4 * i, 4) != 0) {
        break;
      }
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

// The request as a note, as the board's driver logs it: the sizes of the
// record, the in-words it read, the first bytes that went in or came back,
// and the result. A record it could not copy shows no sizes; a request it
// does not know shows neither.
static void note_request(unsigned int request, const struct vlm_call *c, bool record, bool known,
                         int result, int error) {
  char line[SIM_NOTE_MAX];
  int len = snprintf(line, sizeof line, "request req=0x%x", request);
  if (record && known) {
    len += snprintf(line + len, sizeof line - len, " insize=%d outsize=%d", (int)c->rec.InSize,
                    (int)c->rec.OutSize);
  }
  if (c->nr_in_words > 0) {
    len += snprintf(line + len, sizeof line - len, " inwords=0x%x", c->in_words[0]);
    if (c->nr_in_words > 1) {
      len += snprintf(line + len, sizeof line - len, ",0x%x", c->in_words[1]);
    }
  }
  if (c->nr_data > 0) {
    len += snprintf(line + len, sizeof line - len, " data=");
    for (int i = 0; i < c->nr_data; ++i) {
      len += snprintf(line + len, sizeof line - len, "%02x", c->data[i]);
    }
  }
  len += snprintf(line + len, sizeof line - len, " result=%d", result);
  if (result == -1) {
    snprintf(line + len, sizeof line - len, " errno=%d", error);
  }
  sim_note(VELLUM_NODE, line);
}

static bool read_at(int fd, off_t at, void *buf, size_t size) {
  ssize_t n = sim_real_pread(fd, buf, size, at);
  if (n < 0) {
    return false;
  }
  // Past the end of a short zone reads as zeros.
  memset((char *)buf + n, 0, size - (size_t)n);
  return true;
}

static bool write_at(int fd, off_t at, const void *buf, size_t size) {
  return sim_real_pwrite(fd, buf, size, at) == (ssize_t)size;
}

static int fail(int error) {
  errno = error;
  return -1;
}

// In-buffer word i: 0, EINVAL when the buffer lacks it, EFAULT.
static int in_word(struct vlm_call *c, int i, u32 *word) {
  if (c->rec.pInBuf == nullptr || c->rec.InSize < 4 * (i + 1)) {
    return EINVAL;
  }
  if (sim_copy_in(word, (const char *)c->rec.pInBuf + 4 * i, 4) != 0) {
    return EFAULT;
  }
  if (i >= c->nr_in_words && i < 2) {
    c->in_words[i] = *word;
    c->nr_in_words = i + 1;
  }
  return 0;
}

static int serve_read(int fd, struct vlm_call *c, u32 *count) {
  u32 index = 0;
  u32 value = 0;
  int err = in_word(c, 0, &index);
  if (err != 0) {
    return err;
  }
  if (index >= vlm_value_count || c->rec.OutSize < 4) {
    return EINVAL;
  }
  if (!read_at(fd, vlm_values_at + off_t(index) * 4, &value, 4)) {
    return EIO;
  }
  if (sim_copy_out(c->rec.pOutBuf, &value, 4) != 0) {
    return EFAULT;
  }
  note_data(c, &value, 4);
  *count = 4;
  return 0;
}

static int serve_write(int fd, struct vlm_call *c) {
  u32 index = 0;
  u32 value = 0;
  int err = in_word(c, 0, &index);
  if (err == 0) {
    err = in_word(c, 1, &value);
  }
  if (err != 0) {
    return err;
  }
  if (index >= vlm_value_count) {
    return EINVAL;
  }
  return write_at(fd, vlm_values_at + off_t(index) * 4, &value, 4) ? 0 : EIO;
}

// The area a binary or reserved request names; a binary request carries the
// record's index as its first in-word.
static int requested_area(struct vlm_call *c, bool binary, struct vlm_area *area) {
  u32 index = 0;
  if (binary) {
    int err = in_word(c, 0, &index);
    if (err != 0) {
      return err;
    }
  }
  return vlm_area_of(binary, index, area) ? 0 : EINVAL;
}

static int serve_read_area(int fd, struct vlm_call *c, bool binary, u32 *count) {
  struct vlm_area area;
  int err = requested_area(c, binary, &area);
  if (err != 0) {
    return err;
  }
  if (c->rec.OutSize < 0) {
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
  u32 n = stored < (u32)c->rec.OutSize ? stored : (u32)c->rec.OutSize;
  if (n > 0 && sim_copy_out(c->rec.pOutBuf, bytes, n) != 0) {
    return EFAULT;
  }
  note_data(c, bytes, n);
  *count = n;
  return 0;
}

static int serve_write_area(int fd, struct vlm_call *c, bool binary) {
  struct vlm_area area;
  int err = requested_area(c, binary, &area);
  if (err != 0) {
    return err;
  }
  // The data to store comes in the out-buffer fields.
  if (c->rec.OutSize < 0 || (u32)c->rec.OutSize > area.limit) {
    return EINVAL;
  }
  u32 n = (u32)c->rec.OutSize;
  char bytes[vlm_reserved_size > vlm_binary_size ? vlm_reserved_size : vlm_binary_size];
  if (n > 0 && sim_copy_in(bytes, c->rec.pOutBuf, n) != 0) {
    return EFAULT;
  }
  if (!write_at(fd, area.at, &n, 4) || (n > 0 && !write_at(fd, area.at + 4, bytes, n))) {
    return EIO;
  }
  note_data(c, bytes, n);
  return 0;
}

static int serve_info(int fd, struct vlm_call *c, u32 *count) {
  if (c->rec.OutSize < (int32_t)sizeof(VELLUM_INFO_T)) {
    return EINVAL;
  }
  VELLUM_INFO_T info;
  if (!read_at(fd, vlm_info_at, &info, sizeof info)) {
    return EIO;
  }
  if (sim_copy_out(c->rec.pOutBuf, &info, sizeof info) != 0) {
    return EFAULT;
  }
  *count = sizeof info;
  return 0;
}

static int serve_flush(int fd, struct vlm_call *c) {
  u32 value = 0;
  int err = in_word(c, 0, &value);
  if (err != 0) {
    return err;
  }
  // A blocking flush waits until the zone is on its store.
  if (value != 0 && sim_real_fsync(fd) != 0) {
    return EIO;
  }
  return 0;
}

static bool known_request(unsigned int request) {
  switch (request) {
    case IOCTL_VELLUM_READ:
    case IOCTL_VELLUM_WRITE:
    case IOCTL_VELLUM_READ_BINARY:
    case IOCTL_VELLUM_READ_RESERVED:
    case IOCTL_VELLUM_WRITE_BINARY:
    case IOCTL_VELLUM_WRITE_RESERVED:
    case IOCTL_VELLUM_READ_INFO:
    case IOCTL_VELLUM_FLUSH:
      return true;
    default:
      return false;
  }
}

// Serves one request; stores the byte count through *count when the request
// has one. Returns 0 or an errno value.
static int serve(int fd, unsigned int request, struct vlm_call *c, u32 *count) {
  switch (request) {
    case IOCTL_VELLUM_READ:
      return serve_read(fd, c, count);
    case IOCTL_VELLUM_WRITE:
      return serve_write(fd, c);
    case IOCTL_VELLUM_READ_BINARY:
    case IOCTL_VELLUM_READ_RESERVED:
      return serve_read_area(fd, c, request == IOCTL_VELLUM_READ_BINARY, count);
    case IOCTL_VELLUM_WRITE_BINARY:
    case IOCTL_VELLUM_WRITE_RESERVED:
      return serve_write_area(fd, c, request == IOCTL_VELLUM_WRITE_BINARY);
    case IOCTL_VELLUM_READ_INFO:
      return serve_info(fd, c, count);
    case IOCTL_VELLUM_FLUSH:
      return serve_flush(fd, c);
    default:
      return ENOTTY;
  }
}

static int vlm_answer(int fd, unsigned int request, struct vlm_call *c) {
  if (!known_request(request)) {
    return fail(ENOTTY);
  }
  if (refused(fd, request)) {
    return fail(EIO);
  }
  u32 count = 0;
  int error = serve(fd, request, c, &count);
  if (error != 0) {
    return fail(error);
  }
  bool has_count = request == IOCTL_VELLUM_READ || request == IOCTL_VELLUM_READ_BINARY ||
                   request == IOCTL_VELLUM_READ_RESERVED || request == IOCTL_VELLUM_READ_INFO;
  if (has_count && c->rec.pBytesReturned != nullptr && stores_count(fd) &&
      sim_copy_out(c->rec.pBytesReturned, &count, sizeof count) != 0) {
    return fail(EFAULT);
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
  int rc;
  // A stop ends the wait of a held request without a handler: it goes on.
  while ((rc = sim_control_call(&call, &reply)) != 0 && errno == EINTR &&
         sim_handler_ran() == SIM_NO_HANDLER) {
  }
  if (rc != 0) {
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
  char entry[4096];
  if (sim_entry_of(fd, nullptr, entry, sizeof entry) != 0) {
    return fail(EBADF);
  }
  // The record is copied in first, as the driver does: a bad one fails
  // every request.
  struct vlm_call c;
  memset(&c, 0, sizeof c);
  bool record = sim_copy_in(&c.rec, arg, sizeof c.rec) == 0;
  int result = -1;
  if (!record) {
    errno = EFAULT;
  } else if (!(sim_notes_wanted() && answered_by_player(fd, request, &result))) {
    result = vlm_answer(fd, request, &c);
  }
  int error = errno;
  log_request(entry, request, &c.rec, result, error);
  note_request(request, &c, record, known_request(request), result, error);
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
  int fd = sim_real_open(entry, sim_entry_flags(flags), 0);
  if (fd >= 0) {
    format_blank(fd);
  }
  return fd;
}

// The misc numbers the board kernel gives the zone's driver.
static const struct sim_device vlm_device = {
    VELLUM_NODE, vlm_open, vlm_ioctl, nullptr, nullptr, nullptr, nullptr, nullptr, 10, 125, 0666, 1,
};

__attribute__((constructor(150))) static void register_vlm(void) { sim_register(&vlm_device); }
