#include <system_error>

#include "Commands.h"

namespace inspect {

namespace fs = std::filesystem;

std::string PathText(const fs::path& path) { return path.string(); }

bool OpenPackage(const Options& options, FileSource* source, std::ostream& err) {
  if (source->Open(options.package)) return true;
  err << "packinspect: cannot open package '" << PathText(options.package)
      << "': " << source->Error() << "\n";
  return false;
}

bool IsThePackage(const Options& options, const fs::path& path) {
  std::error_code error;
  return fs::equivalent(path, options.package, error) && !error;
}

void ReportDamage(const Options& options, size_t problems, std::ostream& err) {
  err << "packinspect: " << PathText(options.package) << " is damaged (" << problems
      << (problems == 1 ? " problem" : " problems") << "); see packinspect verify\n";
}

}  // namespace inspect
