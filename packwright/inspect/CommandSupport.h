// What the packinspect commands share: names in messages, the way every
// message on standard error starts, counted nouns, and opening the package.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "ByteSource.h"
#include "Commands.h"

namespace inspect {

// A path as messages show it.
std::string PathText(const std::filesystem::path& path);

// Starts a line on standard error: writes "packinspect: " to `err` and gives
// `err` back for the rest of the line.
std::ostream& Complain(std::ostream& err);

// `one` when `count` is 1, `many` otherwise.
std::string_view OneOrMany(uint64_t count, std::string_view one, std::string_view many);
// The count and its noun: "1 image", "2 images"; `many` where the plural is
// not the noun and an "s".
std::string Plural(uint64_t count, std::string_view one);
std::string Plural(uint64_t count, std::string_view one, std::string_view many);

// Opens the package, or says why it cannot be.
bool OpenPackage(const Options& options, FileSource* source, std::ostream& err);
// Writing there would truncate the package while it is still being read.
bool IsThePackage(const Options& options, const std::filesystem::path& path);
void ReportDamage(const Options& options, size_t problems, std::ostream& err);

}  // namespace inspect
