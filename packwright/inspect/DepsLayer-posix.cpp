/*
 * Makes a full name by putting the current folder before a relative one; the text is only joined,
 * so "." and ".." stay in it.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "DepsLayer.h"

namespace inspect {

namespace {

std::string SystemError() { return std::strerror(errno); }

}  // namespace

bool FullFileName(const std::string& name, std::string* full, std::string* error) {
  if (!name.empty() && name[0] == '/') {
    *full = name;
    return true;
  }
  // Given no buffer, getcwd allocates one, which must be freed.
  char* folder = getcwd(nullptr, 0);
  if (folder == nullptr) {
    *error = "cannot find the current folder: " + SystemError();
    return false;
  }
  const std::string base = folder;
  std::free(folder);
  *full = base + (base.back() == '/' ? "" : "/") + name;
  return true;
}

}  // namespace inspect
