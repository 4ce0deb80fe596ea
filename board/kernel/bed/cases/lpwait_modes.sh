# lpwait follows the driver by SIGIO (no F_SETSIG) and by its read loop:
# reads that find no word return 0 bytes, a word arrives by either road, and
# a failing read ends it with status 1.
ctl reads low_power nowait
start lpwait
wait_line "wait for low power signal..."
wait_line "lowpower_read_status: 0"
expect_event "^fasync low_power on pid=$PID$"
ctl send low_power 1
wait_for 10 grep -qxE "lowpower_(read|signal)_status: 1" $OUT ||
	fail "word 1 not reported"
expect_running
ctl reads low_power fail EIO
expect_exit 1
tail -n 1 $OUT | grep -qxF "read lowpower_read_status fail" || fail "no fail line last"
head -n 1 $OUT | grep -qxF "wait for low power signal..." || fail "no wait line first"
if grep -qxF "lowpower_signal_status: 1" $OUT; then
	grep -qxF "into lowpower!" $OUT || fail "no enter line after the signal"
fi
