# The kernel's own fall-back: with RLIMIT_SIGPENDING at 1 only the first of
# three words can queue its F_SETSIG signal; the others raise SIGIO, which
# (not being real-time) is pending once. Without the limit every word
# queues its signal.
# limit  counts after a burst of three words
for row in "1 42: 1|SIGIO: 1" "unlimited 42: 3|SIGIO: 0"; do
	limit=${row%% *}
	want=${row#* }
	rm -f /tmp/case/go
	start_limited $limit sigprobe /tmp/case/go
	wait_line ready
	ctl send low_power 1 2 3
	touch /tmp/case/go
	expect_exit 0
	got=$(grep -v ready $OUT | tr '\n' '|')
	[ "$got" = "$want|" ] || fail "limit $limit: got \"$got\", want \"$want|\""
done
