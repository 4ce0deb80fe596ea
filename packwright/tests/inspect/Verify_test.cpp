// packinspect verify: --strict, which also warns of likely mistakes, and --json.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InspectTest.h"
#include "PackageBytes.h"
#include "ProcessRunner.h"
#include "TestFolder.h"

namespace inspect {
namespace {

using test::Bytes;

class VerifyStrict : public ::testing::Test {
 protected:
  // A raw entry has 40 bytes before its data and an image entry 52, and the next entry starts at a
  // multiple of 4: the first ends at 36 + 40 + 2 = 78, so the second starts at 80. The last is not
  // padded, which gives 308 + 52 + 2 = 362 bytes in all.
  void SetUp() override {
    // Entries at 36, 80, 120, 172, 224, 264 and 308.
    dir_.Write("odd.pkg",
               BuildPackage({RawEntry(kBinaryType, 1, {1, 2}), RawEntry(kBinaryType, 2, {}),
                             ImageEntry(3, 0, 0, 16, {}), ImageEntry(4, 0, 3, 32, {}),
                             RawEntry(kSoundType, 1, {}), RawEntry(kSoundType, 5, {9, 9, 9, 9}),
                             ImageEntry(6, 1, 1, 16, {1, 2})})
                   .bytes);
    dir_.Write(
        "clean.pkg",
        BuildPackage({RawEntry(kBinaryType, 1, {1}), ImageEntry(2, 1, 1, 32, {1, 2, 3, 4})}).bytes);
    Bytes damaged =
        BuildPackage({RawEntry(kBinaryType, 7, {}), RawEntry(kSoundType, 8, {1})}).bytes;
    // Byte 10 is the third of the little-endian word at offset 8, so its value goes from 1 to 1 +
    // 65536 = 65537. The chain stays intact, and the entries can still be read.
    damaged[10] = 1;  // the constant word
    dir_.Write("damaged.pkg", damaged);
  }
  ProcessResult Inspect(const std::vector<std::string>& args) {
    return test::RunPackinspect(args, dir_.Path());
  }

  TestFolder dir_;
};

TEST_F(VerifyStrict, WarnsOfWhatIsLegalButLikelyAMistake) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // Warnings follow the order of the entries, and within entry 4 the repeated ResourceId comes
  // before the empty data. ResourceId 1 counts as repeated although one entry is binary and the
  // other sound. Warnings alone are enough for status 1 under --strict.
  const std::vector<Case> cases = {
      {{"verify", "--strict", "odd.pkg"},
       1,
       "warning: entry 1 at offset 80 (ResourceId 2): the binary entry holds 0 bytes\n"
       "warning: entry 2 at offset 120 (ResourceId 3): the image is 0 x 0, without pixels\n"
       "warning: entry 3 at offset 172 (ResourceId 4): the image is 0 x 3, without pixels\n"
       "warning: entry 4 at offset 224 (ResourceId 1): ResourceId 1 is also that of entry 0\n"
       "warning: entry 4 at offset 224 (ResourceId 1): the sound entry holds 0 bytes\n"
       "odd.pkg: 5 warnings\n"},
      // Legal, so without --strict nothing is said.
      {{"verify", "odd.pkg"}, 0, "odd.pkg: ok, 7 entries, 362 bytes\n"},
      {{"verify", "--strict", "clean.pkg"}, 0, "clean.pkg: ok, 2 entries, 136 bytes\n"},
      {{"verify", "damaged.pkg", "--strict"},
       1,
       "package: the word at offset 8 is 65537, not 1\n"
       "warning: entry 0 at offset 36 (ResourceId 7): the binary entry holds 0 bytes\n"
       "damaged.pkg: 1 problem, 1 warning\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    const ProcessResult result = Inspect(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(VerifyStrict, JsonGivesTheVerdictTheProblemsAndTheWarnings) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // Without --strict the warnings list stays empty: odd.pkg, with five warnings in the test above,
  // gives ok true here.
  const std::vector<Case> cases = {
      {{"verify", "--json", "clean.pkg"},
       0,
       "{\"package\":\"clean.pkg\",\"size\":136,\"entries\":2,\"strict\":false,\"ok\":true,"
       "\"problems\":[],\"warnings\":[]}\n"},
      {{"verify", "--json", "odd.pkg"},
       0,
       "{\"package\":\"odd.pkg\",\"size\":362,\"entries\":7,\"strict\":false,\"ok\":true,"
       "\"problems\":[],\"warnings\":[]}\n"},
      {{"verify", "--strict", "--json", "damaged.pkg"},
       1,
       "{\"package\":\"damaged.pkg\",\"size\":117,\"entries\":2,\"strict\":true,\"ok\":false,"
       "\"problems\":[\n"
       "  \"package: the word at offset 8 is 65537, not 1\"\n"
       "],\"warnings\":[\n"
       "  \"entry 0 at offset 36 (ResourceId 7): the binary entry holds 0 bytes\"\n"
       "]}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProcessResult result = Inspect(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(VerifyStrict, WarningsStopAfterAHundredButAreAllCounted) {
  std::vector<TestEntry> entries(150, RawEntry(kBinaryType, 0, {1}));
  // ResourceIds 1000 to 1009 go round fifteen times: the first ten entries are new and the other
  // 140 repeat one. The data byte in each keeps the empty-entry warning out of the count.
  for (uint32_t i = 0; i < entries.size(); ++i) entries[i].id = 1000 + i % 10;
  dir_.Write("many.pkg", BuildPackage(entries).bytes);
  const ProcessResult result = Inspect({"verify", "--strict", "many.pkg"});
  EXPECT_EQ(result.status, 1);
  std::vector<std::string> lines;
  // The condition sets end before it is used; text after the last line break would not be counted.
  for (size_t at = 0, end; (end = result.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(result.out.substr(at, end - at));
  }
  // 100 warnings, the note about the rest and the summary. An assertion, since the checks below
  // index up to 101.
  ASSERT_EQ(lines.size(), 102u);
  // Entry 10 is the first repeat. Entries of 40 + 1 bytes, padded to 44, put it at 36 + 10 * 44 =
  // 476.
  EXPECT_EQ(lines[0],
            "warning: entry 10 at offset 476 (ResourceId 1000): ResourceId 1000 is "
            "also that of entry 0");
  EXPECT_EQ(lines[100], "warning: package: more than 100 warnings; the rest are not shown");
  EXPECT_EQ(lines[101], "many.pkg: 140 warnings");
}

}  // namespace
}  // namespace inspect
