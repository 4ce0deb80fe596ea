// Packages made by the real builder, read back with packinspect.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestPackage.h"

namespace inspect {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RunResult;
using test::TempDir;

Bytes Pattern(size_t count, uint8_t seed) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

class RoundTrip : public ::testing::Test {
 protected:
  RunResult Pack(const std::string& script) {
    test::WriteFile(dir_ / "pack.rc", Bytes(script.begin(), script.end()));
    return test::Run(PACKWRIGHT_BINARY, {"pack.rc", "pack.pkg"}, dir_.path());
  }
  RunResult Inspect(const std::vector<std::string>& args) {
    return test::Run(PACKINSPECT_BINARY, args, dir_.path());
  }

  TempDir dir_;
};

TEST_F(RoundTrip, RawEntriesComeBackByteForByte) {
  struct File {
    const char* name;
    uint32_t id;
    const char* type;
    size_t size;  // 0 for a file that is not there
    const char* extracted;
  };
  // Lengths around multiples of 4 give every amount of padding; a missing
  // file in the middle and at the end is left out of the chain.
  const std::vector<File> files = {
      {"a.bin", 1, "BIN", 10, "1.bin"},  {"b.wav", 2, "wav", 1, "2.wav"},
      {"c.bin", 3, "BIN", 8, "3.bin"},   {"gone.bin", 4, "BIN", 0, nullptr},
      {"e.bin", 5, "bin", 7, "5.bin"},   {"f.wav", 6, "WAV", 3, "6.wav"},
      {"g.bin", 1, "BIN", 16, "1-5.bin"}, {"last.bin", 9, "BIN", 0, nullptr},
  };
  std::string script = "; fixture\n";
  for (size_t i = 0; i < files.size(); ++i) {
    const File& f = files[i];
    script += std::to_string(f.id) + " " + f.type + " " + f.name + "\n";
    if (f.size != 0) test::WriteFile(dir_ / f.name, Pattern(f.size, static_cast<uint8_t>(i)));
  }
  ASSERT_EQ(Pack(script).status, 0);

  RunResult result = Inspect({"verify", "pack.pkg"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out.rfind("pack.pkg: ok, 6 entries, ", 0), 0u) << result.out;

  result = Inspect({"extract", "-o", "out", "pack.pkg"});
  EXPECT_EQ(result.status, 0) << result.err;
  for (const File& f : files) {
    if (f.extracted == nullptr) continue;
    SCOPED_TRACE(f.name);
    EXPECT_EQ(test::ReadFile(dir_ / "out" / f.extracted), test::ReadFile(dir_ / f.name));
  }
}

TEST_F(RoundTrip, EmptyScriptGivesAnEmptyButSoundPackage) {
  ASSERT_EQ(Pack("; nothing\n").status, 0);
  const RunResult result = Inspect({"list", "--json", "pack.pkg"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "{\"package\":\"pack.pkg\",\"entries\":[],\"size\":36,\"problems\":[]}\n");
}

TEST_F(RoundTrip, UnknownTypeWordLeavesAPackageThatVerifyRejects) {
  test::WriteFile(dir_ / "a.bin", Pattern(5, 1));
  ASSERT_NE(Pack("1 BIN a.bin\n2 BIN2 a.bin\n").status, 0);
  const RunResult result = Inspect({"verify", "pack.pkg"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("entry 0 at offset 36 (ResourceId 1): NextOffset 81 reaches the end "
                            "of the file; the last entry must have NextOffset 0\n"),
            std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace inspect
