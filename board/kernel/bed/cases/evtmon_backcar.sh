# evtmon's test build runs the reverse-gear set-up too: the three word
# requests carry the address of one word, which the driver reads and writes
# through (the word written by the first reaches the next two), the last
# carries the value 36 itself; a result other than 0 is a failure. Signal 43
# then reports the reverse gear.
ctl answer backcardrv IOCTL_ZEP_NOTIFY_APP_READY 0 word 7
ctl answer backcardrv IOCTL_ZEP_NOTIFY_ARM2_STOP -1 errno EBUSY
ctl answer backcardrv IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET 3
start evtmon_backcar
wait_for 10 event_count "^fasync backcardrv on pid=$PID$" 1 || fail "no notification set-up"
wait_lines 12
expect_event "^request backcardrv IOCTL_ZEP_NOTIFY_APP_READY word=0 pid=$PID$"
expect_event "^answer backcardrv IOCTL_ZEP_NOTIFY_APP_READY result=0 word=7$"
expect_event "^request backcardrv IOCTL_ZEP_NOTIFY_ARM2_STOP word=7 pid=$PID$"
expect_event "^answer backcardrv IOCTL_ZEP_NOTIFY_ARM2_STOP result=-16$"
expect_event "^request backcardrv IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET word=7 pid=$PID$"
expect_event "^answer backcardrv IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET result=3$"
expect_event "^request backcardrv IOCTL_BC_GPIOINIT value=36 pid=$PID$"
ctl send backcardrv 1
wait_line "into backcar!"
ctl send low_power 0
wait_line "outof lowpower!"
stop
expect_out "F_SETOWN success" "F_GETFL success" "F_SETFL success" "F_SETSIG success" \
	"IOCTL_ZEP_NOTIFY_APP_READY succesee" "IOCTL_ZEP_NOTIFY_ARM2_STOP fail!" \
	"IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET fail!" "IOCTL_BC_GPIOINIT succesee" \
	"F_SETOWN success" "F_GETFL success" "F_SETFL success" "F_SETSIG success" \
	"backcar_signal_status: 1" "into backcar!" \
	"lowpower_signal_status: 0" "outof lowpower!"
