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
  EXPECT_EQ(result.err, "");
  ASSERT_TRUE(folder.Exists("out.pkg"));
  EXPECT_EQ(folder.Read("out.pkg"), build.package);
}
