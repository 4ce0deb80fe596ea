// The one raw write to standard output that each platform gives the shared
// loop. Internal to the platform library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes some of `data` and returns how many bytes (at least one), or -1 with
// the reason in *error.
int64_t WriteStandardOutputOnce(const char* data, size_t size, std::string* error);
