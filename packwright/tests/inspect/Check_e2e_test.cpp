// packinspect check as a black box: every problem of a resource script, one
// line each in the builder's words, without building.
//
// Environment: PACKWRIGHT_CMD names packinspect; under wine PACKWRIGHT_WRAPPER
// and PACKWRIGHT_TEXT_MODE are set as wine-session.sh sets them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ImageFixtures.h"
#include "PackageBuild.h"
#include "ProcessRunner.h"
#include "TestFolder.h"

namespace {

using namespace std::string_literals;

// Copies by iterator range, so NUL bytes inside an image survive; going through a C string would
// cut the data at the first one.
std::string Bytes(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The arguments follow the word check unchanged, which lets the usage test below pass none, two
// scripts or an option. Scripts are named relative to the folder whose path goes along.
ProcessResult Check(const std::vector<std::string>& args, const TestFolder& folder) {
  std::vector<std::string> command{"check"};
  command.insert(command.end(), args.begin(), args.end());
  return RunProgram(command, folder.Path());
}

struct Case {
  const char* what;
  // A std::string rather than a char pointer because two scripts hold NUL bytes. Those literals
  // carry the s suffix, which keeps their full length.
  std::string script;
  // Standard output line by line; "*" ends a line of which only the start is
  // known (a system's error text).
  std::vector<std::string> out;
  // The default suits a script with problems; the clean and the empty script state 0 themselves.
  int status = 1;
};

// Each case gets a fresh folder with the same files, so the script alone decides what is wrong.
// ten.bin, red.png and red.bmp are good, cut.png is damaged, notes.txt is no image, dir is a
// folder and the gone names do not exist.
TEST(Check, ReportsEveryProblemOfTheScript) {
  // The words abc and 0x10 are both stored as 0, so the second also collides with the first and
  // three bad lines give four problems. 4294967296 is one past the largest 32-bit value and clamps
  // to 4294967295.
  const std::string notDecimal = " is not a decimal number; stored as ";
  const std::vector<Case> cases = {
      {"a clean script",
       "; boot\n\n1 BIN ten.bin\n2 png red.png remark\n3 BITMAP red.bmp\n",
       {"main.rc: ok, 3 entries"},
       0},
      {"an empty script", "", {"main.rc: ok, 0 entries"}, 0},
      {"every unknown type word, not only the first",
       "1 BOGUS ten.bin\n2 BIN2 ten.bin\n  ; 3 BIN ten.bin\n",
       {"main.rc:1: unknown type word \"BOGUS\"", "main.rc:2: unknown type word \"BIN2\"",
        "main.rc:3: unknown type word \"3\"; a ';' remark must start its line",
        "main.rc: 3 problems"}},
      {"every line without its three parts",
       "1 BIN\n2 BIN ten.bin\n3\n",
       {"main.rc:1: an entry line needs an identifier, a type word and a file name: 1 BIN",
        "main.rc:3: an entry line needs an identifier, a type word and a file name: 3",
        "main.rc: 2 problems"}},
      {"files missing, not regular or not images",
       "1 BIN gone.bin\n2 WAV dir\n3 PNG gone.png\n4 BITMAP notes.txt\n5 PNG dir\n",
       {"main.rc:1: gone.bin: left out: *", "main.rc:2: dir: left out: *",
        "main.rc:3: gone.png: stored as 0 x 0: *",
        "main.rc:4: notes.txt: stored as 0 x 0: not a PNG, BMP or JPEG file",
        "main.rc:5: dir: stored as 0 x 0: *", "main.rc: 5 problems"}},
      {"an image cut short",
       "1 BITMAP cut.png\n",
       {"main.rc:1: cut.png: stored as 0 x 0: a chunk runs past the end of the file",
        "main.rc: 1 problem"}},
      {"identifiers used twice",
       "7 BIN ten.bin\n8 BIN ten.bin\n7 WAV ten.bin\n007 BIN ten.bin\n",
       {"main.rc:3: identifier 7 is also that of line 1",
        "main.rc:4: identifier 7 is also that of line 1", "main.rc: 2 problems"}},
      {"identifiers that are no decimal numbers or out of range, stored clamped",
       "abc BIN ten.bin\n0x10 BIN ten.bin\n4294967296 BIN ten.bin\n",
       {"main.rc:1: identifier \"abc\"" + notDecimal + "0",
        "main.rc:2: identifier \"0x10\"" + notDecimal + "0",
        "main.rc:2: identifier 0 is also that of line 1",
        "main.rc:3: identifier \"4294967296\" is larger than 4294967295; stored as 4294967295",
        "main.rc: 4 problems"}},
      {"two scripts joined",
       "1 BIN ten.bin\n\xEF\xBB\xBF"
       "2 BIN ten.bin\n",
       {"main.rc:2: a byte order mark inside the script (two scripts joined?) is read as part of "
        "the line; the identifier is stored as 0",
        "main.rc: 1 problem"}},
      {"a NUL byte in a name",
       "1 BIN ten.bin\0.old\n"s,
       {"main.rc:1: a NUL byte inside the line cuts the file name there: read as \"ten.bin\"",
        "main.rc: 1 problem"}},
      {"lines that end in CR alone",
       "; raw files\r1 BIN gone.bin\r",
       {"main.rc:1: a carriage return inside the line; lines that end in CR alone are read as "
        "one line",
        "main.rc: 1 problem"}},
      {"UTF-8 names without the mark",
       "1 BIN ten.bin\n2 BIN \xE4\xB8\xAD.bin\n",
       {"main.rc:2: the script is UTF-8 without a byte order mark, so its names are read as code "
        "page 936; save it with the mark to keep them",
        "main.rc:2: *", "main.rc: 2 problems"}},
      {"a UTF-16 script",
       "\xFF\xFE"
       "1\0 \0B\0I\0N\0 \0a\0\n\0"s,
       {"main.rc: a UTF-16 script cannot be read; save it as UTF-8 or code page 936",
        "main.rc: 1 problem"}},
      {"a line too long for a script",
       "1 BIN ten.bin\n2 BIN ten.bin " + std::string(2 << 20, 'x') + "\n3 BIN gone.bin\n",
       {"main.rc:2: the line is longer than 1048576 bytes; nothing after it is read",
        "main.rc: 1 problem"}},
  };
  // Four pixels fill the 2 x 2 pictures in both formats.
  const std::vector<uint32_t> red(4, fixtures::kRed);
  const std::string png = Bytes(fixtures::PngRgb(2, 2, red));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder folder;
    folder.Write("main.rc", c.script);
    folder.Write("ten.bin", "0123456789");
    folder.Write("red.png", png);
    folder.Write("red.bmp", Bytes(fixtures::Bmp24(2, 2, red)));
    // A PNG ends in an IEND chunk of 12 bytes. Cutting 20 removes it and 8 bytes of the chunk
    // before, whose stated length then runs past the end of the file.
    folder.Write("cut.png", png.substr(0, png.size() - 20));
    folder.Write("notes.txt", "hello\n");
    // Writing a file below dir makes dir a folder, which the cases use as something that is not a
    // regular file.
    folder.Write("dir/inside.bin", "");
    const ProcessResult result = Check({"main.rc"}, folder);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(LinesMatch(result.out, c.out)) << result.out;
    // Problems are the result of a check and go to standard output, so standard error stays empty
    // even when the status is 1.
    EXPECT_EQ(result.err, "");
    // Checking must not build, so no package may appear beside the script.
    EXPECT_FALSE(folder.Exists("main.pkg"));
  }
}

TEST(Check, SaysWhyTheScriptCannotBeOpened) {
  TestFolder folder;
  // The file inside turns folder.rc into a folder, a path that exists but is no script.
  folder.Write("folder.rc/inside", "");
  // Windows has NUL and CON in every folder: they are devices, not scripts.
  for (const std::string script : {"missing.rc", "folder.rc", "NUL", "con.rc"}) {
    SCOPED_TRACE(script);
    const ProcessResult result = Check({script}, folder);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // Only the text up to the system's reason is compared, because that reason differs between
    // platforms.
    EXPECT_TRUE(LinesMatch(result.err, {"packinspect: " + script + ": cannot open the script: *"}))
        << result.err;
  }
}

// deps and check read a script whose entries need more memory than the
// process may have: each ends with one line saying so.
TEST(Check, DepsAndCheckEndAnAllocationFailureWithOneLine) {
#if defined(__SANITIZE_ADDRESS__)
  // GTEST_SKIP returns from the test, so nothing below runs in such a build.
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
  if (ProgramIsWrapped()) GTEST_SKIP() << "the limit is set by a POSIX shell";
  TestFolder folder;
  std::string script;
  // Each name has 1048576 - 16 = 1048560 characters, which leaves room for the number and " BIN "
  // below the line limit. The script is therefore valid but close to 48 MiB, and its identifiers 0
  // to 47 are all different.
  for (int i = 0; i < 48; ++i) {
    script += std::to_string(i) + " BIN " + std::string((1 << 20) - 16, 'n') + "\n";
  }
  folder.Write("ui.rc", script);
  const std::string memory = "packinspect: out of memory ";
  // The first pair spells out its type so that the list's element type can be deduced; the second
  // takes it from there.
  for (const auto& [command, err] :
       {std::pair<std::string, std::string>{"deps", memory + "reading the script 'ui.rc'\n"},
        {"check", memory + "checking the script 'ui.rc'\n"}}) {
    SCOPED_TRACE(command);
    const ProcessResult result =
        RunProgramUnderMemoryLimit({command, "ui.rc"}, folder.Path(), 64 * 1024);
    // Status 1 together with the exact message shows an orderly end; an uncaught std::bad_alloc
    // would terminate the process instead.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, err);
  }
}

TEST(Check, WrongUsageExitsWithTwo) {
  TestFolder folder;
  // An empty script is valid on its own, so a status of 2 can only come from the arguments.
  folder.Write("ui.rc", "");
  // No script, more than one script, and an option that check does not take.
  const std::vector<std::string> cases[] = {{}, {"ui.rc", "other.rc"}, {"--json", "ui.rc"}};
  for (const auto& args : cases) {
    const ProcessResult result = Check(args, folder);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err, "");
  }
}

}  // namespace
