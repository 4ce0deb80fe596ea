# Every open descriptor gets each word sent while it is open, in order, one
# per 4-byte read; reads that find none give 0 bytes when they must not wait;
# a read of fewer than 4 bytes takes part of a word and drops the rest; one
# read can be made to fail.
words() {  # FD COUNT: the words COUNT reads of descriptor FD gave
	dd bs=4 count=$2 <&$1 2>/dev/null | od -An -td4 | tr -s ' ' | sed 's/^ //; s/ $//'
}
exec 3</dev/low_power 4</dev/low_power
ctl send low_power 7 -8
for fd in 3 4; do
	got=$(words $fd 2)
	[ "$got" = "7 -8" ] || fail "descriptor $fd read \"$got\", not \"7 -8\""
done
ctl send low_power 9
exec 5</dev/low_power
ctl reads low_power nowait
[ -z "$(words 5 1)" ] || fail "a word sent before the open reached it"
[ "$(words 3 1)" = 9 ] || fail "descriptor 3 lost the word 9"
[ -z "$(words 3 1)" ] || fail "a read with no word gave bytes"
ctl reads low_power wait
ctl send low_power 1
half=$(dd bs=2 count=1 <&4 2>/dev/null | od -An -tx1 | tr -d ' \n')
[ "$half" = 0900 ] || fail "a 2-byte read gave \"$half\", not the word 9's first half"
[ "$(words 4 1)" = 1 ] || fail "the short read took more than its word"
# One read fails, the next one reads on.
ctl send low_power 2
ctl reads low_power fail-once ENXIO
dd bs=4 count=1 <&3 >/dev/null 2>&1 && fail "the read that was to fail did not"
[ "$(words 3 2)" = "1 2" ] || fail "the reads after the failed one lost words"
expect_event "^read low_power failed errno=6$"
exec 3<&- 4<&- 5<&-
wait_for 5 event_count "^close low_power" 3 || fail "not three closes"
expect_event "^send low_power word=9 opens=2 notify=no ns=[0-9]+$"
expect_event "^read low_power empty$"
