# evtmon's set-up through the kernel's fcntl, and each status word sent
# raising signal 42 (F_SETSIG) through kill_fasync.
start evtmon
wait_line "F_SETSIG success"
expect_event "^open low_power pid=$PID flags=0x2$"
expect_event "^fasync low_power on pid=$PID$"
for word in 1 0 2 -1 1; do
	ctl send low_power $word
	wait_line "lowpower_signal_status: $word"
	wait_event "^read low_power word=$word$"
done
expect_running
stop
expect_out "F_SETOWN success" "F_GETFL success" "F_SETFL success" "F_SETSIG success" \
	"lowpower_signal_status: 1" "into lowpower!" \
	"lowpower_signal_status: 0" "outof lowpower!" \
	"lowpower_signal_status: 2" "outof lowpower!" \
	"lowpower_signal_status: -1" "outof lowpower!" \
	"lowpower_signal_status: 1" "into lowpower!"
wait_event "^close low_power"
