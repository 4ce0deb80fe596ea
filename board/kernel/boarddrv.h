/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The board's drivers in one module: the power and reverse-camera drivers,
 * the parameter zone driver, and the control device through which a test or
 * a scenario player steers them and reads what they saw.
 */
#ifndef BOARDDRV_H
#define BOARDDRV_H

#include <linux/types.h>

/* A node's name under /dev, as the misc core takes it. */
#define DEV_NAME(node) ((node) + sizeof("/dev/") - 1)

/* Most words on one control line: "send NODE" and a burst of 256 words. */
#define CTL_MAX_ARGS 258

/* Appends one line to the event log that the control device reads out. */
__printf(1, 2) void ev_log(const char *fmt, ...);

/*
 * Called at the start and the end of each call a program makes on a driver:
 * with sync on (see main.c), its terminal output goes through first, and it
 * returns once the control device's reader has taken its events.
 */
void ev_call_begin(void);
void ev_call_end(void);

/* Number parsing for control lines: decimal, 0x hex or 0 octal. */
int ctl_s32(const char *s, s32 *out);
int ctl_u32(const char *s, u32 *out);
/* An errno given by number (5) or by name (EIO, EINTR...). */
int ctl_errno(const char *s, int *out);

int power_init(void);
void power_exit(void);
void power_reset(void);
/* Handles a control line whose second word names a power node; -ENODEV
 * when it names none. */
int power_ctl(int argc, char **argv);

int vlm_init(void);
void vlm_exit(void);
void vlm_reset(void);
/* Handles a control line for the zone driver; -ENODEV when it is not one. */
int vlm_ctl(int argc, char **argv);

#endif
