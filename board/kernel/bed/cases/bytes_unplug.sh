# Raw bytes reach every open descriptor as one run each: a read takes as many
# of the run's bytes as it asks for and drops the rest. Unplugging hangs up
# the descriptors open then: they read what they had queued, then the end of
# file, and a read waiting meanwhile wakes with 0 bytes; opens fail.
run() {  # FD SIZE: the bytes one read of SIZE bytes of descriptor FD gave
	dd bs=$2 count=1 <&$1 2>/dev/null | od -An -tx1 | tr -d ' \n'
}
exec 3</dev/backcardrv 4</dev/backcardrv
ctl bytes backcardrv 0102
ctl bytes backcardrv 030405060708
ctl send backcardrv 9
[ "$(run 3 4)" = 0102 ] || fail "a run of 2 bytes was not read as it is"
[ "$(run 3 4)" = 03040506 ] || fail "a read of 4 bytes of a run of 6 did not give its first 4"
[ "$(run 3 1)" = 09 ] || fail "the bytes left of a run were not dropped"
[ "$(run 4 8)" = 0102 ] || fail "descriptor 4 lost the run of 2 bytes"
[ "$(run 4 8)" = 030405060708 ] || fail "descriptor 4 lost the run of 6 bytes"
[ "$(run 4 8)" = 09000000 ] || fail "descriptor 4 lost the word"
expect_event "^send backcardrv bytes=6 opens=2 notify=no ns=[0-9]+$"
expect_event "^read backcardrv bytes=2$"
ctl bytes backcardrv 0a
[ "$(run 4 4)" = 0a ] || fail "descriptor 4 lost the run of 1 byte"
dd bs=4 count=1 <&4 of=/tmp/case/late 2>/dev/null &
waiting=$!
wait_event "^read backcardrv blocked pid=$waiting$"
ctl unplug backcardrv
wait $waiting || fail "the waiting read failed"
[ ! -s /tmp/case/late ] || fail "the waiting read gave bytes"
expect_event "^read backcardrv end waited$"
event_count "^hangup backcardrv pid=$$$" 2 || fail "not two hang-ups"
[ "$(run 3 4)" = 0a ] || fail "a hung-up descriptor lost what it had queued"
[ -z "$(run 3 4)" ] || fail "a hung-up descriptor read bytes after its queue"
expect_event "^read backcardrv end$"
# Opens fail until it is plugged in again.
(exec 6</dev/backcardrv) 2>/dev/null && fail "an unplugged node opened"
expect_event "^open backcardrv pid=[0-9]+ flags=0x[0-9a-f]+ errno=2$"
ctl plug backcardrv
# Words go to the descriptors opened since, not to the hung-up ones.
exec 5</dev/backcardrv
ctl send backcardrv 6
expect_event "^send backcardrv word=6 opens=1 notify=no ns=[0-9]+$"
[ "$(run 5 4)" = 06000000 ] || fail "a descriptor opened after the hang-up missed a word"
[ -z "$(run 4 4)" ] || fail "a hung-up descriptor got a word"
exec 3<&- 4<&- 5<&-
wait_for 5 event_count "^close backcardrv pid=$$ hungup$" 2 || fail "not two hung-up closes"
expect_event "^close backcardrv pid=$$$"
