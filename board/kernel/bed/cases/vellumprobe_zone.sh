# vellumprobe's write, flush and read-back through the record and buffers
# the driver copies from and to the caller; the zone keeps the value.
ctl zone blank
start vellumprobe
expect_exit 0
expect_out "the vellum addr 0x10060, value is 0x500"
expect_event "^open vlm pid=$PID flags=0x2$"
expect_event "^request vlm IOCTL_VELLUM_WRITE in=0x[0-9a-f]+ insize=8 out=0x0 outsize=0 ret=0x0 inwords=0x10060,0x500 result=0$"
expect_event "^request vlm IOCTL_VELLUM_FLUSH in=0x[0-9a-f]+ insize=4 out=0x0 outsize=0 ret=0x0 inwords=0x1 result=0$"
expect_event "^request vlm IOCTL_VELLUM_READ in=0x[0-9a-f]+ insize=4 out=0x[0-9a-f]+ outsize=4 ret=0x[0-9a-f]+ inwords=0x10060 data=00050000 result=0$"
expect_event "^close vlm pid=$PID$"

# A refused write leaves what the zone holds; a refused read leaves 0.
ctl zone value 0x10060 0x77
ctl fail vlm IOCTL_VELLUM_WRITE
start vellumprobe
expect_exit 0
expect_out "the vellum addr 0x10060, value is 0x77"
ctl fail vlm IOCTL_VELLUM_READ
start vellumprobe
expect_exit 0
expect_out "the vellum addr 0x10060, value is 0x0"
