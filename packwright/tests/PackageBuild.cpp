/*
 * Runs the built program on one script in a folder of its own and checks what it leaves there.
 * ExpectBuild writes the script and its input files, runs the program, then compares status,
 * output, diagnostics and package with the Build. LinesMatch does the diagnostics, allowing a star
 * at the end of an expected line.
 */
#include "PackageBuild.h"

#include <gtest/gtest.h>

#include "ProcessRunner.h"
#include "TestFolder.h"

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
  // A package must exist whatever status is expected; without one the check stops here, before
  // reading it.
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
    // The star needs at least one character in its place: "a: *" matches "a: x" but not "a: ".
    const bool same = prefixOnly
                          ? lines[i].compare(0, want.size() - 1, want, 0, want.size() - 1) == 0 &&
                                lines[i].size() > want.size() - 1
                          : lines[i] == want;
    if (!same) return false;
  }
  return true;
}
