/*
 * Builds the wording of diagnostics from values the caller passes in and returns it as a new
 * string; nothing here prints, ends a line or keeps state. ScriptPlace gives the prefix that says
 * where in the script a message belongs, and the other functions give the message itself.
 * Functions that take an entry's name put it first in their text. Conditions are decided by the
 * caller, which passes the outcome as a flag, a number or an empty string.
 */
#include "Diagnostics.h"

namespace {

// Quotation marks inside the text are not escaped; the result is for reading, not for parsing.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::string ScriptPlace(const std::string& scriptPath, uint32_t line) {
  if (line == 0) return scriptPath + ": ";
  return scriptPath + ":" + std::to_string(line) + ": ";
}

std::string CannotOpenScriptText(const std::string& reason) {
  return "cannot open the script: " + reason;
}

std::string CannotReadScriptText(const std::string& reason) {
  return "cannot read the script: " + reason;
}

std::string Utf16ScriptText() {
  return "a UTF-16 script cannot be read; save it as UTF-8 or code page 936";
}

std::string ShortLineText(const std::string& line) {
  return "an entry line needs an identifier, a type word and a file name: " + line;
}

std::string LongLineText(uint64_t longest) {
  return "the line is longer than " + std::to_string(longest) + " bytes; nothing after it is read";
}

std::string IdentifierNotANumberText(const std::string& token, uint32_t stored) {
  return "identifier " + Quoted(token) + " is not a decimal number; stored as " +
         std::to_string(stored);
}

// 4294967295 is the largest value a uint32_t holds, so a larger number cannot be stored as written
// and the text shows what was stored instead.
std::string IdentifierTooLargeText(const std::string& token, uint32_t stored) {
  return "identifier " + Quoted(token) + " is larger than 4294967295; stored as " +
         std::to_string(stored);
}

std::string ByteOrderMarkInsideText(bool startsIdentifier, uint32_t stored) {
  std::string text =
      "a byte order mark inside the script (two scripts joined?) is read as part of the line";
  // The stored value matters only when the mark has become part of the identifier; otherwise
  // `stored` is ignored.
  if (startsIdentifier) text += "; the identifier is stored as " + std::to_string(stored);
  return text;
}

std::string NulByteText(const std::string& part, const std::string& readAs) {
  // An empty `part` means no token was cut, so `readAs` is not used.
  if (part.empty()) return "a NUL byte inside the line, in its remark";
  return "a NUL byte inside the line cuts the " + part + " there: read as " + Quoted(readAs);
}

std::string CarriageReturnText() {
  return "a carriage return inside the line; lines that end in CR alone are read as one line";
}

std::string Utf8WithoutMarkText() {
  return "the script is UTF-8 without a byte order mark, so its names are read as code page "
         "936; save it with the mark to keep them";
}

std::string DuplicateIdentifierText(uint32_t id, uint32_t firstLine) {
  return "identifier " + std::to_string(id) + " is also that of line " + std::to_string(firstLine);
}

std::string WouldOverwriteText(const std::string& output, const std::string& input) {
  return output + " would overwrite " + input + "; nothing is written";
}

std::string UnknownTypeWordText(const std::string& type, bool remarkNotAtLineStart) {
  std::string text = "unknown type word " + Quoted(type);
  if (remarkNotAtLineStart) text += "; a ';' remark must start its line";
  return text;
}

std::string LeftOutText(const std::string& name, const std::string& reason) {
  return name + ": left out: " + reason;
}

std::string StoredAsNothingText(const std::string& name, const std::string& problem) {
  return name + ": stored as 0 x 0: " + problem;
}

std::string CannotReadFileText(const std::string& name, const std::string& reason) {
  return name + ": cannot read it: " + reason;
}

// The size is 64 bits wide so that the sizes this text is about, from 4294967296 up, print in
// full.
std::string FileTooLargeText(const std::string& name, uint64_t size) {
  return name + ": " + std::to_string(size) + " bytes; a resource file must be smaller than 4 GiB";
}

std::string OutOfMemoryDecodingText(const std::string& name) {
  return name + ": out of memory decoding the image";
}

std::string CannotAllocateText(const std::string& name, uint64_t size) {
  return name + ": cannot allocate " + std::to_string(size) + " bytes";
}

std::string ReachesPackageLimitText(const std::string& name, const std::string& pixels) {
  // The inner parentheses keep the choice apart from the joining, as + binds tighter than ?:. With
  // "3 x 2" the text reads "NAME: 3 x 2 pixels would make...", with an empty string "NAME: would
  // make...".
  return name + ": " + (pixels.empty() ? "" : pixels + " pixels ") +
         "would make the package reach 2 GiB";
}
