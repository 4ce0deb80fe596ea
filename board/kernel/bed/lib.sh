# Helpers for the bed's cases, sourced before each case runs.
# The program under test writes to $OUT; driver events collect in $EV.
OUT=/tmp/case/out
EV=/tmp/case/events
FAILED=0
: >$OUT
: >$EV

fail() {
	echo "FAIL: $*"
	FAILED=1
}

# Ends the case: shows what it saw when something failed.
finish() {
	if [ $FAILED -ne 0 ]; then
		echo "--- program output"
		cat $OUT
		events
		echo "--- driver events"
		cat $EV
	fi
	exit $FAILED
}

# A control line for the drivers.
ctl() {
	echo "$*" >/dev/drvctl || fail "control line refused: $*"
}

# Collects the driver events seen so far.
events() {
	cat /dev/drvctl >>$EV
}

# Starts PROGRAM ARGS... in the background, its output in $OUT. $OUT is
# emptied here, before the job starts: a redirection inside the job would
# empty it only once the job runs, so a wait for a line could still see the
# last round's.
start() {
	: >$OUT
	"$@" >>$OUT 2>&1 &
	PID=$!
	echo $PID >>/tmp/case/pids
}

# Starts PROGRAM with RLIMIT_SIGPENDING set to N.
start_limited() {
	n=$1
	shift
	: >$OUT
	sh -c "ulimit -i $n && exec \"\$@\"" sh "$@" >>$OUT 2>&1 &
	PID=$!
	echo $PID >>/tmp/case/pids
}

# Polls CONDITION... every 50 ms for up to SECONDS.
wait_for() {
	n=$(($1 * 20))
	shift
	while [ $n -gt 0 ]; do
		"$@" && return 0
		sleep 0.05
		n=$((n - 1))
	done
	"$@"
}

has_line() {
	grep -qxF -- "$1" $OUT
}
line_count() {
	[ "$(grep -c '' $OUT)" -ge "$1" ]
}
has_event() {
	events
	grep -qE -- "$1" $EV
}
event_count() {
	events
	[ "$(grep -cE -- "$1" $EV)" -ge "$2" ]
}
running() {
	[ -d /proc/$PID ] && ! grep -q '^State:.*Z' /proc/$PID/status 2>/dev/null
}
not_running() {
	! running
}

# Waits are long: a loaded machine emulates the board slowly.
wait_line() {
	wait_for 20 has_line "$1" || fail "no line \"$1\""
}
wait_lines() {
	wait_for 20 line_count "$1" || fail "fewer than $1 lines"
}
wait_event() {
	wait_for 20 has_event "$1" || fail "no driver event /$1/"
}
expect_event() {
	has_event "$1" || fail "no driver event /$1/"
}
expect_no_event() {
	! has_event "$1" || fail "unexpected driver event /$1/"
}
expect_running() {
	running || fail "the program has ended"
}

# The whole output of the program is these lines.
expect_out() {
	printf '%s\n' "$@" >/tmp/case/expected
	if ! cmp -s /tmp/case/expected $OUT; then
		fail "output differs (- expected, + got)"
		diff /tmp/case/expected $OUT
	fi
}

# Waits for the program's end; its exit status must be STATUS.
expect_exit() {
	wait_for 20 not_running || fail "still running"
	wait $PID
	status=$?
	[ "$status" -eq "$1" ] || fail "exit status $status, not $1"
}

stop() {
	kill -9 $PID 2>/dev/null
	wait $PID 2>/dev/null
}
