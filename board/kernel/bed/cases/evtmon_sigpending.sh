# With a pending-signal limit of 1 a burst of words finds the one queued
# signal still pending: the kernel raises SIGIO for the others, which must
# not end evtmon. Each handler run reads the oldest word left.
start_limited 1 evtmon
wait_line "F_SETSIG success"
ctl send low_power 1 101 102 103 104 105 106 107
wait_lines 6
sleep 0.5
expect_running
# Only the queued signal ran the handler.
expect_out "F_SETOWN success" "F_GETFL success" "F_SETFL success" "F_SETSIG success" \
	"lowpower_signal_status: 1" "into lowpower!"
# With room again the next signal reads the next word of the burst.
ctl send low_power 108
wait_line "lowpower_signal_status: 101"
expect_running
stop
