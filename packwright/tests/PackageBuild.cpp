#include "PackageBuild.h"

#include <gtest/gtest.h>

#include "ProcessRunner.h"
#include "TestFolder.h"

using namespace std::string_literals;

const std::string kPackageHeader =
    "\x4D\0\x52\0\x46\0\0\0"s "\x01\0\0\0"s + std::string(16, '\0') + std::string(4, '\0') +
    "\x24\0\0\0"s;

std::string RawHeader(uint32_t entryType, uint32_t id, uint32_t dataOffset, uint32_t dataSize,
                      uint32_t nextOffset) {
  return U32(40) + U32(entryType) + std::string(16, '\0') + U32(id) + U32(dataOffset) +
         U32(dataSize) + U32(nextOffset);
}

std::string Bin(uint32_t id, uint32_t dataOffset, uint32_t size, uint32_t next) {
  return RawHeader(2, id, dataOffset, size, next);
}

std::string Wav(uint32_t id, uint32_t dataOffset, uint32_t size, uint32_t next) {
  return RawHeader(3, id, dataOffset, size, next);
}

std::string ImageHeader(uint32_t id, uint32_t dataOffset, uint32_t dataSize, uint32_t next,
                        uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
  return U32(52) + U32(1) + std::string(16, '\0') + U32(id) + U32(dataOffset) + U32(dataSize) +
         U32(next) + U32(width) + U32(height) + U32(bitsPerPixel);
}

std::string OffsetLine(int offset) {
  return "Current File Offset[" + std::to_string(offset) + "]\r\n";
}

void ExpectBuild(const Build& build) {
  SCOPED_TRACE(build.what);
  TestFolder folder;
  folder.Write("main.rc", build.script);
  for (const auto& [name, bytes] : build.files) folder.Write(name, bytes);

  const ProcessResult result = RunProgram({"main.rc", "out.pkg"}, folder.Path());
  EXPECT_EQ(result.status, build.status);
  EXPECT_EQ(result.out, AsConsoleOutput(build.out));
  EXPECT_TRUE(LinesMatch(result.err, build.err)) << result.err;
  ASSERT_TRUE(folder.Exists("out.pkg"));
  EXPECT_EQ(folder.Read("out.pkg"), build.package);
}

bool LinesMatch(const std::string& text, const std::vector<std::string>& expected) {
  const std::string lineEnd = AsConsoleOutput("\n");
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find(lineEnd, at);
    if (end == std::string::npos) return false;  // every line is ended
    lines.push_back(text.substr(at, end - at));
    at = end + lineEnd.size();
  }
  if (lines.size() != expected.size()) return false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& want = expected[i];
    const bool prefixOnly = !want.empty() && want.back() == '*';
    const bool same = prefixOnly ? lines[i].compare(0, want.size() - 1, want, 0, want.size() - 1) == 0 &&
                                       lines[i].size() > want.size() - 1
                                 : lines[i] == want;
    if (!same) return false;
  }
  return true;
}
