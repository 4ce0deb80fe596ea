#include "CommandSupport.h"

#include <system_error>

namespace inspect {

namespace fs = std::filesystem;

std::string PathText(const fs::path& path) { return path.string(); }

std::ostream& Complain(std::ostream& err) { return err << "packinspect: "; }

std::string_view OneOrMany(uint64_t count, std::string_view one, std::string_view many) {
  return count == 1 ? one : many;
}

std::string Plural(uint64_t count, std::string_view one) {
  return Plural(count, one, std::string(one) + "s");
}

std::string Plural(uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(OneOrMany(count, one, many));
}

bool OpenPackage(const Options& options, FileSource* source, std::ostream& err) {
  if (source->Open(options.package)) return true;
  Complain(err) << "cannot open package '" << PathText(options.package) << "': " << source->Error()
                << "\n";
  return false;
}

bool IsThePackage(const Options& options, const fs::path& path) {
  std::error_code error;
  return fs::equivalent(path, options.package, error) && !error;
}

void ReportDamage(const Options& options, size_t problems, std::ostream& err) {
  Complain(err) << PathText(options.package) << " is damaged (" << Plural(problems, "problem")
                << "); see packinspect verify\n";
}

}  // namespace inspect
