// The texts of the builder's diagnostic lines, one home for each: the builder
// prints them on standard error and packinspect check prints the same lines
// without building. Names are passed in their platform form (NativeText).
#pragma once

#include <cstdint>
#include <string>

// What a line about line `line` of the script begins with: "SCRIPT:LINE: ",
// or "SCRIPT: " for the script as a whole (line 0).
std::string ScriptPlace(const std::string& scriptPath, uint32_t line);

// The script itself.
std::string CannotOpenScriptText(const std::string& reason);
std::string CannotReadScriptText(const std::string& reason);
std::string Utf16ScriptText();
std::string ShortLineText(const std::string& line);
std::string LongLineText(uint64_t longest);

// Hints: the line is read, but likely not as meant.
std::string IdentifierNotANumberText(const std::string& token, uint32_t stored);
std::string IdentifierTooLargeText(const std::string& token, uint32_t stored);
// `startsIdentifier`: the mark is the start of the first token.
std::string ByteOrderMarkInsideText(bool startsIdentifier, uint32_t stored);
// `part` names the token holding the byte ("identifier", "type word", "file
// name") and `readAs` what is left of it; an empty part: a remark.
std::string NulByteText(const std::string& part, const std::string& readAs);
std::string CarriageReturnText();
std::string Utf8WithoutMarkText();
std::string DuplicateIdentifierText(uint32_t id, uint32_t firstLine);

// A file the tool would write (`output`, such as "the package out.pkg") in
// the place of an input (`input`: "the script", or "it" after its name).
std::string WouldOverwriteText(const std::string& output, const std::string& input);

// Entries.
std::string UnknownTypeWordText(const std::string& type, bool remarkNotAtLineStart);
std::string LeftOutText(const std::string& name, const std::string& reason);
std::string StoredAsNothingText(const std::string& name, const std::string& problem);
std::string CannotReadFileText(const std::string& name, const std::string& reason);
std::string FileTooLargeText(const std::string& name, uint64_t size);
std::string OutOfMemoryDecodingText(const std::string& name);
std::string CannotAllocateText(const std::string& name, uint64_t size);
// `pixels`: the image's size ("3 x 2"), empty for a raw file.
std::string ReachesPackageLimitText(const std::string& name, const std::string& pixels);
