/*
 * Words the messages of the commands and opens the package they read. OpenPackage opens the file
 * first, then looks at its head through IsNoPackage; each refusal is already written to `err` when
 * it returns false. True does not mean the package is whole: ReportDamage is for the problems a
 * later walk counts.
 */
#include "CommandSupport.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "Package.h"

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

namespace {

// Neither the magic nor the word after it is there: another kind of file,
// whose every field would otherwise be a problem of its own. A package with
// only one of them damaged is left to the walk.
bool IsNoPackage(FileSource& source) {
  const auto& magic = package::PackageHeader::kMagic;
  std::array<uint8_t, package::offsetOf::kConstant + 4> head{};
  const size_t count = static_cast<size_t>(std::min<uint64_t>(source.Size(), head.size()));
  // An empty or unreadable file is not refused here, but left to the walk like a damaged package.
  if (count == 0 || !source.Read(0, count, head.data())) return false;
  const size_t magicBytes = std::min(count, magic.size());
  const bool magicThere = std::equal(magic.begin(), magic.begin() + magicBytes, head.begin());
  // Too short to hold the constant, so the magic bytes that are there decide: a file cut off
  // inside the magic still counts as a package.
  if (count < head.size()) return !magicThere;
  const uint32_t constant = package::GetU32(&head[package::offsetOf::kConstant]);
  return !magicThere && constant != package::PackageHeader::kConstant;
}

}  // namespace

bool OpenPackage(const Options& options, FileSource* source, std::ostream& err) {
  if (!source->Open(options.package)) {
    Complain(err) << "cannot open package '" << PathText(options.package)
                  << "': " << source->Error() << "\n";
    return false;
  }
  if (IsNoPackage(*source)) {
    Complain(err) << PathText(options.package) << " is not a resource package (no MRF header)\n";
    return false;
  }
  return true;
}

// Compares the files, not the spellings, so a link to the package is caught too; a path that does
// not exist yet gives false.
bool IsThePackage(const Options& options, const fs::path& path) {
  std::error_code error;
  return fs::equivalent(path, options.package, error) && !error;
}

void ReportDamage(const Options& options, size_t problems, std::ostream& err) {
  Complain(err) << PathText(options.package) << " is damaged (" << Plural(problems, "problem")
                << "); see packinspect verify\n";
}

}  // namespace inspect
