// The Win32 file and text layers, driven one step at a time through
// layers_walk.exe under wine: what each step reports, and the files it leaves.
//
// Environment: PACKWRIGHT_LAYERS_WALK (the walker) and PACKWRIGHT_WRAPPER
// (what starts it), as wine-session.sh and CTest set them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessRunner.h"
#include "TestFolder.h"

namespace {

// The walker's lines as the Windows runtime writes them on a pipe.
std::string Lines(const std::vector<std::string>& lines) {
  // Each line gets its own CR LF, the last one included, and an empty list gives an empty string.
  // The test compares the whole output with this text, so a missing, extra or reordered line fails
  // the step.
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A file put in the step's folder before the walker starts. Empty bytes still make an entry, which
// is how the empty resource differs from the missing one, whose list has no entries.
struct FileBefore {
  std::string name;
  std::string bytes;
};

struct Step {
  const char* name;
  // The first argument picks the walk and a second, where there is one, names the file or folder
  // it works on; the text and imaging walks take no name.
  std::vector<std::string> arguments;
  std::vector<FileBefore> before;
  std::vector<std::string> report;
  // The file the step leaves, when it writes one.
  std::string afterName = {};
  // Compared only when afterName is set. Both defaults let a row in the table stop after its
  // report.
  std::string afterBytes = {};
};

std::vector<Step> Steps() {
  // The package bytes are given with their length, 3 for "abc", 5 zeros and 2 for "XY", because a
  // string built from the literal alone would end at the first zero. The file left over in the
  // first step is longer than those 10 bytes, so a create that failed to truncate would show up in
  // the comparison. In the resource step, bytes 35 to 39 are the digits 5 to 9, the second half of
  // the ten-byte file. In the last step the character count falls due to pairing: C4 alone reads
  // as 00C4, while C4 E3 together make 4F60.
  return {
      {"the package is created or truncated, and a seek past the end leaves zeros",
       {"package", "out.pkg"},
       {{"out.pkg", "left over from an earlier run"}},
       {"create ok", "write ok", "seek ok", "write ok", "write nothing ok", "close ok"},
       "out.pkg",
       std::string("abc\0\0\0\0\0XY", 10)},
      {"a new package is created",
       {"package", "new.pkg"},
       {},
       {"create ok", "write ok", "seek ok", "write ok", "write nothing ok", "close ok"},
       "new.pkg",
       std::string("abc\0\0\0\0\0XY", 10)},
      {"files are shared for reading and writing, and never locked",
       {"sharing", "shared.pkg"},
       {},
       {"package beside a reader and writer ok", "resource beside a reader and writer ok",
        "package beside an exclusive handle refused", "resource beside an exclusive handle refused",
        "script beside an exclusive handle refused", "package ok",
        "another writer beside the package ok"}},
      {"a resource is read whole, and not past its end",
       {"resource", "font.bin"},
       {{"font.bin", "0123456789"}},
       {"open ok", "size ok", "size 10", "read ok", "bytes 30 31 32 33 34 35 36 37 38 39",
        "read past the end refused", "past the end: the file ended early", "read at an offset ok",
        "bytes at an offset 35 36 37 38 39", "read at the end refused",
        "at the end: the file ended early", "script ok", "script ends with 0",
        "script bytes 30 31 32 33 34 35 36 37 38 39"}},
      {"an empty resource",
       {"resource", "empty.bin"},
       {{"empty.bin", ""}},
       {"open ok", "size ok", "size 0", "read ok", "bytes", "read past the end refused",
        "past the end: the file ended early", "read at an offset ok", "bytes at an offset",
        "read at the end refused", "at the end: the file ended early", "script ok",
        "script ends with 0", "script bytes"}},
      {"a missing resource", {"resource", "missing.bin"}, {}, {"open refused", "script refused"}},
      {"a file written under its name is whole, one never committed is gone",
       {"output", "out.bin"},
       {{"out.bin", "old"}},
       {"create ok", "write ok", "commit ok", "create another ok", "write ok",
        "the uncommitted file is gone ok"},
       "out.bin",
       "new"},
      {"a folder is refused by every open",
       {"folder", "res"},
       {{"res/inside.bin", "x"}},
       {"resource refused", "script refused", "package refused", "wide read refused"}},
      {"image files by their wide name",
       {"wide", "logo.bmp"},
       {{"logo.bmp", "BM not really"}},
       {"read ok", "13 bytes read", "larger than allowed refused", "0 bytes read",
        "missing refused", "null device refused", "null device: not a regular file"}},
      {"code page 936 both ways",
       {"text"},
       {},
       {"decode 4F60 597D 0020 0061", "decode euro 20AC", "decode stops at zero 0061 0062",
        "decode invalid 0061 003F 0062", "encode C4 E3 BA C3 20 61",
        "encode unmappable 61 3F 3F 62", "encode stops at zero 61 62", "native BA C3 2E 62 6D 70",
        "empty"}},
      {"the imaging start-up makes the C runtime read code page 936",
       {"imaging"},
       {},
       {"before 1 00C4", "after 2 4F60"}},
  };
}

TEST(Win32Layers, EachStepReportsAndLeavesWhatItShould) {
  const std::string walker = EnvironmentValue("PACKWRIGHT_LAYERS_WALK");
  ASSERT_FALSE(walker.empty()) << "PACKWRIGHT_LAYERS_WALK is not set";
  const std::string wrapper = EnvironmentValue("PACKWRIGHT_WRAPPER");
  ASSERT_FALSE(wrapper.empty()) << "PACKWRIGHT_WRAPPER is not set; run through wine-session.sh";

  for (const Step& step : Steps()) {
    // Adds the step's name to any failure below, since all steps share one test body.
    SCOPED_TRACE(step.name);
    // A new folder for each pass keeps one step's files out of the next.
    TestFolder folder;
    for (const FileBefore& file : step.before) folder.Write(file.name, file.bytes);
    // The wrapper is the program that runs, and the walker is its first argument, followed by the
    // step's own.
    std::vector<std::string> command = {wrapper, walker};
    command.insert(command.end(), step.arguments.begin(), step.arguments.end());
    const ProcessResult result = RunProcess(command, folder.Path());
    // The expectations on status and output don't stop the test, so a failing step shows its error
    // text and its report together.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, Lines(step.report));
    if (!step.afterName.empty()) {
      // An assertion, so a file that isn't there is never read; it also ends the whole test, and
      // the steps after it don't run.
      ASSERT_TRUE(folder.Exists(step.afterName));
      EXPECT_EQ(folder.Read(step.afterName), step.afterBytes);
    }
  }
}

}  // namespace
