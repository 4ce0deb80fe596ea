#include "RCFile.h"

#include <cstddef>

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

std::string OpenFailMessage(int line, const std::string& path) {
  return std::string(kRaiseSiteFile) + " : " + std::to_string(line) + "\n" + path + " open fail.";
}

// The script's lines, read in pieces, each without its line end.
class LineReader {
 public:
  explicit LineReader(ScriptFile* file) : file_(file) {}

  // False at the end of the file or when reading fails (see Failed).
  bool Next(std::string* line) {
    line->clear();
    for (;;) {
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
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// White space that formatted extraction skips; the space itself never
// reaches a token.
bool IsLeadingSpace(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

std::u16string Capitals(std::u16string word) {
  for (char16_t& unit : word) {
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - (u'a' - u'A'));
  }
  return word;
}

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsUtf16Mark(const std::string& line) {
  return StartsWith(line, "\xFF\xFE") || StartsWith(line, "\xFE\xFF");
}

std::string ShortLineMessage(const std::string& path, uint32_t lineNumber,
                             const std::string& line) {
  return path + ":" + std::to_string(lineNumber) +
         ": an entry line needs an identifier, a type word and a file name: " +
         NativeText(GbkToWide(line));
}

}  // namespace

void ResourceScript::Load(const std::string& scriptPath) {
  path = scriptPath;
  ScriptFile file;
  if (!file.Open(scriptPath)) {
    throw NORException(OpenFailMessage(__LINE__, scriptPath));
  }

  LineReader lines(&file);
  std::string line;
  uint32_t lineNumber = 0;
  bool utf8 = false;
  while (lines.Next(&line)) {
    ++lineNumber;
    if (lineNumber == 1) {
      // A script saved with a byte order mark says how it is encoded.
      if (IsUtf16Mark(line)) {
        error = scriptPath + ": a UTF-16 script cannot be read; save it as UTF-8 or code page 936";
        break;
      }
      utf8 = StartsWith(line, kUtf8Mark);
      if (utf8) line.erase(0, sizeof kUtf8Mark - 1);
    }
    if (line.empty() || line[0] == kComment) continue;
    const std::vector<std::string> tokens = SplitTokens(line);
    if (tokens.empty()) continue;
    // A short line is refused rather than dropped, so a typo cannot vanish
    // from the package unnoticed.
    if (tokens.size() < kEntryTokens) {
      error = ShortLineMessage(scriptPath, lineNumber, line);
      break;
    }
    const auto decode = utf8 ? Utf8ToWide : GbkToWide;
    ResourceEntry entry{ParseId(tokens[0]), Capitals(decode(tokens[1])), decode(tokens[2])};
    entry.line = lineNumber;
    entry.remarkNotAtLineStart = tokens[0][0] == kComment;
    entries.push_back(std::move(entry));
  }
  if (lines.Failed()) error = "cannot read the script " + scriptPath + ": " + lines.Error();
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
  constexpr uint64_t kLargest = 0xFFFFFFFFu;
  size_t at = 0;
  while (at < token.size() && IsLeadingSpace(token[at])) ++at;
  bool negative = false;
  if (at < token.size() && (token[at] == '+' || token[at] == '-')) {
    negative = token[at] == '-';
    ++at;
  }
  if (at == token.size() || !IsDigit(token[at])) return 0;

  uint64_t value = 0;
  for (; at < token.size() && IsDigit(token[at]); ++at) {
    value = value * 10 + static_cast<uint64_t>(token[at] - '0');
    if (value > kLargest) return static_cast<uint32_t>(kLargest);
  }
  const auto magnitude = static_cast<uint32_t>(value);
  return negative ? 0u - magnitude : magnitude;
}

std::u16string GbkToWide(const std::string& text) { return DecodeCodePage936(text.c_str()); }

std::u16string Utf8ToWide(const std::string& text) { return DecodeUtf8(text); }

std::string WideToGbk(const std::u16string& text) {
  return EncodeCodePage936(std::u16string_view(text.c_str()));
}
