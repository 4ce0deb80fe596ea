# Every zone request through the library and through raw records with bad
# addresses (zonecheck says which check failed); the zone outlives the
# process that wrote it.
ctl zone blank
zonecheck || fail "zonecheck found faults"
zonecheck kept || fail "the zone lost what the first run wrote"
has_event "^request vlm IOCTL_VELLUM_READ record=fault result=-14$" || fail "no fault event"
