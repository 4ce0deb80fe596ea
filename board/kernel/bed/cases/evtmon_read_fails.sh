# A read that fails inside the handler: the fail line, the leave line, and
# the device closed for good; the program keeps running.
start evtmon
wait_line "F_SETSIG success"
ctl reads low_power fail EIO
ctl send low_power 1
wait_line "outof lowpower!"
wait_event "^close low_power pid=$PID$"
ctl send low_power 1
sleep 0.3
expect_running
stop
expect_out "F_SETOWN success" "F_GETFL success" "F_SETFL success" "F_SETSIG success" \
	"read lowpower_signal_status fail" "outof lowpower!"
