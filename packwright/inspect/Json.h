// JSON text for packinspect's --json output.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace inspect {

// The length of the well-formed UTF-8 sequence that starts text[at], or 0.
size_t Utf8Length(const std::string& text, size_t at);

// `text` as a quoted JSON string. JSON text is UTF-8; a byte that is not part
// of a well-formed sequence (a file name need not be UTF-8) becomes U+FFFD.
std::string JsonString(const std::string& text);

// A path as a JSON string, from its UTF-8 form also on Windows.
std::string JsonPath(const std::filesystem::path& path);

}  // namespace inspect
