# The control device refuses what it cannot carry out, whole lines at a time,
# and takes what it can.
# one line a row: good lines are taken, bad ones refused
good="send low_power 1 -1 0x7fffffff 0xffffffff
reads backcardrv nowait
reads low_power fail EINTR
reads backcardrv fail-once
reads backcardrv fail-once EIO
reads low_power wait
answer backcardrv IOCTL_ZEP_NOTIFY_APP_READY 0 word 7
answer backcardrv 0x80044d01 -1 errno EBUSY
fail low_power LOWPOWER_OUTOF_READ 5
hold backcardrv IOCTL_ZEP_OUTOF_READ uninterruptible
fail vlm IOCTL_VELLUM_READ_INFO
answer vlm IOCTL_VELLUM_FLUSH 3
count vlm off
zone value 0x1ffff 1
zone blank
# a remark
reset"
bad="send low_power
send low_power one
send low_power 0x100000000
send ttyQV4 1
reads low_power sometimes
reads low_power wait EIO
reads low_power nowait EIO
reads low_power fail ENOSUCH
answer backcardrv IOCTL_ZEP_NOTIFY_APP_READY
answer backcardrv IOCTL_ZEP_NOTIFY_APP_READY 0 word
answer backcardrv IOCTL_ZEP_NOTIFY_APP_READY 0 size 4
answer low_power IOCTL_ZEP_OUTOF_READ 0
fail low_power LOWPOWER_OUTOF_READ 0
hold backcardrv IOCTL_ZEP_OUTOF_READ forever
release backcardrv IOCTL_ZEP_OUTOF_READ
answer vlm IOCTL_VELLUM_FLUSH -1
fail vlm 0x22081c
count vlm maybe
zone value 0x20000 1
zone dump
frobnicate"
echo "$good" | while read -r line; do
	echo "$line" >/dev/drvctl 2>/dev/null || echo "FAIL: refused: $line"
done | grep . && FAILED=1
echo "$bad" | while read -r line; do
	echo "$line" >/dev/drvctl 2>/dev/null && echo "FAIL: taken: $line"
done | grep . && FAILED=1
# Words sent by a refused line are not sent at all.
ctl reset
echo "send low_power 1 x" >/dev/drvctl 2>/dev/null
ctl reads low_power nowait
has_event "^send low_power" && fail "a refused send queued words"
true
