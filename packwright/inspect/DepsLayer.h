// What deps needs of the platform beside the builder's own file layer: full
// names. One implementation per platform, chosen by the build:
// DepsLayer-posix.cpp and DepsLayer-win32.cpp. Names are narrow, as the
// builder's file layer takes them.
#pragma once

#include <string>

namespace inspect {

// `name` as a full path: joined to the current folder unless it is one
// already. False, with `error` saying why, when the current folder is not known.
bool FullFileName(const std::string& name, std::string* full, std::string* error);

}  // namespace inspect
