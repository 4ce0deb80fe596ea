#include "RCFile.h"

#include <algorithm>
#include <cstddef>

#include "Diagnostics.h"
#include "FileKinds.h"
#include "Text.h"

namespace {

// The source location that starts the open-failure message: the same literal
// on every platform, as the Windows compiler names this file.
constexpr char kRaiseSiteFile[] = ".\\Src\\RCFile.cpp";

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kEndOfText = 0x1A;  // ends the script, as a text-mode read does
constexpr char kComment = ';';
constexpr char kSeparator = ' ';
constexpr size_t kEntryTokens = 3;
// Longer than any name a file layer opens, with room for a remark; a longer
// line is no script line but a file of another kind.
constexpr size_t kLongestLine = size_t{1} << 20;

std::string OpenFailMessage(int line, const std::string& path) {
  return std::string(kRaiseSiteFile) + " : " + std::to_string(line) + "\n" + path + " open fail.";
}

// The script's lines, read in pieces, each without its line end.
class LineReader {
 public:
  explicit LineReader(ScriptFile* file) : file_(file) {}

  // False at the end of the file, when reading fails (see Failed) or at a
  // line longer than kLongestLine (see TooLong).
  bool Next(std::string* line) {
    line->clear();
    for (;;) {
      if (line->size() > kLongestLine) {
        tooLong_ = true;
        return false;
      }
      // A line cut short by a failed read is not handed on.
      if (at_ == filled_ && !Refill()) return !failed_ && !line->empty();
      const char c = buffer_[at_++];
      if (c == kEndOfText) {
        ended_ = true;
        filled_ = at_ = 0;
        return !line->empty();
      }
      if (c == kLineFeed) {
        if (!line->empty() && line->back() == kCarriageReturn) line->pop_back();
        return true;
      }
      line->push_back(c);
    }
  }

  bool Failed() const { return failed_; }
  bool TooLong() const { return tooLong_; }
  const std::string& Error() const { return file_->Error(); }

 private:
  bool Refill() {
    if (ended_) return false;
    const int64_t got = file_->Read(buffer_, sizeof buffer_);
    if (got <= 0) {
      ended_ = true;
      failed_ = got < 0;
      return false;
    }
    at_ = 0;
    filled_ = static_cast<size_t>(got);
    return true;
  }

  ScriptFile* file_;
  char buffer_[4096];
  size_t at_ = 0;
  size_t filled_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  bool tooLong_ = false;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// White space that formatted extraction skips; the space itself never
// reaches a token.
bool IsLeadingSpace(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

enum class IdReading { kNumber, kNotANumber, kTooLarge };

// Formatted extraction of an unsigned 32-bit number, and how it went.
IdReading ReadId(const std::string& token, uint32_t* id) {
  constexpr uint64_t kLargest = 0xFFFFFFFFu;
  *id = 0;
  size_t at = 0;
  while (at < token.size() && IsLeadingSpace(token[at])) ++at;
  bool negative = false;
  if (at < token.size() && (token[at] == '+' || token[at] == '-')) {
    negative = token[at] == '-';
    ++at;
  }
  if (at == token.size() || !IsDigit(token[at])) return IdReading::kNotANumber;

  uint64_t value = 0;
  for (; at < token.size() && IsDigit(token[at]); ++at) {
    value = value * 10 + static_cast<uint64_t>(token[at] - '0');
    if (value > kLargest) {
      *id = static_cast<uint32_t>(kLargest);
      return IdReading::kTooLarge;
    }
  }
  const auto magnitude = static_cast<uint32_t>(value);
  *id = negative ? 0u - magnitude : magnitude;
  return at == token.size() ? IdReading::kNumber : IdReading::kNotANumber;
}

std::u16string Capitals(std::u16string word) {
  for (char16_t& unit : word) {
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - (u'a' - u'A'));
  }
  return word;
}

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

// Valid UTF-8 throughout, zero bytes counted as characters: the text comes
// back the same from decoding and encoding again.
bool IsUtf8(std::string_view text) {
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\0', start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    if (EncodeUtf8(DecodeUtf8(piece)) != piece) return false;
    start = end + 1;
  }
  return true;
}

bool IsAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsUtf16Mark(const std::string& line) {
  return StartsWith(line, "\xFF\xFE") || StartsWith(line, "\xFE\xFF");
}

using Decoder = std::u16string (*)(const std::string&);

// Which of `tokens`, cut from `line`, holds the byte at `at`.
size_t TokenAt(const std::vector<std::string>& tokens, const std::string& line, size_t at) {
  size_t start = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    start = line.find(tokens[i], start);
    if (at < start + tokens[i].size()) return i;
    start += tokens[i].size();
  }
  return tokens.size();
}

// The hint for a NUL byte in token `index` of `entry`, read with `id`.
std::string NulByteHint(size_t index, const ResourceEntry& entry) {
  switch (index) {
    case 0:
      return NulByteText("identifier", std::to_string(entry.id));
    case 1:
      return NulByteText("type word", NativeText(entry.type));
    case 2:
      return NulByteText("file name", NativeText(entry.fileName));
    default:
      return NulByteText("", "");
  }
}

}  // namespace

void ResourceScript::Refuse(uint32_t line, const std::string& text) {
  refusals.push_back({line, text});
}

std::string ResourceScript::Error() const {
  if (refusals.empty()) return {};
  return ScriptPlace(path, refusals.front().line) + refusals.front().text;
}

void ResourceScript::Load(const std::string& scriptPath) {
  path = scriptPath;
  ScriptFile file;
  if (!file.Open(scriptPath)) {
    openError = file.Error();
    throw NORException(OpenFailMessage(__LINE__, scriptPath));
  }

  LineReader lines(&file);
  std::string line;
  uint32_t lineNumber = 0;
  bool utf8 = false;
  // Whether names leave ASCII in a script that reads as UTF-8 throughout.
  bool readsAsUtf8 = true;
  uint32_t firstNonAsciiName = 0;
  const auto hint = [this](uint32_t at, const std::string& text) { hints.push_back({at, text}); };
  while (lines.Next(&line)) {
    ++lineNumber;
    if (lineNumber == 1) {
      // A script saved with a byte order mark says how it is encoded.
      if (IsUtf16Mark(line)) {
        Refuse(0, Utf16ScriptText());
        break;
      }
      utf8 = StartsWith(line, kUtf8Mark);
      if (utf8) line.erase(0, sizeof kUtf8Mark - 1);
    }
    const Decoder decode = utf8 ? Utf8ToWide : GbkToWide;
    readsAsUtf8 = readsAsUtf8 && IsUtf8(line);
    if (line.find(kCarriageReturn) != std::string::npos) hint(lineNumber, CarriageReturnText());
    const size_t mark = line.find(kUtf8Mark);
    if (line.empty() || line[0] == kComment) {
      if (mark != std::string::npos) hint(lineNumber, ByteOrderMarkInsideText(false, 0));
      continue;
    }
    const std::vector<std::string> tokens = SplitTokens(line);
    if (tokens.empty()) continue;
    // A short line is refused rather than dropped, so a typo cannot vanish
    // from the package unnoticed.
    if (tokens.size() < kEntryTokens) {
      Refuse(lineNumber, ShortLineText(NativeText(decode(line))));
      if (!readPastShortLines) break;
      continue;
    }
    uint32_t id = 0;
    const IdReading reading = ReadId(tokens[0], &id);
    ResourceEntry entry{id, Capitals(decode(tokens[1])), decode(tokens[2])};
    entry.line = lineNumber;
    entry.remarkNotAtLineStart = tokens[0][0] == kComment;

    // One hint for each stray byte; the identifier's own only when no stray
    // byte made it what it is.
    bool identifierExplained = entry.remarkNotAtLineStart;
    if (mark != std::string::npos) {
      const bool startsIdentifier = StartsWith(tokens[0], kUtf8Mark);
      hint(lineNumber, ByteOrderMarkInsideText(startsIdentifier, id));
      identifierExplained = identifierExplained || startsIdentifier;
    }
    const size_t nul = line.find('\0');
    if (nul != std::string::npos) {
      const size_t index = TokenAt(tokens, line, nul);
      hint(lineNumber, NulByteHint(index, entry));
      identifierExplained = identifierExplained || index == 0;
    }
    if (reading != IdReading::kNumber && !identifierExplained) {
      const std::string shown = NativeText(decode(tokens[0]));
      hint(lineNumber, reading == IdReading::kTooLarge ? IdentifierTooLargeText(shown, id)
                                                       : IdentifierNotANumberText(shown, id));
    }
    if (firstNonAsciiName == 0 && (!IsAscii(tokens[1]) || !IsAscii(tokens[2]))) {
      firstNonAsciiName = lineNumber;
    }
    entries.push_back(std::move(entry));
  }
  if (lines.TooLong()) Refuse(lineNumber + 1, LongLineText(kLongestLine));
  if (lines.Failed()) Refuse(0, CannotReadScriptText(lines.Error()));
  // UTF-8 names read as code page 936 are not the names meant.
  if (!utf8 && readsAsUtf8 && firstNonAsciiName != 0) {
    hint(firstNonAsciiName, Utf8WithoutMarkText());
    std::stable_sort(hints.begin(), hints.end(),
                     [](const ScriptNote& a, const ScriptNote& b) { return a.line < b.line; });
  }
  file.Close();
}

std::vector<std::string> SplitTokens(const std::string& line) {
  std::vector<std::string> tokens;
  size_t at = 0;
  for (;;) {
    const size_t start = line.find_first_not_of(kSeparator, at);
    if (start == std::string::npos) break;
    size_t end = line.find(kSeparator, start);
    if (end == std::string::npos) end = line.size();
    tokens.push_back(line.substr(start, end - start));
    at = end;
  }
  return tokens;
}

uint32_t ParseId(const std::string& token) {
  uint32_t id = 0;
  ReadId(token, &id);
  return id;
}

std::u16string GbkToWide(const std::string& text) { return DecodeCodePage936(text); }

std::u16string Utf8ToWide(const std::string& text) { return DecodeUtf8(text); }

std::string WideToGbk(const std::u16string& text) { return EncodeCodePage936(text); }
