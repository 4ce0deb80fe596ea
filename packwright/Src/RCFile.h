// The resource script reader and the builder's one exception.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// An exception over a standard one that also keeps the whole message, zero
// characters included, in `detail`.
template <class Base>
class ExceptionG : public Base {
 public:
  // The base receives the message up to its first zero character.
  explicit ExceptionG(const std::string& message) : Base(message.c_str()), detail(message) {}
  ~ExceptionG() override = default;

  // Appends `more` up to its first zero character; what() is unchanged.
  virtual void AppendDetail(const std::string& more) { detail.append(more.c_str()); }

  std::string detail;
};

// Raised by ResourceScript::Load when the script cannot be opened.
class NORException : public ExceptionG<std::runtime_error> {
 public:
  explicit NORException(const std::string& message) : ExceptionG(message) {}
};

// One accepted script line.
struct ResourceEntry {
  uint32_t id = 0;
  std::u16string type;      // ASCII letters in capitals
  std::u16string fileName;  // exactly as written
  // Where the entry stands in the script, for the builder's diagnostics.
  uint32_t line = 0;
  bool remarkNotAtLineStart = false;  // the line's first token begins with ';'
};

// What the reader says of one line of the script, or of the whole script
// (line 0); the text leaves out the script and line (ScriptPlace).
struct ScriptNote {
  uint32_t line = 0;
  std::string text;
};

class ResourceScript {
 public:
  // Reads the script at `path` and appends its entries. Raises NORException
  // when the file cannot be opened, with the system's reason in `openError`.
  // A script that begins with the UTF-8 byte order mark is read as UTF-8.
  // When reading stops early, because the file cannot be read, is UTF-16, a
  // line is too long or lacks its tokens, Error() says why and the entries
  // before that line stay.
  void Load(const std::string& path);

  // The first refusal as a line that names the script and line; empty when
  // the whole script was read.
  std::string Error() const;

  std::string path;
  std::vector<ResourceEntry> entries;
  std::string openError;
  // Lines read, but likely not as meant: a stray byte order mark, carriage
  // return or NUL byte, an identifier that is no decimal number, UTF-8 names
  // without the mark.
  std::vector<ScriptNote> hints;
  // Why lines were refused; the first of them is Error().
  std::vector<ScriptNote> refusals;
  // Go on past a line without its tokens, as a check of the whole script
  // does; the builder stops there.
  bool readPastShortLines = false;

 private:
  void Refuse(uint32_t line, const std::string& text);
};

// The runs of bytes other than the space.
std::vector<std::string> SplitTokens(const std::string& line);

// The identifier as formatted extraction of an unsigned 32-bit number reads
// it: 0 when no digit starts the number, 4294967295 when it is too large.
uint32_t ParseId(const std::string& token);

// Code page 936 to UTF-16 and back; both stop at the first zero character.
std::u16string GbkToWide(const std::string& text);
std::string WideToGbk(const std::u16string& text);
// UTF-8 to UTF-16, also stopping at the first zero character; each byte that
// starts no valid sequence becomes U+FFFD.
std::u16string Utf8ToWide(const std::string& text);
