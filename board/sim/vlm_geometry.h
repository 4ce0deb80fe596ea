// The parameter zone's geometry, as both zone drivers of the tests have it:
// the simulated one and the kernel module's. Plain C, so kernel code can
// include it.
#pragma once

#define VLM_VALUE_COUNT 0x20000
#define VLM_BINARY_COUNT 64
#define VLM_BINARY_SIZE 256
#define VLM_RESERVED_SIZE 1024
