# Played after every other case: nothing the drivers did made the kernel
# warn, oops or complain of sleeping in atomic context.
dmesg >/tmp/case/dmesg
if grep -E "BUG:|WARNING:|Oops|Call trace:|sleeping function called|boarddrv.*(leak|corrupt)" \
	/tmp/case/dmesg; then
	fail "the kernel log has complaints"
fi
grep -q "boarddrv: drivers ready" /tmp/case/dmesg || fail "no start line of the module"
