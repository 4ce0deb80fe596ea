# evtread's two requests held in the driver: the low-power one released
# first, the program waits on for the reverse-gear one.
ctl hold low_power LOWPOWER_OUTOF_READ
ctl hold backcardrv IOCTL_ZEP_OUTOF_READ
start evtread
wait_event "^held low_power LOWPOWER_OUTOF_READ pid=$PID$"
wait_event "^held backcardrv IOCTL_ZEP_OUTOF_READ pid=$PID$"
ctl release low_power LOWPOWER_OUTOF_READ
wait_line "LOWPOWER_OUTOF_READ succesee"
sleep 0.3
expect_running
ctl release backcardrv IOCTL_ZEP_OUTOF_READ -1 errno EIO
expect_exit 0
grep -qxF "IOCTL_ZEP_OUTOF_READ fail!" $OUT || fail "no reverse-gear fail line"
expect_event "^answer low_power LOWPOWER_OUTOF_READ result=0$"
expect_event "^answer backcardrv IOCTL_ZEP_OUTOF_READ result=-5$"
grep -qxF "open low power success" $OUT || fail "no open line"
