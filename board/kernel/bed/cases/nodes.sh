# The drivers' nodes are character devices, the port is the PL011, and the
# machine is 32-bit ARM.
for node in /dev/low_power /dev/backcardrv /dev/vlm /dev/ttyQV4 /dev/drvctl; do
	type=$(stat -c %F $node 2>&1)
	[ "$type" = "character special file" ] || fail "$node: $type"
done
# Major and minor in hex: 204, 64.
numbers=$(stat -c %t,%T /dev/ttyQV4)
[ "$numbers" = "cc,40" ] || fail "/dev/ttyQV4 is $numbers, not cc,40"
machine=$(uname -m)
[ "$machine" = armv7l ] || fail "uname -m says $machine"
