/* The control channel between the simulated devices and the harness that
 * plays their drivers. Each call is one SOCK_SEQPACKET connection to the
 * folder's CONTROL_ENTRY: one request message, one reply message. A call the
 * driver holds interruptibly gets SIM_HELD_NOTE first, then waits for its
 * reply; a caller that gives up closes the connection. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIM_CONTROL_ENTRY ".control"

enum sim_call_kind {
  SIM_CALL_IOCTL = 1,     /* a driver request; the reply is its result */
  SIM_CALL_READ_MODE = 2, /* how the next read behaves; the reply's result is a sim_read_mode */
  SIM_CALL_NOTE = 3,      /* something a device did, as text after the call; the reply says
                             it has been seen */
};

/* A request's reply result that tells the device to serve the request as
 * it always does (a device that serves requests itself asks first). */
#define SIM_SERVE_AS_USUAL INT32_MIN

/* When the folder holds this entry, the devices note what they do (opens,
 * closes, zone requests, port writes and settings) over the control channel,
 * each before the call returns to the program. */
#define SIM_NOTES_ENTRY ".notes"
/* The longest text of a note, with its closing NUL. */
#define SIM_NOTE_MAX 512

/* How a request's argument was taken, from the device's table of requests. */
enum sim_arg_kind {
  SIM_ARG_UNKNOWN = 0, /* not a request of this driver; value is the raw argument's low 32 bits */
  SIM_ARG_NONE = 1,
  SIM_ARG_VALUE = 2, /* the argument itself is the value */
  SIM_ARG_WORD = 3,  /* the argument addresses a 32-bit word; value is its content */
  SIM_ARG_FAULT = 4, /* it should address a word but the word cannot be read: the driver
                        refuses the request with EFAULT, as a kernel driver's copy fails */
};

/* The value of a SIM_CALL_READ_MODE call from a non-blocking descriptor
 * with nothing to read: a read that would wait is no read of the driver. */
#define SIM_READ_WOULD_BLOCK 1u

enum sim_read_mode {
  SIM_READ_WAIT = 0,   /* wait for the next word */
  SIM_READ_NOWAIT = 1, /* 0 bytes at once when no word is ready */
  SIM_READ_FAIL = 2,   /* fail with the reply's err */
};

/* One-byte message: the driver sleeps on this call, and a signal may now cut
 * it short. Calls answered at once, or held uninterruptibly, never get it. */
#define SIM_HELD_NOTE 'H'
/* The note a program image that kept a node's descriptor across exec sends
 * as it starts, before its own code runs: the closes of the exec's
 * close-on-exec descriptors are seen first. */
#define SIM_IMAGE_NOTE "image"

#define SIM_NODE_NAME_MAX 32

struct sim_call {
  uint32_t kind; /* sim_call_kind */
  int32_t pid;
  int32_t fd;
  uint32_t request;
  uint32_t arg_kind; /* sim_arg_kind */
  uint32_t value;
  char node[SIM_NODE_NAME_MAX]; /* base name of the node, e.g. "low_power" */
};

struct sim_reply {
  int32_t result;
  int32_t err;    /* errno when result is -1 */
  uint32_t value; /* new content of a SIM_ARG_WORD word */
};

/* Makes one call. Returns 0 with the reply filled, or -1 with errno set (EINTR
 * when a signal cut a held call short). Async-signal-safe. */
int sim_control_call(const struct sim_call *call, struct sim_reply *reply);

/* Notes what the device behind `node` (its path, e.g. "/dev/vlm") did, when
 * the folder asks for notes; `text` is cut to SIM_NOTE_MAX - 1 bytes. */
void sim_note(const char *node, const char *text);

/* Whether the folder asks for notes, that is, devsim plays the drivers. */
int sim_notes_wanted(void);

#ifdef __cplusplus
}
#endif
