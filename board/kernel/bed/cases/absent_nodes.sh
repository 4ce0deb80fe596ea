# With their nodes gone the programs report what they cannot open, as the
# board does when a driver is missing.
unplug() {
	for node in "$@"; do
		mv /dev/$node /tmp/case/$node || fail "cannot take /dev/$node away"
	done
}
plug() {
	for node in "$@"; do
		mv /tmp/case/$node /dev/$node
	done
}

unplug ttyQV4
start uartlink
expect_exit 255
expect_out "Open uart err "
plug ttyQV4

unplug vlm
start vellumprobe
expect_exit 0
expect_out "the vellum addr 0x10060, value is 0x0"
plug vlm

unplug low_power
start lpwait
expect_exit 1
expect_out "can't open low power!" "wait for low power signal..." "read lowpower_read_status fail"
start evtmon
wait_line "F_SETSIG fail"
sleep 0.3
expect_running
stop
expect_out "can't open low power!" "F_SETOWN fail" "F_GETFL fail" "F_SETFL fail" "F_SETSIG fail"

unplug backcardrv
start evtread
expect_exit 0
sort $OUT >/tmp/case/sorted
printf '%s\n' "IOCTL_ZEP_OUTOF_READ fail!" "LOWPOWER_OUTOF_READ fail!" "can't open low power!" \
	"open backcar driver fail!" | sort | cmp -s - /tmp/case/sorted || fail "evtread's lines differ"
# Each thread's two lines in its own order.
at() {
	grep -nxF -- "$1" $OUT | cut -d: -f1
}
[ "$(at "open backcar driver fail!")" -lt "$(at "IOCTL_ZEP_OUTOF_READ fail!")" ] ||
	fail "reverse-gear lines out of order"
[ "$(at "can't open low power!")" -lt "$(at "LOWPOWER_OUTOF_READ fail!")" ] ||
	fail "low-power lines out of order"
plug low_power backcardrv
expect_no_event "^open "
