// SPDX-License-Identifier: GPL-2.0
/*
 * The parameter zone driver "/dev/vlm". The ioctl argument is the address of
 * a WIN32_IOCTL_DATA record in the caller; the driver copies the record in
 * and follows its pointers with copy_from_user and copy_to_user, so a bad
 * address anywhere is answered with EFAULT. The zone lives in memory for as
 * long as the module is loaded: what one program writes the next one reads.
 */
#define pr_fmt(fmt) KBUILD_MODNAME ": " fmt

#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/sched.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

#include "sim/vlm_geometry.h"
#include "vellum/vellum_ioctl.h"

#include "boarddrv.h"

struct vlm_zone {
	VELLUM_INFO_T info;
	u32 values[VLM_VALUE_COUNT];
	u32 binary_len[VLM_BINARY_COUNT];
	u8 binary[VLM_BINARY_COUNT][VLM_BINARY_SIZE];
	u32 reserved_len;
	u8 reserved[VLM_RESERVED_SIZE];
};

struct vlm_request {
	const char *name;
	unsigned int number;
	bool has_count; /* stores a byte count through pBytesReturned */
};

/* clang-format off */
#define REQUEST(n, c) { #n, n, c }
/* clang-format on */

static const struct vlm_request vlm_requests[] = {
	REQUEST(IOCTL_VELLUM_READ, true),
	REQUEST(IOCTL_VELLUM_WRITE, false),
	REQUEST(IOCTL_VELLUM_READ_BINARY, true),
	REQUEST(IOCTL_VELLUM_WRITE_BINARY, false),
	REQUEST(IOCTL_VELLUM_READ_RESERVED, true),
	REQUEST(IOCTL_VELLUM_WRITE_RESERVED, false),
	REQUEST(IOCTL_VELLUM_READ_INFO, true),
	REQUEST(IOCTL_VELLUM_FLUSH, false),
};

/* What the control device asked of each request: 0, or refuse with fail. */
struct vlm_steer {
	int fail; /* errno to refuse with, 0 to serve */
	int result; /* returned after serving */
};

static struct vlm_steer vlm_steers[ARRAY_SIZE(vlm_requests)];
static bool vlm_counts = true;
static struct vlm_zone *zone;
static DEFINE_MUTEX(vlm_lock);

static void zone_blank(void)
{
	VELLUM_INFO_T info = {
		VLM_VALUE_COUNT, VLM_BINARY_COUNT, VLM_BINARY_SIZE,
		VLM_VALUE_COUNT, VLM_BINARY_COUNT, VLM_BINARY_SIZE,
		VLM_VALUE_COUNT, VLM_BINARY_COUNT, VLM_BINARY_SIZE,
	};

	memset(zone, 0, sizeof(*zone));
	zone->info = info;
}

/* The caller's buffers, as the record names them. */
struct vlm_call {
	WIN32_IOCTL_DATA rec;
	void __user *in;
	void __user *out;
	u32 __user *count_at;
	u32 in_words[2];
	int nr_in_words;
	u8 data[16]; /* the first bytes that went in or came back */
	int nr_data;
};

static void note_data(struct vlm_call *c, const void *bytes, u32 n)
{
	c->nr_data = min_t(u32, n, sizeof(c->data));
	memcpy(c->data, bytes, c->nr_data);
}

/* Index word i of the in-buffer: 0, -EINVAL when missing, -EFAULT. */
static int in_word(struct vlm_call *c, int i, u32 *word)
{
	if (!c->in || c->rec.InSize < 4 * (i + 1))
		return -EINVAL;
	if (copy_from_user(word, (u8 __user *)c->in + 4 * i, 4))
		return -EFAULT;
	if (i >= c->nr_in_words && i < (int)ARRAY_SIZE(c->in_words)) {
		c->in_words[i] = *word;
		c->nr_in_words = i + 1;
	}
	return 0;
}

static int serve_read_area(struct vlm_call *c, const u8 *bytes, u32 stored,
			   u32 *count)
{
	u32 n;

	if (c->rec.OutSize < 0)
		return -EINVAL;
	n = min_t(u32, stored, c->rec.OutSize);
	if (n > 0 && (!c->out || copy_to_user(c->out, bytes, n)))
		return -EFAULT;
	note_data(c, bytes, n);
	*count = n;
	return 0;
}

static int serve_write_area(struct vlm_call *c, u8 *bytes, u32 *stored,
			    u32 limit)
{
	u32 n;

	/* The data to store comes in the out-buffer fields. */
	if (c->rec.OutSize < 0 || c->rec.OutSize > limit)
		return -EINVAL;
	n = c->rec.OutSize;
	if (n > 0 && (!c->out || copy_from_user(bytes, c->out, n)))
		return -EFAULT;
	*stored = n;
	note_data(c, bytes, n);
	return 0;
}

static int serve(unsigned int cmd, struct vlm_call *c, u32 *count)
{
	u32 index, value;
	int err;

	switch (cmd) {
	case IOCTL_VELLUM_READ:
		err = in_word(c, 0, &index);
		if (err)
			return err;
		if (index >= VLM_VALUE_COUNT || c->rec.OutSize < 4)
			return -EINVAL;
		value = zone->values[index];
		if (!c->out || copy_to_user(c->out, &value, 4))
			return -EFAULT;
		note_data(c, &value, 4);
		*count = 4;
		return 0;
	case IOCTL_VELLUM_WRITE:
		err = in_word(c, 0, &index);
		if (!err)
			err = in_word(c, 1, &value);
		if (err)
			return err;
		if (index >= VLM_VALUE_COUNT)
			return -EINVAL;
		zone->values[index] = value;
		return 0;
	case IOCTL_VELLUM_READ_BINARY:
		err = in_word(c, 0, &index);
		if (err)
			return err;
		if (index >= VLM_BINARY_COUNT)
			return -EINVAL;
		return serve_read_area(c, zone->binary[index],
				       zone->binary_len[index], count);
	case IOCTL_VELLUM_WRITE_BINARY:
		err = in_word(c, 0, &index);
		if (err)
			return err;
		if (index >= VLM_BINARY_COUNT)
			return -EINVAL;
		return serve_write_area(c, zone->binary[index],
					&zone->binary_len[index],
					VLM_BINARY_SIZE);
	case IOCTL_VELLUM_READ_RESERVED:
		return serve_read_area(c, zone->reserved, zone->reserved_len,
				       count);
	case IOCTL_VELLUM_WRITE_RESERVED:
		return serve_write_area(c, zone->reserved, &zone->reserved_len,
					VLM_RESERVED_SIZE);
	case IOCTL_VELLUM_READ_INFO:
		if (c->rec.OutSize < (int)sizeof(VELLUM_INFO_T))
			return -EINVAL;
		if (!c->out ||
		    copy_to_user(c->out, &zone->info, sizeof(zone->info)))
			return -EFAULT;
		*count = sizeof(zone->info);
		return 0;
	case IOCTL_VELLUM_FLUSH:
		/* The zone is in memory: a flush has nothing to wait for. */
		return in_word(c, 0, &value);
	default:
		return -ENOTTY;
	}
}

static void log_call(const char *name, unsigned int cmd, struct vlm_call *c,
		     long result)
{
	char words[40] = "";
	char data[2 * sizeof(c->data) + 8] = "";
	int i, len;

	if (c->nr_in_words) {
		len = scnprintf(words, sizeof(words), " inwords=0x%x",
				c->in_words[0]);
		if (c->nr_in_words > 1)
			scnprintf(words + len, sizeof(words) - len, ",0x%x",
				  c->in_words[1]);
	}
	if (c->nr_data) {
		len = scnprintf(data, sizeof(data), " data=");
		for (i = 0; i < c->nr_data; i++)
			len += scnprintf(data + len, sizeof(data) - len, "%02x",
					 c->data[i]);
	}
	ev_log("request vlm %s in=0x%lx insize=%d out=0x%lx outsize=%d "
	       "ret=0x%lx%s%s result=%ld",
	       name, (unsigned long)c->in, c->rec.InSize, (unsigned long)c->out,
	       c->rec.OutSize, (unsigned long)c->count_at, words, data, result);
}

static long vlm_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	const struct vlm_request *req = NULL;
	struct vlm_call c = {};
	struct vlm_steer steer = {};
	u32 count = 0;
	size_t i;
	long ret;

	for (i = 0; i < ARRAY_SIZE(vlm_requests); i++)
		if (vlm_requests[i].number == cmd)
			req = &vlm_requests[i];
	if (copy_from_user(&c.rec, (void __user *)arg, sizeof(c.rec))) {
		if (req)
			ev_log("request vlm %s record=fault result=%d",
			       req->name, -EFAULT);
		else
			ev_log("request vlm 0x%x record=fault result=%d", cmd,
			       -EFAULT);
		return -EFAULT;
	}
	c.in = (void __user *)c.rec.pInBuf;
	c.out = (void __user *)c.rec.pOutBuf;
	c.count_at = (u32 __user *)c.rec.pBytesReturned;

	mutex_lock(&vlm_lock);
	if (req)
		steer = vlm_steers[req - vlm_requests];
	if (!req)
		ret = -ENOTTY;
	else if (steer.fail)
		ret = -steer.fail;
	else
		ret = serve(cmd, &c, &count);
	if (!ret && req->has_count && c.count_at && vlm_counts &&
	    put_user(count, c.count_at))
		ret = -EFAULT;
	if (!ret)
		ret = steer.result;
	mutex_unlock(&vlm_lock);

	if (req) {
		log_call(req->name, cmd, &c, ret);
	} else {
		ev_log("request vlm 0x%x unknown result=%ld", cmd, ret);
	}
	return ret;
}

static int vlm_open(struct inode *inode, struct file *file)
{
	ev_log("open vlm pid=%d flags=0x%x", task_tgid_nr(current),
	       file->f_flags);
	return 0;
}

static int vlm_release(struct inode *inode, struct file *file)
{
	ev_log("close vlm pid=%d", task_tgid_nr(current));
	return 0;
}

/* Each call as the control device's sync mode wants it (boarddrv.h). */
static int vlm_call_open(struct inode *inode, struct file *file)
{
	int ret;

	ev_call_begin();
	ret = vlm_open(inode, file);
	ev_call_end();
	return ret;
}

static int vlm_call_release(struct inode *inode, struct file *file)
{
	int ret;

	ev_call_begin();
	ret = vlm_release(inode, file);
	ev_call_end();
	return ret;
}

static long vlm_call_ioctl(struct file *file, unsigned int cmd,
			  unsigned long arg)
{
	long ret;

	ev_call_begin();
	ret = vlm_ioctl(file, cmd, arg);
	ev_call_end();
	return ret;
}

static const struct file_operations vlm_fops = {
	.owner = THIS_MODULE,
	.open = vlm_call_open,
	.release = vlm_call_release,
	.unlocked_ioctl = vlm_call_ioctl,
	.llseek = noop_llseek,
};

static struct miscdevice vlm_misc = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = DEV_NAME(VELLUM_NODE),
	.fops = &vlm_fops,
	.mode = 0666,
};

static const struct vlm_request *find_request(const char *text)
{
	u32 number;
	size_t i;
	bool by_number = !kstrtou32(text, 0, &number);

	for (i = 0; i < ARRAY_SIZE(vlm_requests); i++) {
		const struct vlm_request *r = &vlm_requests[i];

		if (by_number ? r->number == number : !strcmp(r->name, text))
			return r;
	}
	return NULL;
}

/* A binary record's or the reserved area's length word and data. */
static int zone_area(const char *what, const char *index, u32 **len, u8 **data,
		     size_t *limit)
{
	u32 i;

	if (!strcmp(what, "reserved") && !index) {
		*len = &zone->reserved_len;
		*data = zone->reserved;
		*limit = VLM_RESERVED_SIZE;
		return 0;
	}
	if (strcmp(what, "binary") || !index || ctl_u32(index, &i) ||
	    i >= VLM_BINARY_COUNT)
		return -EINVAL;
	*len = &zone->binary_len[i];
	*data = zone->binary[i];
	*limit = VLM_BINARY_SIZE;
	return 0;
}

/* "zone binary INDEX [HEX]", "zone reserved [HEX]": stores the bytes. */
static int zone_store(int argc, char **argv)
{
	bool binary = !strcmp(argv[1], "binary");
	const char *hex = argc > (binary ? 3 : 2) ? argv[binary ? 3 : 2] : "";
	size_t n = strlen(hex) / 2, limit;
	u8 *data;
	u32 *len;
	int err;

	if (argc > (binary ? 4 : 3) || strlen(hex) % 2)
		return -EINVAL;
	mutex_lock(&vlm_lock);
	err = zone_area(argv[1], binary ? argv[2] : NULL, &len, &data, &limit);
	if (!err && n > limit)
		err = -EINVAL;
	if (!err && n && hex2bin(data, hex, n))
		err = -EINVAL;
	if (!err)
		*len = n;
	mutex_unlock(&vlm_lock);
	return err;
}

/*
 * "zone show info|value INDEX|binary INDEX|reserved": logs the bytes as the
 * zone keeps them (a length word before an area's data), "zone shown len=N"
 * and then "zone bytes HEX" lines of up to 128 bytes.
 */
static int zone_show(int argc, char **argv)
{
	/* Control lines are taken one at a time. */
	static u8 bytes[4 + VLM_RESERVED_SIZE];
	char line[2 * 128 + 1];
	size_t n = 0, at, i, limit;
	u32 index, *len;
	u8 *data;
	int err = 0;

	if (argc < 3 || argc > 4)
		return -EINVAL;
	mutex_lock(&vlm_lock);
	if (!strcmp(argv[2], "info") && argc == 3) {
		n = sizeof(zone->info);
		memcpy(bytes, &zone->info, n);
	} else if (!strcmp(argv[2], "value") && argc == 4) {
		err = ctl_u32(argv[3], &index);
		if (!err && index >= VLM_VALUE_COUNT)
			err = -EINVAL;
		if (!err) {
			n = 4;
			memcpy(bytes, &zone->values[index], n);
		}
	} else {
		err = zone_area(argv[2], argc == 4 ? argv[3] : NULL, &len,
				&data, &limit);
		if (!err) {
			memcpy(bytes, len, 4);
			memcpy(bytes + 4, data, limit);
			n = 4 + limit;
		}
	}
	mutex_unlock(&vlm_lock);
	if (err)
		return err;
	ev_log("zone shown len=%zu", n);
	for (at = 0; at < n; at += 128) {
		for (i = 0; i < 128 && at + i < n; i++)
			sprintf(line + 2 * i, "%02x", bytes[at + i]);
		ev_log("zone bytes %s", line);
	}
	return 0;
}

int vlm_ctl(int argc, char **argv)
{
	const struct vlm_request *req;
	struct vlm_steer *steer;
	u32 index, value;
	int err = 0;

	if (!strcmp(argv[0], "zone")) {
		if (argc == 2 && !strcmp(argv[1], "blank")) {
			mutex_lock(&vlm_lock);
			zone_blank();
			mutex_unlock(&vlm_lock);
			return 0;
		}
		if (argc >= 2 && (!strcmp(argv[1], "binary") ||
				  !strcmp(argv[1], "reserved")))
			return zone_store(argc, argv);
		if (argc >= 2 && !strcmp(argv[1], "show"))
			return zone_show(argc, argv);
		if (argc != 4 || strcmp(argv[1], "value") ||
		    ctl_u32(argv[2], &index) || ctl_u32(argv[3], &value) ||
		    index >= VLM_VALUE_COUNT)
			return -EINVAL;
		mutex_lock(&vlm_lock);
		zone->values[index] = value;
		mutex_unlock(&vlm_lock);
		return 0;
	}
	if (argc < 2 || strcmp(argv[1], "vlm"))
		return -EINVAL;
	if (!strcmp(argv[0], "count")) {
		if (argc != 3 ||
		    (strcmp(argv[2], "on") && strcmp(argv[2], "off")))
			return -EINVAL;
		mutex_lock(&vlm_lock);
		vlm_counts = !strcmp(argv[2], "on");
		mutex_unlock(&vlm_lock);
		return 0;
	}
	if (argc < 3)
		return -EINVAL;
	req = find_request(argv[2]);
	if (!req)
		return -EINVAL;
	steer = &vlm_steers[req - vlm_requests];

	mutex_lock(&vlm_lock);
	if (!strcmp(argv[0], "fail") && argc <= 4) {
		int e = EIO;

		err = argc == 4 ? ctl_errno(argv[3], &e) : 0;
		if (!err)
			steer->fail = e;
	} else if (!strcmp(argv[0], "answer") && argc == 4) {
		s32 result;

		err = ctl_s32(argv[3], &result);
		if (!err && result < 0)
			err = -EINVAL;
		if (!err) {
			steer->fail = 0;
			steer->result = result;
		}
	} else {
		err = -EINVAL;
	}
	mutex_unlock(&vlm_lock);
	return err;
}

/* Steering is forgotten; the zone is kept. */
void vlm_reset(void)
{
	mutex_lock(&vlm_lock);
	memset(vlm_steers, 0, sizeof(vlm_steers));
	vlm_counts = true;
	mutex_unlock(&vlm_lock);
}

int vlm_init(void)
{
	int err;

	zone = vzalloc(sizeof(*zone));
	if (!zone)
		return -ENOMEM;
	zone_blank();
	err = misc_register(&vlm_misc);
	if (err) {
		pr_err("cannot register vlm: %d\n", err);
		vfree(zone);
		return err;
	}
	return 0;
}

void vlm_exit(void)
{
	misc_deregister(&vlm_misc);
	vfree(zone);
}
