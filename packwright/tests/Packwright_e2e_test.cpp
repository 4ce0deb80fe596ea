// Runs the built Packwright in a temporary folder and compares the package
// bytes, the console output and the exit status with what is written here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PackageBuild.h"
#include "ProcessRunner.h"
#include "TestFolder.h"

namespace {

using namespace std::string_literals;

// Ten bytes need two bytes of padding to reach a multiple of 4, three need one and eight need
// none.
const std::string kTen = "0123456789";
const std::string kThree = "abc";
const std::string kEight = "ABCDEFGH";

const std::string kUsageLine = "Usage: Packwright  [rc filename] [output filename]\r\n";
const std::string kUnknownTypeLine = "unknown image type, please checke rc file\r\n";
// The width and height lines of an entry whose file is no image.
const std::string kNotAnImage = "    Width:0\n    Height:0\n";

TEST(PackwrightTest, PacksRawEntries) {
  // The second case spells out the first entry's 40 header bytes where other entries use Bin and
  // Wav. Its data starts at 36 + 40 = 76 (0x4C) and is 10 bytes long (0x0A), and its next offset
  // is 86 (0x56), the end before padding: a reader must round it up to 88, where entry 2 starts.
  // The last entry has next offset 0 and no padding. An empty file still takes a header, so entry
  // 8 starts at 76. Identifier -1 is stored as 4294967295.
  const std::vector<Build> builds = {
      {"an empty script gives the package header alone", "", {}, kPackageHeader, "", 0},
      {"a 10-byte entry is padded to the next multiple of 4",
       "1 BIN ten.bin\n2 WAV three.wav\n",
       {{"ten.bin", kTen}, {"three.wav", kThree}},
       kPackageHeader + "\x28\0\0\0\x02\0\0\0"s + std::string(16, '\0') +
           "\x01\0\0\0\x4C\0\0\0\x0A\0\0\0\x56\0\0\0"s + kTen + "\0\0"s + Wav(2, 128, 3, 0) +
           kThree,
       OffsetLine(36) + "1   BIN  ten.bin\n" + kNotAnImage + OffsetLine(88) +
           "2   WAV  three.wav\n" + kNotAnImage,
       0},
      {"sizes that are multiples of 4 need no padding; type words in any case",
       "; two copies\r\n5 bin eight.bin\r\n6 Bin eight.bin\r\n",
       {{"eight.bin", kEight}},
       kPackageHeader + Bin(5, 76, 8, 84) + kEight + Bin(6, 124, 8, 0) + kEight,
       OffsetLine(36) + "5   BIN  eight.bin\n" + kNotAnImage + OffsetLine(84) +
           "6   BIN  eight.bin\n" + kNotAnImage,
       0},
      {"an empty file, a name with a backslash between folders",
       "7 BIN empty.bin\n8 wav sub\\three.wav remark\n",
       {{"empty.bin", ""}, {"sub/three.wav", kThree}},
       kPackageHeader + Bin(7, 76, 0, 76) + Wav(8, 116, 3, 0) + kThree,
       OffsetLine(36) + "7   BIN  empty.bin\n" + kNotAnImage + OffsetLine(76) +
           "8   WAV  sub\\three.wav\n" + kNotAnImage,
       0},
      {"identifiers are written as read, duplicates included",
       "-1 BIN three.bin\n4294967295 BIN three.bin\n",
       {{"three.bin", kThree}},
       kPackageHeader + Bin(4294967295u, 76, 3, 79) + kThree + "\0"s + Bin(4294967295u, 120, 3, 0) +
           kThree,
       OffsetLine(36) + "4294967295   BIN  three.bin\n" + kNotAnImage + OffsetLine(80) +
           "4294967295   BIN  three.bin\n" + kNotAnImage,
       0},
  };
  for (const Build& build : builds) ExpectBuild(build);
}

TEST(PackwrightTest, SkipsRawFilesThatCannotBeOpened) {
  // A file that cannot be opened takes neither room nor a place in the chain. With the middle one
  // missing, ten.bin has next offset 86 and three.bin starts at 88. With both later files missing,
  // ten.bin has next offset 0: an entry is the last when nothing after it could be packed, not
  // when the script ends.
  const std::vector<Build> builds = {
      {"every file missing, or a folder",
       "1 BIN a.bin\n2 WAV b.wav\n3 BIN dir\n",
       {{"dir/inside.bin", kThree}},
       kPackageHeader,
       "Open a.binFailed\nOpen b.wavFailed\nOpen dirFailed\n",
       0,
       {"main.rc:1: a.bin: left out: *", "main.rc:2: b.wav: left out: *",
        "main.rc:3: dir: left out: *"}},
      {"the entry after a missing one takes its place",
       "1 BIN ten.bin\n2 BIN gone.bin\n3 BIN three.bin\n",
       {{"ten.bin", kTen}, {"three.bin", kThree}},
       kPackageHeader + Bin(1, 76, 10, 86) + kTen + "\0\0"s + Bin(3, 128, 3, 0) + kThree,
       OffsetLine(36) + "1   BIN  ten.bin\n" + kNotAnImage + "Open gone.binFailed\n" +
           OffsetLine(88) + "3   BIN  three.bin\n" + kNotAnImage,
       0,
       {"main.rc:2: gone.bin: left out: *"}},
      {"missing files at the end still end the chain",
       "1 BIN ten.bin\n2 BIN gone.bin\n3 WAV gone.wav\n",
       {{"ten.bin", kTen}},
       kPackageHeader + Bin(1, 76, 10, 0) + kTen,
       OffsetLine(36) + "1   BIN  ten.bin\n" + kNotAnImage + "Open gone.binFailed\n" +
           "Open gone.wavFailed\n",
       0,
       {"main.rc:2: gone.bin: left out: *", "main.rc:3: gone.wav: left out: *"}},
  };
  for (const Build& build : builds) ExpectBuild(build);
}

TEST(PackwrightTest, StopsAtAnUnknownTypeWord) {
  // Here the chain is not closed: ten.bin keeps next offset 86 though nothing follows, and the
  // package stops at that byte without padding, whereas missing files turn the offset into 0. The
  // offending word goes to standard error, the general message to standard output. BINARY shows
  // that merely beginning with BIN is not enough.
  const std::vector<Build> builds = {
      {"the entries before it stay, the last with its next offset",
       "1 BIN ten.bin\n2 BIN2 three.bin\n3 BIN three.bin\n",
       {{"ten.bin", kTen}, {"three.bin", kThree}},
       kPackageHeader + Bin(1, 76, 10, 86) + kTen,
       OffsetLine(36) + "1   BIN  ten.bin\n" + kNotAnImage + kUnknownTypeLine,
       kFailureStatus,
       {"main.rc:2: unknown type word \"BIN2\""}},
      {"a word must match whole",
       "1 BINARY ten.bin\n",
       {{"ten.bin", kTen}},
       kPackageHeader,
       kUnknownTypeLine,
       kFailureStatus,
       {"main.rc:1: unknown type word \"BINARY\""}},
  };
  for (const Build& build : builds) ExpectBuild(build);
}

TEST(PackwrightTest, PrintsUsageForAnyOtherArgumentCount) {
  const std::vector<std::vector<std::string>> commandLines = {
      {}, {"main.rc"}, {"main.rc", "out.pkg", "extra"}};
  for (const auto& arguments : commandLines) {
    // The folder would build with two arguments, so their count alone decides. Usage is no
    // failure: it goes to standard output with status 0, and an existing package stays as it was.
    TestFolder folder;
    folder.Write("main.rc", "1 BIN ten.bin\n");
    folder.Write("ten.bin", kTen);
    folder.Write("out.pkg", "kept");
    const ProcessResult result = RunProgram(arguments, folder.Path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, AsConsoleOutput(kUsageLine));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(folder.Read("out.pkg"), "kept");
  }
}

// The open-failure message names a line of the reader's source; the unit
// tests check which one.
std::string RaiseSiteOf(const std::string& err) {
  const std::string prefix = ".\\Src\\RCFile.cpp : ";
  if (err.rfind(prefix, 0) != 0) return "";
  // The number ends at the first character that is no digit. No digits, or nothing after them,
  // gives an empty string. A first line ending in 42 comes back up to the 42 with a plain line
  // feed, which the caller turns into console form.
  const size_t end = err.find_first_not_of("0123456789", prefix.size());
  if (end == prefix.size() || end == std::string::npos) return "";
  return err.substr(0, end) + "\n";
}

TEST(PackwrightTest, LeavesThePackageAloneWhenTheScriptCannotBeOpened) {
  struct Case {
    std::string script;
    bool packageExists;
  };
  // A folder exists under its name but is no script, and has to fail like a missing file. The case
  // without a package checks that the failed run does not create one.
  const std::vector<Case> cases = {{"missing.rc", true}, {"missing.rc", false}, {"folder", true}};
  for (const Case& c : cases) {
    TestFolder folder;
    folder.Write("folder/main.rc", "1 BIN a.bin\n");
    if (c.packageExists) folder.Write("out.pkg", "kept");
    const ProcessResult result = RunProgram({c.script, "out.pkg"}, folder.Path());
    EXPECT_EQ(result.status, kFailureStatus);
    EXPECT_EQ(result.out, "");
    const std::string location = RaiseSiteOf(result.err);
    EXPECT_NE(location, "") << result.err;
    // The exception's message, then the system's reason.
    EXPECT_EQ(result.err.rfind(AsConsoleOutput(location + c.script + " open fail.\n"), 0), 0u)
        << result.err;
    // The patterns are lines without their ends, so the line feed added by RaiseSiteOf is cut off.
    // If it returned an empty string, size() - 1 wraps to the largest value and substr still gives
    // an empty string, so the comparison can go on.
    EXPECT_TRUE(
        LinesMatch(result.err, {location.substr(0, location.size() - 1), c.script + " open fail.",
                                c.script + ": cannot open the script: *"}))
        << result.err;
    EXPECT_EQ(folder.Exists("out.pkg"), c.packageExists);
    if (c.packageExists) {
      EXPECT_EQ(folder.Read("out.pkg"), "kept");
    }
  }
}

TEST(PackwrightTest, RefusesALineWithoutItsThreeTokens) {
  TestFolder folder;
  folder.Write("main.rc", "1 BIN ten.bin\n\n2 BIN\n3 BIN ten.bin\n");
  folder.Write("ten.bin", kTen);
  folder.Write("out.pkg", "kept");
  const ProcessResult result = RunProgram({"main.rc", "out.pkg"}, folder.Path());
  EXPECT_EQ(result.status, kFailureStatus);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            AsConsoleOutput("main.rc:3: an entry line needs an identifier, a type word and a file "
                            "name: 2 BIN\n"));
  EXPECT_EQ(folder.Read("out.pkg"), "kept");
}

TEST(PackwrightTest, SaysErrorWhenThePackageCannotBeCreated) {
  TestFolder folder;
  folder.Write("main.rc", "1 BIN ten.bin\n");
  folder.Write("ten.bin", kTen);
  const ProcessResult result = RunProgram({"main.rc", "no-such-folder/out.pkg"}, folder.Path());
  EXPECT_EQ(result.status, kFailureStatus);
  EXPECT_EQ(result.out, AsConsoleOutput("error\n"));
  const std::string reason = "cannot create the package no-such-folder/out.pkg: ";
  EXPECT_EQ(result.err.rfind(reason, 0), 0u) << result.err;
  // The 2 allows for a line end of CR LF, so some text has to follow the colon.
  EXPECT_GT(result.err.size(), reason.size() + 2) << "no system error text";
}

TEST(PackwrightTest, FailsWhenThePackageCannotBeWritten) {
  if (ProgramIsWrapped() || !std::filesystem::exists("/dev/full")) {
    GTEST_SKIP() << "needs /dev/full as a native path";
  }
  TestFolder folder;
  folder.Write("main.rc", "1 BIN ten.bin\n");
  folder.Write("ten.bin", kTen);
  // /dev/full can be opened for writing, but writes to it fail for want of space. Standard output
  // stays empty, so the failure comes before the first entry is reported.
  const ProcessResult result = RunProgram({"main.rc", "/dev/full"}, folder.Path());
  EXPECT_EQ(result.status, kFailureStatus);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("cannot write the package /dev/full: ", 0), 0u) << result.err;
}

// A write that fails in the middle of the package names the entry it was
// writing, as the other lines about an entry do.
TEST(PackwrightTest, NamesTheEntryWhoseWriteFailed) {
  if (ProgramIsWrapped()) GTEST_SKIP() << "limits the file size through the shell";
  TestFolder folder;
  folder.Write("main.rc", "1 BIN ten.bin\n2 WAV big.wav\n");
  folder.Write("ten.bin", kTen);
  // Entry 1 ends at 86 and entry 2 has its data at 128, so the 512-byte limit falls inside
  // big.wav, when its offset line is printed but not its other lines.
  folder.Write("big.wav", std::string(2000, 'w'));
  // The shell's limit is in blocks of 512 bytes; writes past it fail.
  const std::vector<std::string> command = ProgramCommand({"main.rc", "out.pkg"});
  // Past the limit the system sends XFSZ, which would kill the program; an ignored signal stays
  // ignored across exec, so the write returns an error instead. The final sh fills $0, and the
  // command appended next becomes "$@".
  std::vector<std::string> limited = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$@\"",
                                      "sh"};
  limited.insert(limited.end(), command.begin(), command.end());
  const ProcessResult result = RunProcess(limited, folder.Path());
  EXPECT_EQ(result.status, kFailureStatus);
  EXPECT_EQ(result.out, OffsetLine(36) + "1   BIN  ten.bin\n" + kNotAnImage + OffsetLine(88));
  EXPECT_TRUE(LinesMatch(result.err, {"main.rc:2: big.wav: cannot write the package out.pkg: *"}))
      << result.err;
}

TEST(PackwrightTest, StopsBeforeA32BitFieldWouldWrap) {
  constexpr uint64_t k2GiB = uint64_t{1} << 31;
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  struct Case {
    const char* what;
    std::string script;
    uint64_t bigSize;
    std::string package;
    std::string out;
    std::string err;
  };
  const std::string tooLarge = " bytes; a resource file must be smaller than 4 GiB\n";
  const std::string reaches = "big.bin: would make the package reach 2 GiB\n";
  // The limits hold at equality: 36 + 40 + (2 GiB - 76) is exactly 2 GiB and is refused. After
  // ten.bin the second entry's data would start at 128, hence 2 GiB - 128. With 4 GiB + 10 the low
  // 32 bits are 10, so a size cut to 32 bits would pass as a tiny file. Nothing of a refused entry
  // is written, while ten.bin before it stays with next offset 86.
  const std::vector<Case> cases = {
      {"a file of 4 GiB", "1 BIN big.bin\n", k4GiB, kPackageHeader, "",
       "main.rc:1: big.bin: 4294967296" + tooLarge},
      {"a file just over 4 GiB, whose low 32 bits are small", "1 BIN big.bin\n", k4GiB + 10,
       kPackageHeader, "", "main.rc:1: big.bin: 4294967306" + tooLarge},
      {"an entry ending at 2 GiB", "1 WAV big.bin\n", k2GiB - 76, kPackageHeader, "",
       "main.rc:1: " + reaches},
      {"an entry ending at 2 GiB after another", "1 BIN ten.bin\n2 BIN big.bin\n", k2GiB - 128,
       kPackageHeader + Bin(1, 76, 10, 86) + kTen,
       OffsetLine(36) + "1   BIN  ten.bin\n" + kNotAnImage, "main.rc:2: " + reaches},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder folder;
    folder.Write("main.rc", c.script);
    folder.Write("ten.bin", kTen);
    folder.Write("big.bin", "");
    // The file has to exist before it can be resized, hence the empty write above. Growing it this
    // way writes no data.
    std::filesystem::resize_file(folder.Path() / "big.bin", c.bigSize);  // sparse
    const ProcessResult result = RunProgram({"main.rc", "out.pkg"}, folder.Path());
    EXPECT_EQ(result.status, kFailureStatus);
    EXPECT_EQ(result.out, AsConsoleOutput(c.out));
    EXPECT_EQ(result.err, AsConsoleOutput(c.err));
    EXPECT_EQ(folder.Read("out.pkg"), c.package);
  }
}

TEST(PackwrightTest, OpensCodePage936NamesByTheirNativeForm) {
  if (ProgramIsWrapped()) GTEST_SKIP() << "names outside ASCII are tested natively only";
  TestFolder folder;
  // The script holds code page 936 bytes, while the file on disk and the expected messages have
  // the UTF-8 form. The second file is not created, so its name shows that the failure lines are
  // converted too.
  folder.Write("main.rc", "1 BIN \xd6\xd0.bin\n2 WAV \xce\xc4.wav\n");
  folder.Write("\xe4\xb8\xad.bin", kThree);  // UTF-8 of the first name
  const ProcessResult result = RunProgram({"main.rc", "out.pkg"}, folder.Path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, OffsetLine(36) + "1   BIN  \xe4\xb8\xad.bin\n" + kNotAnImage +
                            "Open \xe6\x96\x87.wavFailed\n");
  EXPECT_EQ(result.err, "main.rc:2: \xe6\x96\x87.wav: left out: No such file or directory\n");
  EXPECT_EQ(folder.Read("out.pkg"), kPackageHeader + Bin(1, 76, 3, 0) + kThree);
}

}  // namespace
