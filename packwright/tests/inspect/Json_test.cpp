#include "Json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace inspect {
namespace {

TEST(Json, StringsAreEscapedAndStayValidUtf8) {
  struct Case {
    const char* what;
    std::string text;
    std::string json;
  };
  // The control bytes are given with a length of 4, since the string would otherwise end before
  // its NUL.
  const std::vector<Case> cases = {
      {"plain", "abc", "\"abc\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"control bytes", std::string("\x01\n\x1F\0", 4), "\"\\u0001\\u000a\\u001f\\u0000\""},
      {"DEL and slash stay", "\x7F/", "\"\x7F/\""},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"lowest and highest code points", "\xC2\x80\xF4\x8F\xBF\xBF",
       "\"\xC2\x80\xF4\x8F\xBF\xBF\""},
      {"a lone continuation byte", "a\x80z", "\"a\\ufffdz\""},
      {"bytes never in UTF-8", "\xC0\xC1\xF5\xFF", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"overlong three bytes", "\xE0\x9F\xBF", "\"\\ufffd\\ufffd\\ufffd\""},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"a surrogate", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"cut short at the end", "\xE2\x82", "\"\\ufffd\\ufffd\""},
      {"cut short by an ASCII byte", "\xF0\x9F\x41", "\"\\ufffd\\ufffdA\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(JsonString(c.text), c.json);
  }
}

TEST(Json, Utf8LengthIsZeroWhereNoSequenceStarts) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80\xE2\x82";
  // One length per byte of the text. Continuation bytes give 0, and so does the final E2 82, which
  // lacks its third byte.
  const std::vector<size_t> lengths = {1, 2, 0, 3, 0, 0, 4, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(text.size(), lengths.size());
  for (size_t at = 0; at < text.size(); ++at) {
    EXPECT_EQ(Utf8Length(text, at), lengths[at]) << at;
  }
}

TEST(Json, PathsGiveTheirUtf8Form) {
  // The accented letter stays as it is, while the quotes are escaped as in any string.
  EXPECT_EQ(JsonPath(std::filesystem::path("dir/\xC3\xA9 \"q\".pkg")),
            "\"dir/\xC3\xA9 \\\"q\\\".pkg\"");
}

}  // namespace
}  // namespace inspect
