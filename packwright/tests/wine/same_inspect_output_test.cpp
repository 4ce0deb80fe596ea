// The Windows packinspect under wine and the Linux one, run on the same
// package, must write the same files byte for byte: the PNG files come from
// the same filter choice and the same zlib, whatever the number of threads.
//
// Environment: PACKINSPECT_LINUX_CMD (the Linux packinspect),
// PACKINSPECT_WINDOWS_EXE (the .exe) and PACKWRIGHT_WRAPPER (what starts it),
// as wine-session.sh sets it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PackageBytes.h"
#include "ProcessRunner.h"
#include "TestFolder.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Pattern(uint32_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  for (uint32_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<uint8_t>((i / 97 * 13 + i % 5 * seed + (i >> 11)) & 0xFF);
  }
  return bytes;
}

// Grain over a gradient, as a photo's rows: deflated with the smaller window.
std::vector<uint8_t> Grain(uint32_t count) {
  std::vector<uint8_t> bytes(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t hash = i * 2654435761u;
    hash = (hash ^ hash >> 15) * 2246822519u;
    bytes[i] = static_cast<uint8_t>(i / 16 % 200 + ((hash ^ hash >> 13) >> 27));
  }
  return bytes;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

ProcessResult RunWindows(const std::vector<std::string>& args, const fs::path& folder) {
  std::vector<std::string> command = Words(EnvironmentValue("PACKWRIGHT_WRAPPER"));
  command.push_back(EnvironmentValue("PACKINSPECT_WINDOWS_EXE"));
  command.insert(command.end(), args.begin(), args.end());
  return RunProcess(command, folder);
}

ProcessResult RunLinux(const std::vector<std::string>& args, const fs::path& folder) {
  std::vector<std::string> command = {EnvironmentValue("PACKINSPECT_LINUX_CMD")};
  command.insert(command.end(), args.begin(), args.end());
  return RunProcess(command, folder);
}

// Every file under `folder`, by name, with its bytes.
std::map<std::string, std::string> Contents(const TestFolder& dir, const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::directory_iterator(dir.Path() / folder)) {
    files[item.path().filename().string()] = dir.Read(folder / item.path().filename());
  }
  return files;
}

TEST(SameInspectOutput, ExtractAndSheetWriteTheSameFiles) {
  ASSERT_NE(EnvironmentValue("PACKINSPECT_WINDOWS_EXE"), "");
  ASSERT_NE(EnvironmentValue("PACKINSPECT_LINUX_CMD"), "");
  TestFolder dir;
  // Pictures deflated in several pieces, flat and grainy, a small one, and
  // raw bytes.
  dir.Write("p.pkg", BuildPackage({ImageEntry(1, 640, 360, 32, Pattern(640 * 360 * 4, 3)),
                                   ImageEntry(2, 9, 5, 16, Pattern(9 * 5 * 2, 7)),
                                   RawEntry(kBinaryType, 3, {1, 2, 3}),
                                   ImageEntry(4, 800, 480, 32, Grain(800 * 480 * 4))})
                         .bytes);
  for (const auto& [run, name] : {std::pair{&RunLinux, "linux"}, std::pair{&RunWindows, "win"}}) {
    SCOPED_TRACE(name);
    ProcessResult result = run({"extract", "-o", name, "p.pkg"}, dir.Path());
    ASSERT_EQ(result.status, 0) << result.err;
    result = run({"sheet", "-o", std::string(name) + "/sheet.png", "p.pkg"}, dir.Path());
    ASSERT_EQ(result.status, 0) << result.err;
  }
  const auto onLinux = Contents(dir, "linux");
  EXPECT_EQ(onLinux.size(), 5u);
  EXPECT_TRUE(onLinux == Contents(dir, "win")) << "the Windows files differ";
}

TEST(SameInspectOutput, DiffGivesTheSameReportAndSheet) {
  TestFolder dir;
  dir.Write("old.pkg", BuildPackage({ImageEntry(1, 40, 30, 16, Pattern(40 * 30 * 2, 3)),
                                     RawEntry(kBinaryType, 2, {1, 2, 3})})
                           .bytes);
  dir.Write("new.pkg", BuildPackage({ImageEntry(1, 40, 30, 16, Pattern(40 * 30 * 2, 5)),
                                     RawEntry(kSoundType, 3, {4})})
                           .bytes);
  std::map<std::string, std::string> reports;
  for (const auto& [run, name] : {std::pair{&RunLinux, "linux"}, std::pair{&RunWindows, "win"}}) {
    SCOPED_TRACE(name);
    // An older sheet is replaced.
    const std::string sheet = std::string(name) + "/diff.png";
    dir.Write(sheet, std::string("an older sheet"));
    const ProcessResult result = run({"diff", "--sheet", sheet, "old.pkg", "new.pkg"}, dir.Path());
    EXPECT_EQ(result.status, 1) << result.err;
    reports[name] = result.out;
  }
  EXPECT_NE(reports["linux"], "");
  EXPECT_EQ(AsConsoleOutput(reports["linux"]), reports["win"]);
  const auto onLinux = Contents(dir, "linux");
  EXPECT_EQ(onLinux.size(), 1u);
  EXPECT_TRUE(onLinux == Contents(dir, "win")) << "the Windows sheet differs";
}

TEST(SameInspectOutput, VersionIsTheSame) {
  TestFolder dir;
  const ProcessResult onLinux = RunLinux({"--version"}, dir.Path());
  const ProcessResult windows = RunWindows({"--version"}, dir.Path());
  EXPECT_EQ(onLinux.status, 0);
  EXPECT_EQ(windows.status, 0) << windows.err;
  EXPECT_EQ(AsConsoleOutput(onLinux.out), windows.out);
}

}  // namespace
