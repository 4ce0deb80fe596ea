# uartlink's settings through the real tty layer of the PL011: from 9600
# baud, 7 data bits, even parity, two stop bits and hardware flow control to
# 8N1 at 115200 baud, flow control and the local and receive bits kept, raw,
# min 64, time 1. The frame leaves through the port; the host checks the bytes.
port=/dev/ttyQV4
# Each setting by itself: busybox's stty checks a combined change as a whole.
for setting in 9600 cs7 parenb cstopb crtscts clocal cread opost isig icanon echo iexten \
	brkint inpck istrip icrnl ixon; do
	stty -F $port $setting 2>/dev/null || fail "stty $setting refused"
done

# The words of "stty -a", one a line.
settings() {
	stty -a -F $port 2>/dev/null | tr ' ;' '\n\n' | grep .
}
has_setting() {
	settings | grep -qxF -- "$1"
}
for want in cs7 parenb cstopb crtscts; do
	has_setting $want || fail "the port was not set to $want before the run"
done

start uartlink
expect_exit 0
expect_out "qvx usart open success"
stty -a -F $port 2>/dev/null
settings | grep -qx "115200" || fail "the port is not at 115200 baud"
stty -a -F $port 2>/dev/null | grep -q "min = 64; time = 1;" || fail "not min 64, time 1"
for want in cs8 -parenb -cstopb crtscts clocal cread -opost -isig -icanon -echo -iexten \
	-brkint -inpck -istrip -icrnl -ixon; do
	has_setting $want || fail "the settings lack $want"
done
