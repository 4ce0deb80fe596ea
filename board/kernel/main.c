// SPDX-License-Identifier: GPL-2.0
/*
 * Module start and the control device "/dev/drvctl".
 *
 * Writing to the control device steers the drivers, one command a line:
 *   reset                                  forget words, modes, answers, events;
 *                                          sync off
 *   sync on|off                            with on, a program's call on a driver
 *                                          returns once the reader of this file
 *                                          has taken its events and come back
 *                                          for more (at most 2 s), and what the
 *                                          program wrote to its terminal before
 *                                          the call is readable before its
 *                                          events; off again when this file closes
 *   send NODE WORD...                      queue status words (256 at most),
 *                                          one signal each
 *   bytes NODE HEX                         queue raw bytes (one run, one signal)
 *   unplug NODE                            hang up the descriptors open now,
 *                                          fail opens (ENOENT) from now on
 *   plug NODE                              let opens succeed again
 *   reads NODE wait|nowait|fail|fail-once [ERRNO]   how reads behave from now
 *                                          on (fail-once: the next read fails)
 *   answer NODE REQUEST RESULT [errno E] [word W]
 *   fail NODE REQUEST [ERRNO]
 *   hold NODE REQUEST [uninterruptible]
 *   release NODE REQUEST [RESULT [errno E] [word W]]
 *   fail vlm REQUEST [ERRNO], answer vlm REQUEST RESULT, count vlm on|off
 *   zone blank | zone value INDEX VALUE
 *   zone binary INDEX [HEX] | zone reserved [HEX]   store an area's bytes
 *   zone show info|value INDEX|binary INDEX|reserved
 *                                          log "zone shown len=N", then
 *                                          "zone bytes HEX" lines (128 bytes
 *                                          at most), the bytes as kept
 * Reading it returns the events seen since the last read, one a line, and
 * end of file when there are none; poll() tells when there are.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/errno.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/kfifo.h>
#include <linux/major.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/poll.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/tty.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "boarddrv.h"

#define EV_LINE_MAX 512
#define CTL_WRITE_MAX 4096

#define EV_LOG_SIZE 65536
static DEFINE_KFIFO(ev_fifo, char, EV_LOG_SIZE);
static DEFINE_SPINLOCK(ev_lock);
static DEFINE_MUTEX(ev_read_lock);
static DECLARE_WAIT_QUEUE_HEAD(ev_wq);
static unsigned int ev_lost;
static DEFINE_MUTEX(ctl_lock);

/* sync on: bytes logged, bytes reads returned, and how many of them a reader
 * had when it came back for more (all under ev_lock). */
static bool ev_sync;
static struct file *ev_sync_file;
static u64 ev_logged, ev_returned, ev_taken;
static DECLARE_WAIT_QUEUE_HEAD(ev_taken_wq);

void ev_log(const char *fmt, ...)
{
	char line[EV_LINE_MAX];
	unsigned long flags;
	va_list args;
	int len;

	va_start(args, fmt);
	len = vscnprintf(line, sizeof(line) - 1, fmt, args);
	va_end(args);
	line[len++] = '\n';

	spin_lock_irqsave(&ev_lock, flags);
	if (kfifo_avail(&ev_fifo) >= len) {
		kfifo_in(&ev_fifo, line, len);
		ev_logged += len;
	} else {
		ev_lost++;
	}
	spin_unlock_irqrestore(&ev_lock, flags);
	wake_up_interruptible(&ev_wq);
}

/* What the calling program wrote to the pseudo-terminal on descriptor FD
 * goes through to the other end's reader now, not later from a worker. */
static void flush_terminal(unsigned int fd)
{
	struct tty_file_private *priv;
	struct inode *inode;
	struct file *f;

	/* Its descriptors are gone while it exits. */
	if (!current->files)
		return;
	f = fget(fd);
	if (!f)
		return;
	inode = file_inode(f);
	if (S_ISCHR(inode->i_mode) && imajor(inode) >= UNIX98_PTY_SLAVE_MAJOR &&
	    imajor(inode) < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT) {
		priv = f->private_data;
		if (priv && priv->tty && priv->tty->link && priv->tty->link->port)
			flush_work(&priv->tty->link->port->buf.work);
	}
	fput(f);
}

void ev_call_begin(void)
{
	if (!READ_ONCE(ev_sync))
		return;
	flush_terminal(1);
	flush_terminal(2);
}

static bool ev_all_taken(u64 mark)
{
	unsigned long flags;
	bool taken;

	spin_lock_irqsave(&ev_lock, flags);
	taken = !ev_sync || ev_taken >= mark;
	spin_unlock_irqrestore(&ev_lock, flags);
	return taken;
}

void ev_call_end(void)
{
	unsigned long flags;
	u64 mark;

	/* A program that is ending writes nothing more: its closes need not wait. */
	if (!READ_ONCE(ev_sync) || (current->flags & PF_EXITING))
		return;
	spin_lock_irqsave(&ev_lock, flags);
	mark = ev_logged;
	spin_unlock_irqrestore(&ev_lock, flags);
	wait_event_killable_timeout(ev_taken_wq, ev_all_taken(mark), 2 * HZ);
}

static void ev_set_sync(struct file *file, bool on)
{
	unsigned long flags;

	spin_lock_irqsave(&ev_lock, flags);
	ev_sync = on;
	ev_sync_file = on ? file : NULL;
	ev_taken = ev_returned = ev_logged - kfifo_len(&ev_fifo);
	spin_unlock_irqrestore(&ev_lock, flags);
	wake_up_all(&ev_taken_wq);
}

int ctl_s32(const char *s, s32 *out)
{
	u32 u;

	if (!kstrtos32(s, 0, out))
		return 0;
	/* A word may also be given as its 32 bits (0xffffffff). */
	if (kstrtou32(s, 0, &u))
		return -EINVAL;
	*out = (s32)u;
	return 0;
}

int ctl_u32(const char *s, u32 *out)
{
	return kstrtou32(s, 0, out) ? -EINVAL : 0;
}

static const struct {
	const char *name;
	int number;
} errno_names[] = {
	{"EPERM", EPERM},   {"ENOENT", ENOENT},	      {"EINTR", EINTR},
	{"EIO", EIO},	    {"ENXIO", ENXIO},	      {"EAGAIN", EAGAIN},
	{"ENOMEM", ENOMEM}, {"EFAULT", EFAULT},	      {"EBUSY", EBUSY},
	{"ENODEV", ENODEV}, {"EINVAL", EINVAL},	      {"ENOTTY", ENOTTY},
	{"ENOSPC", ENOSPC}, {"ETIMEDOUT", ETIMEDOUT},
};

int ctl_errno(const char *s, int *out)
{
	size_t i;
	u32 n;

	for (i = 0; i < ARRAY_SIZE(errno_names); i++) {
		if (!strcmp(s, errno_names[i].name)) {
			*out = errno_names[i].number;
			return 0;
		}
	}
	if (kstrtou32(s, 0, &n) || n == 0 || n > MAX_ERRNO)
		return -EINVAL;
	*out = n;
	return 0;
}

static void ctl_reset(void)
{
	unsigned long flags;

	power_reset();
	vlm_reset();
	/* Emptied as a reader would, so a read going on meanwhile is safe. */
	mutex_lock(&ev_read_lock);
	spin_lock_irqsave(&ev_lock, flags);
	kfifo_reset_out(&ev_fifo);
	ev_lost = 0;
	spin_unlock_irqrestore(&ev_lock, flags);
	mutex_unlock(&ev_read_lock);
	ev_set_sync(NULL, false);
}

/* Called under ctl_lock, so one array serves every line. */
static char *ctl_argv[CTL_MAX_ARGS];

static int ctl_line(struct file *file, char *line)
{
	char **argv = ctl_argv;
	int argc = 0;
	char *word;
	int err;

	while ((word = strsep(&line, " \t")) != NULL) {
		if (!*word)
			continue;
		if (argc == CTL_MAX_ARGS)
			return -E2BIG;
		argv[argc++] = word;
	}
	if (argc == 0 || argv[0][0] == '#')
		return 0;
	if (argc == 1 && !strcmp(argv[0], "reset")) {
		ctl_reset();
		return 0;
	}
	if (argc == 2 && !strcmp(argv[0], "sync")) {
		if (strcmp(argv[1], "on") && strcmp(argv[1], "off"))
			return -EINVAL;
		ev_set_sync(file, !strcmp(argv[1], "on"));
		return 0;
	}
	err = power_ctl(argc, argv);
	if (err != -ENODEV)
		return err;
	return vlm_ctl(argc, argv);
}

static ssize_t ctl_write(struct file *file, const char __user *buf,
			 size_t count, loff_t *ppos)
{
	char *text, *rest, *line;
	int err = 0;

	if (count > CTL_WRITE_MAX)
		return -EFBIG;
	text = memdup_user_nul(buf, count);
	if (IS_ERR(text))
		return PTR_ERR(text);

	mutex_lock(&ctl_lock);
	rest = text;
	while (!err && (line = strsep(&rest, "\n")) != NULL) {
		err = ctl_line(file, line);
		if (err)
			pr_warn("control line refused (%d): %s\n", err, line);
	}
	mutex_unlock(&ctl_lock);
	kfree(text);
	return err ? err : count;
}

static ssize_t ctl_read(struct file *file, char __user *buf, size_t count,
			loff_t *ppos)
{
	unsigned int copied = 0;
	unsigned int lost;
	unsigned long flags;
	int err;

	if (mutex_lock_interruptible(&ev_read_lock))
		return -ERESTARTSYS;
	spin_lock_irqsave(&ev_lock, flags);
	lost = ev_lost;
	ev_lost = 0;
	/* Back for more: it has dealt with what it read before. */
	ev_taken = ev_returned;
	spin_unlock_irqrestore(&ev_lock, flags);
	wake_up_all(&ev_taken_wq);
	if (lost)
		pr_warn("%u events did not fit the log\n", lost);
	err = kfifo_to_user(&ev_fifo, buf, count, &copied);
	spin_lock_irqsave(&ev_lock, flags);
	ev_returned += copied;
	spin_unlock_irqrestore(&ev_lock, flags);
	mutex_unlock(&ev_read_lock);
	return err ? err : copied;
}

static int ctl_release(struct inode *inode, struct file *file)
{
	if (READ_ONCE(ev_sync_file) == file)
		ev_set_sync(NULL, false);
	return 0;
}

static __poll_t ctl_poll(struct file *file, poll_table *wait)
{
	poll_wait(file, &ev_wq, wait);
	return kfifo_is_empty(&ev_fifo) ? 0 : EPOLLIN | EPOLLRDNORM;
}

static const struct file_operations ctl_fops = {
	.owner = THIS_MODULE,
	.read = ctl_read,
	.write = ctl_write,
	.poll = ctl_poll,
	.release = ctl_release,
	.llseek = noop_llseek,
};

static struct miscdevice ctl_misc = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "drvctl",
	.fops = &ctl_fops,
	.mode = 0600,
};

static int __init boarddrv_init(void)
{
	int err;

	err = vlm_init();
	if (err)
		return err;
	err = power_init();
	if (err)
		goto no_power;
	err = misc_register(&ctl_misc);
	if (err)
		goto no_ctl;
	pr_info("drivers ready\n");
	return 0;

no_ctl:
	power_exit();
no_power:
	vlm_exit();
	return err;
}

static void __exit boarddrv_exit(void)
{
	misc_deregister(&ctl_misc);
	power_exit();
	vlm_exit();
}

module_init(boarddrv_init);
module_exit(boarddrv_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION(
	"Power, reverse-camera and parameter zone drivers for tests");
