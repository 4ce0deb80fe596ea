# A SIGIO from outside cuts lpwait's waiting read short (EINTR, no restart);
# its handler's own read then waits in the driver until reads stop waiting,
# and the loop reads on after the interrupted read.
start lpwait
wait_line "wait for low power signal..."
wait_event "^read low_power blocked pid=$PID$"
kill -IO $PID
wait_event "^read low_power interrupted$"
wait_for 10 event_count "^read low_power blocked pid=$PID$" 2 || fail "the handler did not read"
expect_running
ctl reads low_power nowait
wait_line "lowpower_read_status: 0"
expect_running
head -n 4 $OUT >/tmp/case/first
printf '%s\n' "wait for low power signal..." "lowpower_signal_status: 0" "outof lowpower!" \
	"lowpower_read_status: 0" | cmp -s - /tmp/case/first || fail "lines differ"
ctl reads low_power fail EIO
expect_exit 1
tail -n 1 $OUT | grep -qxF "read lowpower_read_status fail" || fail "no fail line last"
