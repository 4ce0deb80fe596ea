# A stop signal cuts an interruptible hold short and the kernel restarts the
# request; an uninterruptible hold sleeps through it.
ctl hold low_power LOWPOWER_OUTOF_READ
ctl hold backcardrv IOCTL_ZEP_OUTOF_READ uninterruptible
start evtread
wait_event "^held low_power LOWPOWER_OUTOF_READ pid=$PID$"
wait_event "^held backcardrv IOCTL_ZEP_OUTOF_READ pid=$PID uninterruptible$"
kill -STOP $PID
wait_event "^interrupted low_power LOWPOWER_OUTOF_READ pid=$PID$"
# The uninterruptible sleeper is in state D, not stopped.
sleeping_d() {
	cat /proc/$PID/task/*/stat | awk '{print $3}' | grep -qx D
}
wait_for 20 sleeping_d || fail "no thread in uninterruptible sleep"
expect_no_event "^interrupted backcardrv"
kill -CONT $PID
wait_for 10 event_count "^held low_power LOWPOWER_OUTOF_READ pid=$PID$" 2 ||
	fail "the interrupted request was not made again"
ctl release low_power LOWPOWER_OUTOF_READ
ctl release backcardrv IOCTL_ZEP_OUTOF_READ
expect_exit 0
grep -qxF "LOWPOWER_OUTOF_READ succesee" $OUT || fail "no low-power success line"
grep -qxF "IOCTL_ZEP_OUTOF_READ succesee" $OUT || fail "no reverse-gear success line"
