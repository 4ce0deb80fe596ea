# mrfprobe reads a package through libmrf on the board's kernel: the two
# entries of the worked example of the package format, then the same package
# with its padding damaged, refused with the header at fault.
word() { printf "\\$(printf %03o "$1")\\000\\000\\000"; }
zeros() { head -c "$1" /dev/zero; }
pkg=/tmp/case/example.pkg
{
	printf 'M\000R\000F\000\000\000'; word 1; zeros 20; word 36
	word 40; word 2; zeros 16; word 1; word 76; word 10; word 86
	printf '0123456789'; zeros 2
	word 52; word 1; zeros 16; word 2; word 140; word 12; word 0; word 3; word 2; word 16
	zeros 12
} >$pkg
start mrfprobe $pkg
expect_exit 0
expect_out "entry 0 at offset 36: id 1, binary, 10 bytes" \
	"entry 1 at offset 88: id 2, image 3 x 2 RGB565, 12 bytes" "$pkg: 2 entries"
start mrfprobe $pkg 2
expect_exit 0
expect_out "id 2 at offset 88: image 3 x 2 RGB565, 12 bytes"

bad=/tmp/case/bad.pkg
{ head -c 86 $pkg; printf '\001\000'; tail -c +89 $pkg; } >$bad
start mrfprobe $bad
expect_exit 1
expect_out "mrfprobe: $bad: the package is damaged: at offset 36: the padding after the data is not zero"
