// SPDX-License-Identifier: GPL-2.0
/*
 * The power driver "/dev/low_power" and the reverse-camera driver
 * "/dev/backcardrv". Every open descriptor gets each status word that the
 * control device sends, or each run of raw bytes, and a read takes the next
 * one: as many of its bytes as asked for, the rest dropped. Each word sent
 * raises the notification once through kill_fasync, so O_ASYNC, F_SETOWN and
 * F_SETSIG are the kernel's own. Unplugging hangs up the descriptors open
 * then (their reads see the end of file once their queue is empty) and fails
 * opens with ENOENT until the node is plugged in again.
 * Requests are answered as the control device says: at once, failed, or held
 * until released (interruptibly or not).
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/errno.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/kfifo.h>
#include <linux/ktime.h>
#include <linux/list.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/poll.h>
#include <linux/sched.h>
#include <linux/signal.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "monitors/camera_power.h"

#include "boarddrv.h"

enum arg_kind {
	ARG_NONE,
	ARG_VALUE, /* the argument itself is the value */
	ARG_WORD, /* the argument addresses a 32-bit word */
};

struct pw_request {
	const char *name;
	unsigned int number;
	enum arg_kind arg;
};

/* clang-format off */
#define REQUEST(n, a) { #n, n, a }
/* clang-format on */

/*
 * How an argument is taken comes from this table, never from the number's
 * encoding: IOCTL_BC_GPIOINIT says "read 4 bytes" but carries a value.
 */
static const struct pw_request backcar_requests[] = {
	REQUEST(IOCTL_ZEP_NOTIFY_APP_READY, ARG_WORD),
	REQUEST(IOCTL_ZEP_NOTIFY_ARM2_STOP, ARG_WORD),
	REQUEST(IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET, ARG_WORD),
	REQUEST(IOCTL_BC_GPIOINIT, ARG_VALUE),
	REQUEST(IOCTL_ZEP_OUTOF_READ, ARG_NONE),
};

static const struct pw_request lowpower_requests[] = {
	REQUEST(LOWPOWER_OUTOF_READ, ARG_NONE),
};

enum answer_how {
	ANSWER_NOW,
	ANSWER_HOLD, /* until released; a signal cuts the wait short */
	ANSWER_HOLD_UNINTERRUPTIBLE, /* until released; only SIGKILL ends it */
};

struct pw_answer {
	enum answer_how how;
	int result; /* >= 0 returned as it is; < 0 fails with err */
	int err;
	bool set_word;
	u32 word;
};

/* A request that sleeps until the control device releases it. */
struct pw_held {
	struct list_head entry;
	const struct pw_request *req;
	bool done;
	struct pw_answer answer;
};

enum read_mode {
	READ_WAIT, /* wait for the next word */
	READ_NOWAIT, /* 0 bytes at once when no word is ready */
	READ_FAIL, /* fail with read_err */
};

/* Most words or runs of bytes queued for one descriptor. */
#define PW_WORDS 256
/* Room for them: each takes two bytes of length besides its own. */
#define PW_QUEUE_BYTES 2048
/* Most bytes sent at once. */
#define PW_RUN_MAX 256

struct pw_dev {
	struct miscdevice misc;
	const struct pw_request *requests;
	struct pw_answer *answers;
	size_t nr_requests;
	spinlock_t lock;
	struct list_head opens;
	enum read_mode mode;
	int read_err;
	int fail_next; /* errno of the one next read that fails, or 0 */
	bool unplugged; /* opens fail as for a missing driver */
	wait_queue_head_t read_wq;
	wait_queue_head_t held_wq;
	struct list_head held;
	struct fasync_struct *fasync;
	struct mutex fasync_lock; /* a hang-up takes files off the list */
};

/* One open descriptor and what was sent since it was opened. */
struct pw_open {
	struct list_head entry;
	struct pw_dev *dev;
	pid_t pid;
	bool hungup; /* its driver was unplugged */
	bool detached; /* taken off the notification list since */
	struct file *file;
	unsigned int queued;
	STRUCT_KFIFO_REC_2(PW_QUEUE_BYTES) runs;
};

static struct pw_answer lowpower_answers[ARRAY_SIZE(lowpower_requests)];
static struct pw_answer backcar_answers[ARRAY_SIZE(backcar_requests)];

static struct pw_dev pw_devs[] = {
	{
		.misc.name = DEV_NAME(LOWPOWER_NODE),
		.requests = lowpower_requests,
		.answers = lowpower_answers,
		.nr_requests = ARRAY_SIZE(lowpower_requests),
	},
	{
		.misc.name = DEV_NAME(BACKCAR_NODE),
		.requests = backcar_requests,
		.answers = backcar_answers,
		.nr_requests = ARRAY_SIZE(backcar_requests),
	},
};

static struct pw_open *to_open(struct file *file)
{
	return file->private_data;
}

static struct pw_dev *to_pw(struct file *file)
{
	return to_open(file)->dev;
}

static const char *pw_name(struct pw_dev *d)
{
	return d->misc.name;
}

static int pw_open(struct inode *inode, struct file *file)
{
	/* The misc core leaves the miscdevice in private_data. */
	struct pw_dev *d =
		container_of(file->private_data, struct pw_dev, misc);
	struct pw_open *o = kzalloc(sizeof(*o), GFP_KERNEL);

	if (!o)
		return -ENOMEM;
	spin_lock_irq(&d->lock);
	if (d->unplugged) {
		spin_unlock_irq(&d->lock);
		kfree(o);
		ev_log("open %s pid=%d flags=0x%x errno=%d", pw_name(d),
		       task_tgid_nr(current), file->f_flags, ENOENT);
		return -ENOENT;
	}
	spin_unlock_irq(&d->lock);
	o->dev = d;
	o->pid = task_tgid_nr(current);
	o->file = file;
	INIT_KFIFO(o->runs);
	spin_lock_irq(&d->lock);
	list_add_tail(&o->entry, &d->opens);
	spin_unlock_irq(&d->lock);
	file->private_data = o;
	ev_log("open %s pid=%d flags=0x%x", pw_name(d), task_tgid_nr(current),
	       file->f_flags);
	return 0;
}

static int pw_fasync(int fd, struct file *file, int on)
{
	struct pw_dev *d = to_pw(file);
	bool hungup;
	int err;

	/* A hung-up descriptor is notified no more, as a closed one. */
	mutex_lock(&d->fasync_lock);
	spin_lock_irq(&d->lock);
	hungup = to_open(file)->hungup;
	spin_unlock_irq(&d->lock);
	err = fasync_helper(fd, file, on && !hungup, &d->fasync);
	mutex_unlock(&d->fasync_lock);
	if (err >= 0)
		ev_log("fasync %s %s pid=%d", pw_name(d), on ? "on" : "off",
		       task_tgid_nr(current));
	return err;
}

static int pw_release(struct inode *inode, struct file *file)
{
	struct pw_open *o = to_open(file);
	struct pw_dev *d = o->dev;
	bool hungup;

	fasync_helper(-1, file, 0, &d->fasync);
	spin_lock_irq(&d->lock);
	list_del(&o->entry);
	hungup = o->hungup;
	spin_unlock_irq(&d->lock);
	kfree(o);
	ev_log("close %s pid=%d%s", pw_name(d), task_tgid_nr(current),
	       hungup ? " hungup" : "");
	return 0;
}

static bool pw_readable(struct pw_open *o)
{
	struct pw_dev *d = o->dev;
	bool ready;

	spin_lock_irq(&d->lock);
	ready = d->mode != READ_WAIT || d->fail_next || o->hungup ||
		!kfifo_is_empty(&o->runs);
	spin_unlock_irq(&d->lock);
	return ready;
}

/*
 * A read that waits takes the next word, or the end after a hang-up: its
 * mode was fixed when it began.
 */
static bool pw_has_word(struct pw_open *o)
{
	struct pw_dev *d = o->dev;
	bool ready;

	spin_lock_irq(&d->lock);
	ready = !kfifo_is_empty(&o->runs) || o->hungup;
	spin_unlock_irq(&d->lock);
	return ready;
}

/* Called with the lock held: the next run, count bytes of it at most. */
static int pw_take(struct pw_open *o, u8 *run, size_t count)
{
	if (kfifo_is_empty(&o->runs))
		return -1;
	o->queued--;
	return kfifo_out(&o->runs, run, min_t(size_t, count, PW_RUN_MAX));
}

static ssize_t pw_read(struct file *file, char __user *buf, size_t count,
		       loff_t *ppos)
{
	struct pw_open *o = to_open(file);
	struct pw_dev *d = o->dev;
	enum read_mode mode;
	int read_err;
	bool hungup;
	int got = -1;
	u8 run[PW_RUN_MAX];
	s32 word;

	spin_lock_irq(&d->lock);
	mode = d->mode;
	read_err = d->read_err;
	if (d->fail_next) {
		mode = READ_FAIL;
		read_err = d->fail_next;
		d->fail_next = 0;
	}
	if (mode != READ_FAIL && count)
		got = pw_take(o, run, count);
	hungup = o->hungup;
	spin_unlock_irq(&d->lock);
	if (got < 0 && mode == READ_FAIL) {
		ev_log("read %s failed errno=%d", pw_name(d), read_err);
		return -read_err;
	}
	if (got < 0 && mode == READ_NOWAIT) {
		ev_log("read %s empty", pw_name(d));
		return 0;
	}
	/* Nothing asked for, or nothing left after a hang-up. */
	if (got < 0 && (!count || hungup)) {
		ev_log("read %s end", pw_name(d));
		return 0;
	}
	if (got < 0 && (file->f_flags & O_NONBLOCK))
		return -EAGAIN;
	if (got < 0)
		ev_log("read %s blocked pid=%d", pw_name(d),
		       task_tgid_nr(current));
	/* Later changes of the mode leave a waiting read waiting for a word. */
	while (got < 0) {
		if (wait_event_interruptible(d->read_wq, pw_has_word(o))) {
			ev_log("read %s interrupted", pw_name(d));
			return -ERESTARTSYS;
		}
		spin_lock_irq(&d->lock);
		got = pw_take(o, run, count);
		hungup = o->hungup;
		spin_unlock_irq(&d->lock);
		if (got < 0 && hungup) {
			ev_log("read %s end waited", pw_name(d));
			return 0;
		}
	}
	if (copy_to_user(buf, run, got))
		return -EFAULT;
	if (got == sizeof(word)) {
		memcpy(&word, run, sizeof(word));
		ev_log("read %s word=%d", pw_name(d), word);
	} else {
		ev_log("read %s bytes=%d", pw_name(d), got);
	}
	return got;
}

static __poll_t pw_poll(struct file *file, poll_table *wait)
{
	struct pw_open *o = to_open(file);
	__poll_t hup;

	poll_wait(file, &to_pw(file)->read_wq, wait);
	spin_lock_irq(&o->dev->lock);
	hup = o->hungup ? EPOLLHUP | EPOLLRDHUP : 0;
	spin_unlock_irq(&o->dev->lock);
	return pw_readable(o) ? EPOLLIN | EPOLLRDNORM | hup : 0;
}

static const struct pw_request *find_request(struct pw_dev *d, const char *text)
{
	u32 number;
	size_t i;
	bool by_number = !kstrtou32(text, 0, &number);

	for (i = 0; i < d->nr_requests; i++) {
		const struct pw_request *r = &d->requests[i];

		if (by_number ? r->number == number : !strcmp(r->name, text))
			return r;
	}
	return NULL;
}

static long answer_result(const struct pw_answer *a)
{
	if (a->result >= 0)
		return a->result;
	return -(a->err ? a->err : EIO);
}

static bool held_done(struct pw_dev *d, struct pw_held *h)
{
	bool done;

	spin_lock_irq(&d->lock);
	done = h->done;
	spin_unlock_irq(&d->lock);
	return done;
}

/* Sleeps until the control device releases the call; 0, or the error. */
static long hold_call(struct pw_dev *d, struct pw_held *h, bool interruptible)
{
	int err;

	spin_lock_irq(&d->lock);
	list_add_tail(&h->entry, &d->held);
	spin_unlock_irq(&d->lock);
	ev_log("held %s %s pid=%d%s", pw_name(d), h->req->name,
	       task_tgid_nr(current), interruptible ? "" : " uninterruptible");

	if (interruptible)
		err = wait_event_interruptible(d->held_wq, held_done(d, h));
	else
		err = wait_event_killable(d->held_wq, held_done(d, h));

	spin_lock_irq(&d->lock);
	if (h->done)
		err = 0;
	else
		list_del(&h->entry);
	spin_unlock_irq(&d->lock);
	if (err)
		ev_log("interrupted %s %s pid=%d", pw_name(d), h->req->name,
		       task_tgid_nr(current));
	return err;
}

static long pw_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct pw_dev *d = to_pw(file);
	u32 __user *uword = (u32 __user *)arg;
	const struct pw_request *req = NULL;
	struct pw_held h = {};
	size_t i;
	u32 word;
	long ret;

	for (i = 0; i < d->nr_requests; i++)
		if (d->requests[i].number == cmd)
			req = &d->requests[i];
	if (!req) {
		ev_log("request %s 0x%x unknown arg=0x%lx result=%d",
		       pw_name(d), cmd, arg, -ENOTTY);
		return -ENOTTY;
	}

	switch (req->arg) {
	case ARG_WORD:
		if (get_user(word, uword)) {
			ev_log("request %s %s word=fault result=%d", pw_name(d),
			       req->name, -EFAULT);
			return -EFAULT;
		}
		ev_log("request %s %s word=%u pid=%d", pw_name(d), req->name,
		       word, task_tgid_nr(current));
		break;
	case ARG_VALUE:
		ev_log("request %s %s value=%lu pid=%d", pw_name(d), req->name,
		       arg, task_tgid_nr(current));
		break;
	default:
		ev_log("request %s %s pid=%d", pw_name(d), req->name,
		       task_tgid_nr(current));
		break;
	}

	h.req = req;
	spin_lock_irq(&d->lock);
	h.answer = d->answers[req - d->requests];
	spin_unlock_irq(&d->lock);
	if (h.answer.how != ANSWER_NOW) {
		ret = hold_call(d, &h, h.answer.how == ANSWER_HOLD);
		if (ret)
			return ret;
	}

	ret = answer_result(&h.answer);
	if (req->arg == ARG_WORD && h.answer.set_word &&
	    put_user(h.answer.word, uword))
		ret = -EFAULT;
	if (req->arg == ARG_WORD && h.answer.set_word)
		ev_log("answer %s %s result=%ld word=%u", pw_name(d), req->name,
		       ret, h.answer.word);
	else
		ev_log("answer %s %s result=%ld", pw_name(d), req->name, ret);
	return ret;
}

/* Each call as the control device's sync mode wants it (boarddrv.h). */
static int pw_call_open(struct inode *inode, struct file *file)
{
	int ret;

	ev_call_begin();
	ret = pw_open(inode, file);
	ev_call_end();
	return ret;
}

static int pw_call_release(struct inode *inode, struct file *file)
{
	int ret;

	ev_call_begin();
	ret = pw_release(inode, file);
	ev_call_end();
	return ret;
}

static ssize_t pw_call_read(struct file *file, char __user *buf, size_t count,
			    loff_t *ppos)
{
	ssize_t ret;

	ev_call_begin();
	ret = pw_read(file, buf, count, ppos);
	ev_call_end();
	return ret;
}

static long pw_call_ioctl(struct file *file, unsigned int cmd,
			  unsigned long arg)
{
	long ret;

	ev_call_begin();
	ret = pw_ioctl(file, cmd, arg);
	ev_call_end();
	return ret;
}

static int pw_call_fasync(int fd, struct file *file, int on)
{
	int ret;

	ev_call_begin();
	ret = pw_fasync(fd, file, on);
	ev_call_end();
	return ret;
}

static const struct file_operations pw_fops = {
	.owner = THIS_MODULE,
	.open = pw_call_open,
	.release = pw_call_release,
	.read = pw_call_read,
	.poll = pw_poll,
	.unlocked_ioctl = pw_call_ioctl,
	.fasync = pw_call_fasync,
	.llseek = noop_llseek,
};

static struct pw_dev *find_dev(const char *name)
{
	size_t i;

	for (i = 0; i < ARRAY_SIZE(pw_devs); i++)
		if (!strcmp(pw_devs[i].misc.name, name))
			return &pw_devs[i];
	return NULL;
}

/* Queues a run of bytes for every descriptor that is not hung up. */
static void pw_queue(struct pw_dev *d, const u8 *run, size_t len, int *opens,
		     int *dropped)
{
	struct pw_open *o;

	*opens = 0;
	*dropped = 0;
	spin_lock_irq(&d->lock);
	list_for_each_entry(o, &d->opens, entry)
	{
		if (o->hungup)
			continue;
		(*opens)++;
		if (o->queued < PW_WORDS && kfifo_in(&o->runs, run, len))
			o->queued++;
		else
			(*dropped)++;
	}
	spin_unlock_irq(&d->lock);
	wake_up_interruptible(&d->read_wq);
}

/*
 * Each send logs when the word became readable, on the monotonic clock that
 * CLOCK_MONOTONIC gives the programs (ns=), so that what a program did about
 * it can be timed from the driver's own moment.
 */
static void pw_send(struct pw_dev *d, s32 word)
{
	int opens, dropped;
	const u64 ns = ktime_get_ns();

	pw_queue(d, (const u8 *)&word, sizeof(word), &opens, &dropped);
	ev_log("send %s word=%d opens=%d%s notify=%s ns=%llu", pw_name(d), word,
	       opens, dropped ? " (some full)" : "", d->fasync ? "yes" : "no",
	       (unsigned long long)ns);
	kill_fasync(&d->fasync, SIGIO, POLL_IN);
}

static int pw_send_bytes(struct pw_dev *d, const char *hex)
{
	u8 run[PW_RUN_MAX];
	size_t len = strlen(hex) / 2;
	int opens, dropped;
	u64 ns;

	if (!len || len > PW_RUN_MAX || strlen(hex) % 2 ||
	    hex2bin(run, hex, len))
		return -EINVAL;
	ns = ktime_get_ns();
	pw_queue(d, run, len, &opens, &dropped);
	ev_log("send %s bytes=%zu opens=%d%s notify=%s ns=%llu", pw_name(d), len,
	       opens, dropped ? " (some full)" : "", d->fasync ? "yes" : "no",
	       (unsigned long long)ns);
	kill_fasync(&d->fasync, SIGIO, POLL_IN);
	return 0;
}

/*
 * Opens fail from now on and the descriptors open now are hung up; what they
 * have queued stays.
 */
static void pw_unplug(struct pw_dev *d)
{
	struct pw_open *o;

	spin_lock_irq(&d->lock);
	d->unplugged = true;
	list_for_each_entry(o, &d->opens, entry)
	{
		if (o->hungup)
			continue;
		o->hungup = true;
		ev_log("hangup %s pid=%d", pw_name(d), o->pid);
	}
	spin_unlock_irq(&d->lock);
	wake_up_interruptible(&d->read_wq);
	/*
	 * Notified twice, as the peer of a socket that is shut down and then
	 * closed is; then taken off the list.
	 */
	kill_fasync(&d->fasync, SIGIO, POLL_HUP);
	kill_fasync(&d->fasync, SIGIO, POLL_HUP);
	mutex_lock(&d->fasync_lock);
	for (;;) {
		struct file *file = NULL;

		spin_lock_irq(&d->lock);
		list_for_each_entry(o, &d->opens, entry)
		{
			if (!o->hungup || o->detached)
				continue;
			o->detached = true;
			/* Not when its last close is going on already. */
			if (get_file_rcu(o->file)) {
				file = o->file;
				break;
			}
		}
		spin_unlock_irq(&d->lock);
		if (!file)
			break;
		fasync_helper(-1, file, 0, &d->fasync);
		fput(file);
	}
	mutex_unlock(&d->fasync_lock);
}

/*
 * Reads "RESULT [errno E] [word W]" into an answer, from argv[0] on.
 */
static int parse_answer(int argc, char **argv, struct pw_answer *a)
{
	int i;

	if (argc < 1 || ctl_s32(argv[0], &a->result))
		return -EINVAL;
	a->err = a->result < 0 ? EIO : 0;
	a->set_word = false;
	for (i = 1; i < argc; i += 2) {
		if (i + 1 >= argc)
			return -EINVAL;
		if (!strcmp(argv[i], "errno")) {
			if (ctl_errno(argv[i + 1], &a->err))
				return -EINVAL;
		} else if (!strcmp(argv[i], "word")) {
			if (ctl_u32(argv[i + 1], &a->word))
				return -EINVAL;
			a->set_word = true;
		} else {
			return -EINVAL;
		}
	}
	return 0;
}

static int pw_release_held(struct pw_dev *d, const struct pw_request *req,
			   int argc, char **argv)
{
	struct pw_answer answer;
	struct pw_held *h, *found = NULL;
	int err;

	spin_lock_irq(&d->lock);
	answer = d->answers[req - d->requests];
	spin_unlock_irq(&d->lock);
	if (argc > 0) {
		err = parse_answer(argc, argv, &answer);
		if (err)
			return err;
	}
	answer.how = ANSWER_NOW;

	spin_lock_irq(&d->lock);
	list_for_each_entry(h, &d->held, entry)
	{
		if (h->req == req) {
			found = h;
			break;
		}
	}
	if (found) {
		list_del(&found->entry);
		found->answer = answer;
		found->done = true;
	}
	spin_unlock_irq(&d->lock);
	if (!found)
		return -ENOENT;
	wake_up_all(&d->held_wq);
	return 0;
}

int power_ctl(int argc, char **argv)
{
	const struct pw_request *req;
	struct pw_answer *slot;
	struct pw_answer a = {};
	struct pw_dev *d;
	int i, err;

	if (argc < 2)
		return -ENODEV;
	d = find_dev(argv[1]);
	if (!d)
		return -ENODEV;

	if (!strcmp(argv[0], "send")) {
		s32 word;

		if (argc < 3)
			return -EINVAL;
		for (i = 2; i < argc; i++)
			if (ctl_s32(argv[i], &word))
				return -EINVAL;
		for (i = 2; i < argc; i++) {
			ctl_s32(argv[i], &word);
			pw_send(d, word);
		}
		return 0;
	}

	if (!strcmp(argv[0], "bytes")) {
		if (argc != 3)
			return -EINVAL;
		return pw_send_bytes(d, argv[2]);
	}

	if (!strcmp(argv[0], "unplug")) {
		if (argc != 2)
			return -EINVAL;
		pw_unplug(d);
		return 0;
	}

	if (!strcmp(argv[0], "plug")) {
		if (argc != 2)
			return -EINVAL;
		spin_lock_irq(&d->lock);
		d->unplugged = false;
		spin_unlock_irq(&d->lock);
		return 0;
	}

	if (!strcmp(argv[0], "reads")) {
		enum read_mode mode;
		int read_err = EIO;
		bool once = false;

		if (argc < 3 || argc > 4)
			return -EINVAL;
		if (!strcmp(argv[2], "wait")) {
			mode = READ_WAIT;
		} else if (!strcmp(argv[2], "nowait")) {
			mode = READ_NOWAIT;
		} else if (!strcmp(argv[2], "fail")) {
			mode = READ_FAIL;
		} else if (!strcmp(argv[2], "fail-once")) {
			mode = READ_FAIL;
			once = true;
		} else {
			return -EINVAL;
		}
		if (argc == 4 &&
		    (mode != READ_FAIL || ctl_errno(argv[3], &read_err)))
			return -EINVAL;
		spin_lock_irq(&d->lock);
		if (once) {
			d->fail_next = read_err;
		} else {
			d->mode = mode;
			d->read_err = read_err;
		}
		spin_unlock_irq(&d->lock);
		wake_up_interruptible(&d->read_wq);
		return 0;
	}

	if (argc < 3)
		return -EINVAL;
	req = find_request(d, argv[2]);
	if (!req)
		return -EINVAL;
	slot = &d->answers[req - d->requests];

	if (!strcmp(argv[0], "answer")) {
		err = parse_answer(argc - 3, argv + 3, &a);
		if (err)
			return err;
	} else if (!strcmp(argv[0], "fail")) {
		a.result = -1;
		a.err = EIO;
		if (argc > 4 || (argc == 4 && ctl_errno(argv[3], &a.err)))
			return -EINVAL;
	} else if (!strcmp(argv[0], "hold")) {
		spin_lock_irq(&d->lock);
		a = *slot;
		spin_unlock_irq(&d->lock);
		a.how = ANSWER_HOLD;
		if (argc == 4 && !strcmp(argv[3], "uninterruptible"))
			a.how = ANSWER_HOLD_UNINTERRUPTIBLE;
		else if (argc != 3)
			return -EINVAL;
	} else if (!strcmp(argv[0], "release")) {
		return pw_release_held(d, req, argc - 3, argv + 3);
	} else {
		return -EINVAL;
	}
	spin_lock_irq(&d->lock);
	*slot = a;
	spin_unlock_irq(&d->lock);
	return 0;
}

/* Held calls are let go with their answer; words and modes are forgotten. */
void power_reset(void)
{
	struct pw_held *h, *next;
	struct pw_open *o;
	size_t i, j;

	for (i = 0; i < ARRAY_SIZE(pw_devs); i++) {
		struct pw_dev *d = &pw_devs[i];

		spin_lock_irq(&d->lock);
		list_for_each_entry(o, &d->opens, entry)
		{
			kfifo_reset(&o->runs);
			o->queued = 0;
		}
		d->mode = READ_WAIT;
		d->read_err = EIO;
		d->fail_next = 0;
		d->unplugged = false;
		for (j = 0; j < d->nr_requests; j++)
			memset(&d->answers[j], 0, sizeof(d->answers[j]));
		list_for_each_entry_safe(h, next, &d->held, entry)
		{
			list_del(&h->entry);
			h->answer.how = ANSWER_NOW;
			h->done = true;
		}
		spin_unlock_irq(&d->lock);
		wake_up_all(&d->held_wq);
		wake_up_interruptible(&d->read_wq);
	}
}

int power_init(void)
{
	size_t i;
	int err;

	for (i = 0; i < ARRAY_SIZE(pw_devs); i++) {
		struct pw_dev *d = &pw_devs[i];

		spin_lock_init(&d->lock);
		INIT_LIST_HEAD(&d->opens);
		init_waitqueue_head(&d->read_wq);
		init_waitqueue_head(&d->held_wq);
		mutex_init(&d->fasync_lock);
		INIT_LIST_HEAD(&d->held);
		d->mode = READ_WAIT;
		d->read_err = EIO;
		d->misc.minor = MISC_DYNAMIC_MINOR;
		d->misc.fops = &pw_fops;
		d->misc.mode = 0666;
		err = misc_register(&d->misc);
		if (err) {
			pr_err("cannot register %s: %d\n", d->misc.name, err);
			while (i--)
				misc_deregister(&pw_devs[i].misc);
			return err;
		}
	}
	return 0;
}

void power_exit(void)
{
	size_t i;

	power_reset();
	for (i = 0; i < ARRAY_SIZE(pw_devs); i++)
		misc_deregister(&pw_devs[i].misc);
}
