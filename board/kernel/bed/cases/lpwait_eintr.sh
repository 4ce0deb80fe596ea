# A SIGIO from outside cuts lpwait's waiting read short (EINTR, no restart);
# its handler's own read then waits in the driver, past a change of the read
# mode, until a word comes. That word's own SIGIO, held while the handler
# ran, runs it once more (its read finds nothing now), and the loop reads on
# after the interrupted read.
start lpwait
wait_line "wait for low power signal..."
wait_event "^read low_power blocked pid=$PID$"
kill -IO $PID
wait_event "^read low_power interrupted$"
wait_for 10 event_count "^read low_power blocked pid=$PID$" 2 || fail "the handler did not read"
ctl reads low_power nowait
sleep 0.2
has_event "^read low_power empty$" && fail "a change of mode woke the waiting read"
expect_running
ctl send low_power 0
wait_line "lowpower_read_status: 0"
expect_running
head -n 6 $OUT >/tmp/case/first
printf '%s\n' "wait for low power signal..." "lowpower_signal_status: 0" "outof lowpower!" \
	"lowpower_signal_status: 0" "outof lowpower!" "lowpower_read_status: 0" |
	cmp -s - /tmp/case/first || fail "lines differ"
ctl reads low_power fail EIO
expect_exit 1
tail -n 1 $OUT | grep -qxF "read lowpower_read_status fail" || fail "no fail line last"
