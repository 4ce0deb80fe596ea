/*
 * Checks the reader of resource scripts from single tokens up to whole files, together with the
 * UTF-8 and code page 936 conversions. LoadScript writes the given bytes to a script and loads it;
 * the results are compared through Entry and Note, reduced forms that can be compared and printed.
 * Three outcomes are kept apart: a script that cannot be opened raises NORException, one that
 * cannot be read to its end as a script reports through Error(), and a line that is read but
 * probably not as meant adds a hint while Error() stays empty.
 */
#include "RCFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "TestFolder.h"

namespace {

using namespace std::string_literals;

// The part of a ResourceEntry that the tables compare. The line number and the remark flag are
// left out, so that the cases need not state them. The order of the fields matters, as the cases
// fill them by position.
struct Entry {
  uint32_t id;
  std::u16string type;
  std::u16string fileName;
  bool operator==(const Entry&) const = default;
};

// gtest prints entries with this when a comparison fails. Only the lengths of the wide strings are
// shown, as a narrow stream cannot print them, so two different entries may look the same in a
// message.
std::ostream& operator<<(std::ostream& out, const Entry& entry) {
  out << "{" << entry.id << ", type of " << entry.type.size() << " units, name of "
      << entry.fileName.size() << " units}";
  return out;
}

// Keeps the order and the duplicates, so a comparison also checks that neither was changed by the
// load.
std::vector<Entry> Entries(const ResourceScript& script) {
  std::vector<Entry> entries;
  for (const ResourceEntry& entry : script.entries) {
    entries.push_back({entry.id, entry.type, entry.fileName});
  }
  return entries;
}

// The name is fixed, so a second call with the same folder replaces the script. An exception from
// Load passes through to the test.
ResourceScript LoadScript(const TestFolder& folder, const std::string& bytes) {
  folder.Write("script.rc", bytes);
  ResourceScript script;
  script.Load((folder.Path() / "script.rc").string());
  return script;
}

TEST(SplitTokensTest, CutsAtSpacesOnly) {
  struct Case {
    std::string line;
    std::vector<std::string> tokens;
  };
  // Tabs and carriage returns stay inside their token, quotes do not join words, and neither
  // leading nor repeated spaces produce empty tokens.
  const std::vector<Case> cases = {
      {"", {}},
      {"    ", {}},
      {"100 BIN a.bin", {"100", "BIN", "a.bin"}},
      {"   101   bitmap   res\\warn.png   ", {"101", "bitmap", "res\\warn.png"}},
      {"1\tBIN a.bin", {"1\tBIN", "a.bin"}},
      {"7 WAV \"beep.wav\" spare words", {"7", "WAV", "\"beep.wav\"", "spare", "words"}},
      {"a\r", {"a\r"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitTokens(c.line), c.tokens) << "line: " << c.line;
  }
}

TEST(ParseIdTest, ReadsAsFormattedExtraction) {
  struct Case {
    std::string token;
    uint32_t id;
  };
  // Reading is in base ten and stops at the first character that does not fit: "0x20" gives 0 and
  // "08" gives 8. A minus sign wraps around 2^32, so "-1" gives 4294967295 and "-4294967295" gives
  // 1. The range is checked on the digits before the sign is applied, so "-4294967296" gives the
  // largest value and not 0. Without a digit the result is 0.
  const std::vector<Case> cases = {
      {"7", 7},
      {"007", 7},
      {"+7", 7},
      {"\t\v\f\r7", 7},
      {"12abc", 12},
      {"0x20", 0},
      {"08", 8},
      {"-1", 4294967295u},
      {"-0", 0},
      {"-4294967295", 1},
      {"4294967295", 4294967295u},
      {"0000000000004294967295", 4294967295u},
      // Beyond the range, or no digit where the number starts.
      {"4294967296", 4294967295u},
      {"99999999999999999999999", 4294967295u},
      {"-4294967296", 4294967295u},
      {"abc", 0},
      {"+", 0},
      {"-", 0},
      {"+-1", 0},
      {";1", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseId(c.token), c.id) << "token: " << c.token;
  }
}

TEST(LoadTest, ReadsEntryLines) {
  struct Case {
    const char* what;
    std::string script;
    std::vector<Entry> entries;
  };
  // Plain ASCII, so the expected wide name can be made by widening each byte.
  const std::string longName(5000, 'n');
  // The type word gets capitals while the file name keeps its case and its quotes. A token that
  // starts with no number still makes an entry, with identifier 0, as ";1" does. In "5\tBIN x.bin
  // y" the first token is "5\tBIN", read as 5, so the type becomes X.BIN and the file y. Byte 0x1A
  // ends the reading, but the entry before it on the same line is kept. A byte order mark further
  // down stands before the digit of its token, which therefore reads as 0.
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"comments and empty lines", "; boot screens\n\n;\r\n\r\n;x y z\n", {}},
      {"the example of the script format",
       "; boot screens\n"
       "\n"
       "100 BITMAP logo.bmp\n"
       "101   bitmapargb8888   res\\warn.png\n"
       "0x20 BIN font.bin spare words\n"
       "007 Wav \"beep.wav\"\n"
       "-1 PNG arrow.png\n"
       "100 BIN dup.bin\n"
       "  103 BIN pad.bin\n",
       {{100, u"BITMAP", u"logo.bmp"},
        {101, u"BITMAPARGB8888", u"res\\warn.png"},
        {0, u"BIN", u"font.bin"},
        {7, u"WAV", u"\"beep.wav\""},
        {4294967295u, u"PNG", u"arrow.png"},
        {100, u"BIN", u"dup.bin"},
        {103, u"BIN", u"pad.bin"}}},
      {"line feed, carriage return and line feed, no final line feed",
       "1 BIN a.bin\r\n2 WAV b.wav\n3 bin c.bin",
       {{1, u"BIN", u"a.bin"}, {2, u"WAV", u"b.wav"}, {3, u"BIN", u"c.bin"}}},
      {"only the carriage return before the line feed goes",
       "1 BIN a.bin\r\r\n2 BIN b.bin\r",
       {{1, u"BIN", u"a.bin\r"}, {2, u"BIN", u"b.bin\r"}}},
      {"a space before the semicolon makes an entry line",
       " ;1 BIN a.bin\n",
       {{0, u"BIN", u"a.bin"}}},
      {"a tab belongs to its token", "5\tBIN x.bin y\n", {{5, u"X.BIN", u"y"}}},
      {"a line of spaces is skipped", "   \n1 BIN a.bin\n    \n", {{1, u"BIN", u"a.bin"}}},
      {"byte 0x1A ends the script",
       "1 BIN a.bin\n2 BIN b.bin\x1A"
       "3 BIN c.bin\n",
       {{1, u"BIN", u"a.bin"}, {2, u"BIN", u"b.bin"}}},
      {"byte 0x1A at the start of a line", "1 BIN a.bin\n\x1A\n2 BIN\n", {{1, u"BIN", u"a.bin"}}},
      {"code page 936 names; only ASCII letters become capitals",
       "1 bin \xd6\xd0\xce\xc4.bin\n2 \xa3\xe2in \x80.wav\n",
       {{1, u"BIN", u"\u4e2d\u6587.bin"}, {2, u"\uff42IN", u"\u20ac.wav"}}},
      {"a line longer than one read",
       "9 BIN " + longName + "\n10 BIN z\n",
       {{9, u"BIN", std::u16string(longName.begin(), longName.end())}, {10, u"BIN", u"z"}}},
      {"the UTF-8 byte order mark makes the whole script UTF-8",
       "\xEF\xBB\xBF"
       "5 BIN \xe4\xb8\xad\xe6\x96\x87.bin\n6 \xef\xbd\x82in \xe2\x82\xac.wav\n",
       {{5, u"BIN", u"\u4e2d\u6587.bin"}, {6, u"\uff42IN", u"\u20ac.wav"}}},
      {"a comment right after the mark", "\xEF\xBB\xBF;x\n1 BIN a.bin\n", {{1, u"BIN", u"a.bin"}}},
      {"the mark counts only at the start",
       "1 BIN a.bin\n\xEF\xBB\xBF"
       "2 BIN b.bin\n",
       {{1, u"BIN", u"a.bin"}, {0, u"BIN", u"b.bin"}}},
      {"the mark alone", "\xEF\xBB\xBF", {}},
      {"the mark before an empty line and line ends of CR LF",
       "\xEF\xBB\xBF\r\n7 wav \xc3\xa9.wav\r\n",
       {{7, u"WAV", u"\u00e9.wav"}}},
      {"a mark cut short is code page 936 in the first identifier",
       "\xEF\xBB"
       "8 BIN a.bin\n",
       {{0, u"BIN", u"a.bin"}}},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    const ResourceScript script = LoadScript(folder, c.script);
    // Skipped lines and odd identifiers are no errors; Error() must be empty for each script in
    // the table.
    EXPECT_EQ(script.Error(), "") << c.what;
    EXPECT_EQ(Entries(script), c.entries) << c.what;
  }
}

TEST(LoadTest, AppendsAndKeepsTheLastPath) {
  TestFolder folder;
  folder.Write("one.rc", "1 BIN a.bin\n");
  folder.Write("two.rc", "2 WAV b.wav\n");
  ResourceScript script;
  const std::string two = (folder.Path() / "two.rc").string();
  // The second load adds its entry after the first one's, while the path is replaced.
  script.Load((folder.Path() / "one.rc").string());
  script.Load(two);
  EXPECT_EQ(script.path, two);
  EXPECT_EQ(Entries(script), (std::vector<Entry>{{1, u"BIN", u"a.bin"}, {2, u"WAV", u"b.wav"}}));
}

TEST(LoadTest, StopsAtALineWithoutItsThreeTokens) {
  struct Case {
    std::string script;
    int lineNumber;
    std::string line;
    size_t entriesBefore;
  };
  const std::vector<Case> cases = {
      {"100\n", 1, "100", 0},
      {"; head\n1 BIN a.bin\n\n2 BIN\r\n3 BIN c.bin\n", 4, "2 BIN", 1},
      {"1\tBIN\ta.bin", 1, "1\tBIN\ta.bin", 0},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    const ResourceScript script = LoadScript(folder, c.script);
    EXPECT_EQ(script.Error(), script.path + ":" + std::to_string(c.lineNumber) +
                                  ": an entry line needs an identifier, a type word and a "
                                  "file name: " +
                                  c.line);
    EXPECT_EQ(script.entries.size(), c.entriesBefore) << c.script;
  }
}

TEST(LoadTest, SaysWhyTheScriptCouldNotBeRead) {
  // Opens, but reading at its start fails.
  const std::string unreadable = "/proc/self/mem";
  if (!std::filesystem::exists(unreadable)) GTEST_SKIP() << "needs " << unreadable;
  ResourceScript script;
  script.Load(unreadable);
  const std::string reason = unreadable + ": cannot read the script: ";
  // rfind with position 0 looks only at the start, so this checks a prefix. The system's own words
  // after it are only required to be there, not compared.
  EXPECT_EQ(script.Error().rfind(reason, 0), 0u) << script.Error();
  EXPECT_GT(script.Error().size(), reason.size()) << "no system error text";
  EXPECT_TRUE(script.entries.empty());
}

// The line of RCFile.cpp that raises the exception, as the message must name it.
int RaiseLine() {
  // The number is looked up in the source, so the test need not change when lines move. This needs
  // the searched text on exactly one line of that file; a comment that repeats it would count as a
  // second raise site.
  std::ifstream source(PACKWRIGHT_RCFILE_SOURCE);
  std::string line;
  int raiseLine = 0;
  // Counts from 1, as compilers number lines.
  for (int number = 1; std::getline(source, line); ++number) {
    if (line.find("throw NORException") != std::string::npos) {
      EXPECT_EQ(raiseLine, 0) << "more than one raise site";
      raiseLine = number;
    }
  }
  EXPECT_NE(raiseLine, 0) << "no raise site in " << PACKWRIGHT_RCFILE_SOURCE;
  return raiseLine;
}

TEST(LoadTest, RaisesWhenTheScriptCannotBeOpened) {
  TestFolder folder;
  folder.Write("sub/kept.txt", "x");
  // A missing file, a folder, an empty path and a missing path with code page 936 bytes and a
  // backslash. The message must repeat each path byte for byte. The folder exists because kept.txt
  // was written into it.
  const std::vector<std::string> paths = {
      (folder.Path() / "missing.rc").string(),
      (folder.Path() / "sub").string(),
      "",
      (folder.Path() / "\xd6\xd0 scripts\\main.rc").string(),
  };
  const std::string location = ".\\Src\\RCFile.cpp : " + std::to_string(RaiseLine()) + "\n";
  for (const std::string& path : paths) {
    ResourceScript script;
    // An entry from before the load shows that a failed open leaves the list alone, although the
    // path has already become the new one.
    script.entries.push_back({1, u"BIN", u"kept.bin"});
    try {
      script.Load(path);
      ADD_FAILURE() << "no exception for " << path;
    } catch (const NORException& error) {
      EXPECT_EQ(std::string(error.what()), location + path + " open fail.");
      EXPECT_EQ(error.detail, error.what());
    }
    EXPECT_EQ(script.path, path);
    EXPECT_EQ(script.entries.size(), 1u);
  }
}

TEST(NORExceptionTest, IsARuntimeErrorThatKeepsTheWholeMessage) {
  static_assert(std::is_base_of_v<ExceptionG<std::runtime_error>, NORException>);
  static_assert(std::is_base_of_v<std::runtime_error, NORException>);

  // The s suffix keeps all 12 characters, including the zero. what() is a C string and ends at
  // "first", so only `detail` can hold the whole message.
  const std::string message = "first\0second"s;
  try {
    throw NORException(message);
  } catch (const std::exception& caught) {
    EXPECT_STREQ(caught.what(), "first");
    // Caught as std::exception, as a general handler would do, so the cast is needed to reach
    // `detail`.
    const auto* error = dynamic_cast<const NORException*>(&caught);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->detail, message);

    NORException copy = *error;
    // The added text counts up to its own zero, so "+more" arrives and "ignored" does not. It goes
    // to the detail of the copy alone: what() stays as it was, and so does the original.
    copy.AppendDetail("+more\0ignored"s);
    EXPECT_EQ(copy.detail, message + "+more");
    EXPECT_STREQ(copy.what(), "first");
    EXPECT_EQ(error->detail, message);
  }
}

TEST(LoadTest, RefusesAUtf16Script) {
  // The text after the mark is little-endian in both rounds. For FE FF it does not match its mark,
  // and the script is refused all the same.
  for (const std::string& mark : {"\xFF\xFE"s, "\xFE\xFF"s}) {
    TestFolder folder;
    const ResourceScript script = LoadScript(folder, mark + "1\0 \0B\0I\0N\0 \0a\0\n\0"s);
    EXPECT_EQ(script.Error(),
              (folder.Path() / "script.rc").string() +
                  ": a UTF-16 script cannot be read; save it as UTF-8 or code page 936");
    EXPECT_TRUE(script.entries.empty());
  }
}

TEST(LoadTest, KeepsTheLineOfEachEntry) {
  TestFolder folder;
  const ResourceScript script =
      LoadScript(folder, "; first\n\n1 BIN a.bin\r\n  ; 2 BIN b.bin\n3 BIN c.bin");
  // Fatal, because the checks below index the three entries.
  ASSERT_EQ(script.entries.size(), 3u);
  EXPECT_EQ(script.entries[0].line, 3u);
  EXPECT_FALSE(script.entries[0].remarkNotAtLineStart);
  EXPECT_EQ(script.entries[1].line, 4u);
  EXPECT_TRUE(script.entries[1].remarkNotAtLineStart);
  EXPECT_EQ(script.entries[2].line, 5u);
}

TEST(Utf8Test, DecodesAndReplacesEachBadSequence) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  };
  // A sequence with a possible lead byte becomes one U+FFFD for all the bytes it claimed, as E0 80
  // AF does. Bytes that cannot lead become one each, so C0 AF gives two. A sequence cut short by
  // another character gives one and keeps that character: E4 B8 "z" becomes U+FFFD and "z". As in
  // the code page conversions, a zero ends the text.
  const std::vector<Case> cases = {
      {"", u""},
      {"a.bin", u"a.bin"},
      {"\xc3\xa9\xe4\xb8\xad", u"\u00e9\u4e2d"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {"\xff", u"\ufffd"},
      {"\xc0\xaf", u"\ufffd\ufffd"},    // an overlong form: no lead byte of its own
      {"\xe0\x80\xaf", u"\ufffd"},      // an overlong form of three bytes
      {"\xed\xa0\x80", u"\ufffd"},      // a surrogate
      {"\xf4\x90\x80\x80", u"\ufffd"},  // past U+10FFFF
      {"\xe4\xb8z", u"\ufffdz"},        // cut short
      {"ab\0cd"s, u"ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;
}

TEST(CodePage936Test, RoundTrips) {
  struct Case {
    std::string narrow;
    std::u16string wide;
  };
  // Each pair must convert exactly in both directions, so only text with a single form on both
  // sides belongs here. Byte 0x80 alone is the euro sign.
  const std::vector<Case> cases = {
      {"", u""},
      {"res\\logo.bmp", u"res\\logo.bmp"},
      {"\x80", u"\u20ac"},
      {"\xd6\xd0\xce\xc4", u"\u4e2d\u6587"},
      {"\xa3\xc1", u"\uff21"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GbkToWide(c.narrow), c.wide) << c.narrow;
    EXPECT_EQ(WideToGbk(c.wide), c.narrow) << c.narrow;
  }
}

TEST(CodePage936Test, ReplacesWhatDoesNotConvertAndStopsAtZero) {
  struct Decode {
    std::string narrow;
    std::u16string wide;
  };
  // A lead byte at the end of the text is replaced. 0x30 cannot be the second byte of a character,
  // so after 0x81 only the lead byte is replaced and the "0" is read on its own.
  const std::vector<Decode> decodes = {
      {"\xff", u"\ufffd"},
      {"a\xd6", u"a\ufffd"},
      {"\x81\x30z",
       u"\ufffd"
       u"0z"},
      {"ab\0cd"s, u"ab"},
  };
  for (const Decode& c : decodes) EXPECT_EQ(GbkToWide(c.narrow), c.wide) << c.narrow;

  struct Encode {
    std::u16string wide;
    std::string narrow;
  };
  // U+1F600 is two UTF-16 units but gives a single question mark. A lone surrogate half gives one
  // as well, and the "a" after it is kept.
  const std::vector<Encode> encodes = {
      {u"\U0001F600x", "?x"},
      {u"\u0e01\u4e2d", "?\xd6\xd0"},
      {std::u16string(1, char16_t{0xD800}) + u"a", "?a"},
      {u"ab\0cd"s, "ab"},
  };
  for (const Encode& c : encodes) EXPECT_EQ(WideToGbk(c.wide), c.narrow) << c.narrow;
}

// The line and text of a ScriptNote in a form that can be compared and printed; hints and refusals
// both go through it.
struct Note {
  uint32_t line;
  std::string text;
  bool operator==(const Note&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Note& note) {
  return out << "{" << note.line << ", \"" << note.text << "\"}";
}

// Keeps the order of the notes, so the tables check the order too.
std::vector<Note> Notes(const std::vector<ScriptNote>& notes) {
  std::vector<Note> found;
  for (const ScriptNote& note : notes) found.push_back({note.line, note.text});
  return found;
}

// Lines that are read, but likely not as meant, get a hint each; the entries
// stay as the reader has always made them.
TEST(LoadTest, HintsAtLinesLikelyNotReadAsMeant) {
  struct Case {
    const char* what;
    std::string script;
    std::vector<uint32_t> ids;
    std::vector<Note> hints;
  };
  // The pieces below are shared by the expected texts of several cases. This one stands between
  // the quoted identifier and the value that was stored, so the message tells both what was
  // written and what it became.
  const std::string notDecimal = " is not a decimal number; stored as ";
  // When the mark spoils the identifier, the text goes on with the stored 0, and no second hint
  // says that the identifier is not a decimal number.
  const std::string joined =
      "a byte order mark inside the script (two scripts joined?) is read as part of the line";
  // The entry keeps the part of the token before the zero, and the hint quotes that part. A zero
  // in the remark cuts nothing that is stored, so its text is a different one.
  const std::string nul = "a NUL byte inside the line cuts the ";
  // One carriage return before the line feed, or at the end of the file, belongs to the line end
  // and gives no hint. In "; head\r1 BIN a.bin\r" it is the inner one that is reported, and the
  // whole line is a comment without an entry.
  const std::string cr =
      "a carriage return inside the line; lines that end in CR alone are read as one line";
  const std::string utf8 =
      "the script is UTF-8 without a byte order mark, so its names are read as code page 936; "
      "save it with the mark to keep them";
  // The range hint goes by the digits, so "-99999999999" is called larger too. Hints come in the
  // order of their lines, even the UTF-8 one, which depends on the whole script. In the last case
  // CD BC would be valid UTF-8, but D6 D0 is not, since D0 cannot follow the lead byte D6; one
  // such name is enough to treat the script as code page 936 without a hint.
  const std::vector<Case> cases = {
      {"identifiers written as they may be",
       "-1 BIN a.bin\n+7 BIN a.bin\n007 BIN a.bin\n4294967295 BIN a.bin\n\t5 BIN a.bin\n",
       {4294967295u, 7, 7, 4294967295u, 5},
       {}},
      {"identifiers that are no decimal numbers",
       "abc BIN a.bin\n0x10 BIN a.bin\n12abc BIN a.bin\n",
       {0, 0, 12},
       {{1, "identifier \"abc\"" + notDecimal + "0"},
        {2, "identifier \"0x10\"" + notDecimal + "0"},
        {3, "identifier \"12abc\"" + notDecimal + "12"}}},
      {"identifiers out of range",
       "4294967296 BIN a.bin\n-99999999999 BIN a.bin\n",
       {4294967295u, 4294967295u},
       {{1, "identifier \"4294967296\" is larger than 4294967295; stored as 4294967295"},
        {2, "identifier \"-99999999999\" is larger than 4294967295; stored as 4294967295"}}},
      {"a remark that does not start its line is told of elsewhere", "  ; 1 BIN a.bin\n", {0}, {}},
      {"two scripts joined",
       "1 BIN a.bin\n\xEF\xBB\xBF"
       "2 BIN b.bin\n",
       {1, 0},
       {{2, joined + "; the identifier is stored as 0"}}},
      {"a mark inside a name and in a comment, in a script that reads as UTF-8",
       "1 BIN a.bin\xEF\xBB\xBF\n; \xEF\xBB\xBF\n",
       {1},
       {{1, joined}, {1, utf8}, {2, joined}}},
      {"a NUL byte in each token",
       "1\0 BIN a.bin\n2 BI\0N b.bin\n3 BIN c\0.png\n4 BIN d.bin re\0mark\n"s,
       {1, 2, 3, 4},
       {{1, nul + "identifier there: read as \"1\""},
        {2, nul + "type word there: read as \"BI\""},
        {3, nul + "file name there: read as \"c\""},
        {4, "a NUL byte inside the line, in its remark"}}},
      {"lines that end in CR alone are one comment", "; head\r1 BIN a.bin\r", {}, {{1, cr}}},
      {"a CR before the line feed belongs to the line end", "1 BIN a.bin\r\n", {1}, {}},
      {"a stray CR at a line's end", "1 BIN a.bin\r\r\n", {1}, {{1, cr}}},
      {"UTF-8 names without the mark",
       "; \xE4\xB8\xAD\n1 BIN a.bin\n2 BIN \xE4\xB8\xAD.bin\n3 BIN \xE6\x96\x87.bin\n",
       {1, 2, 3},
       {{3, utf8}}},
      {"UTF-8 in a type word without the mark", "1 B\xC3\xA9N a.bin\n", {1}, {{1, utf8}}},
      {"UTF-8 in comments only", "; \xE4\xB8\xAD\n1 BIN a.bin\n", {1}, {}},
      {"UTF-8 names with the mark",
       "\xEF\xBB\xBF"
       "1 BIN \xE4\xB8\xAD.bin\n",
       {1},
       {}},
      {"code page 936 names that are no UTF-8", "1 BIN \xD6\xD0.bin\n", {1}, {}},
      {"code page 936 that is UTF-8 in one place but not in another",
       "1 BIN \xCD\xBC.bin\n2 BIN \xD6\xD0.bin\n",
       {1, 2},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder folder;
    const ResourceScript script = LoadScript(folder, c.script);
    // A hint must not turn into an error: the load succeeds and the entries are compared as usual.
    EXPECT_EQ(script.Error(), "");
    std::vector<uint32_t> ids;
    for (const ResourceEntry& entry : script.entries) ids.push_back(entry.id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(Notes(script.hints), c.hints);
  }
}

TEST(LoadTest, StopsAtALineTooLongForAScript) {
  TestFolder folder;
  // The second line has more than 10 MiB, far over the limit of 1 MiB. The entry before it is
  // kept, the long line gives none, and the third line is not reached.
  const ResourceScript script =
      LoadScript(folder, "1 BIN a.bin\n2 BIN b.bin " + std::string(10 << 20, 'x') + "\n3 BIN c\n");
  EXPECT_EQ(script.Error(),
            script.path + ":2: the line is longer than 1048576 bytes; nothing after it is read");
  EXPECT_EQ(script.entries.size(), 1u);
  // A line just within the limit is read.
  const ResourceScript within =
      LoadScript(folder, "1 BIN a.bin " + std::string((1 << 20) - 12, 'x') + "\n2 BIN b.bin");
  // "1 BIN a.bin " has 12 bytes and the filling 1048576 - 12, so the line has exactly 1048576
  // bytes: the limit itself is still allowed. The second entry shows that reading went on after
  // it.
  EXPECT_EQ(within.Error(), "");
  EXPECT_EQ(within.entries.size(), 2u);
}

TEST(LoadTest, ReadsPastShortLinesWhenAskedTo) {
  TestFolder folder;
  folder.Write("script.rc", "1 BIN\n2 BIN b.bin\n3\n");
  ResourceScript script;
  // Must be set before Load, which otherwise stops at the first short line.
  script.readPastShortLines = true;
  script.Load((folder.Path() / "script.rc").string());
  const std::string needs = "an entry line needs an identifier, a type word and a file name: ";
  // Both short lines are listed with their numbers, while Error() below names only the first, in
  // the same words as without the switch.
  EXPECT_EQ(Notes(script.refusals), (std::vector<Note>{{1, needs + "1 BIN"}, {3, needs + "3"}}));
  EXPECT_EQ(script.Error(), script.path + ":1: " + needs + "1 BIN");
  ASSERT_EQ(script.entries.size(), 1u);
  EXPECT_EQ(script.entries[0].id, 2u);
}

TEST(LoadTest, KeepsTheSystemsReasonWhenTheScriptCannotBeOpened) {
  TestFolder folder;
  ResourceScript script;
  // The exception text says no more than "open fail.", so the system's reason is kept in the
  // script object, which is still there after the throw.
  EXPECT_THROW(script.Load((folder.Path() / "missing.rc").string()), NORException);
  EXPECT_EQ(script.openError, "No such file or directory");
}

}  // namespace
