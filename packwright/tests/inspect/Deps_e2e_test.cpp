// packinspect deps as a black box: the files a script names, found as the
// builder finds them, listed or written as a depfile.
//
// Environment: PACKWRIGHT_CMD names packinspect; under wine PACKWRIGHT_WRAPPER
// and PACKWRIGHT_TEXT_MODE are set as wine-session.sh sets them, and every
// name is given relative to the folder the program runs in.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessRunner.h"
#include "TestFolder.h"

namespace {

namespace fs = std::filesystem;

std::string Replaced(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

// The full name packinspect gives `name` (written with backslashes, as in a
// script) when run in `folder`: a Linux path, or under wine the folder's
// place on drive Z: with backslashes throughout.
std::string Full(const fs::path& folder, const std::string& name) {
  if (ProgramIsWrapped()) return "Z:" + Replaced(folder.string(), '/', '\\') + "\\" + name;
  return folder.string() + "/" + Replaced(name, '\\', '/');
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

ProcessResult Deps(const std::vector<std::string>& args, const fs::path& folder) {
  std::vector<std::string> command{"deps"};
  command.insert(command.end(), args.begin(), args.end());
  return RunProgram(command, folder);
}

TEST(Deps, ListsEachFileTheScriptNamesOnceInScriptOrder) {
  TestFolder folder;
  folder.Write("res/font.bin", "0123456789");
  folder.Write("res/arrow.png", "not decoded");
  folder.Write("ui.rc",
               "; comment lines and empty ones name nothing\r\n"
               "\r\n"
               "1   BIN   res\\font.bin   a remark\r\n"
               "2 png res\\arrow.png\r\n"
               "  3 BIN res\\font.bin\r\n"
               "4 WAV missing.wav\r\n"
               "5 BOGUS after\\unknown.bin");
  const ProcessResult result = Deps({"ui.rc"}, folder.Path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // A file that does not exist is listed too: its appearing changes the
  // package. So is one after a type word the builder stops at.
  EXPECT_EQ(result.out, AsConsoleOutput(Lines({
                            Full(folder.Path(), "res\\font.bin"),
                            Full(folder.Path(), "res\\arrow.png"),
                            Full(folder.Path(), "missing.wav"),
                            Full(folder.Path(), "after\\unknown.bin"),
                        })));
}

TEST(Deps, FindsNamesFromTheFolderItRunsInNotTheScripts) {
  TestFolder folder;
  folder.Write("scripts/ui.rc", "1 BIN data\\a.bin\n");
  const ProcessResult result = Deps({"scripts/ui.rc"}, folder.Path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, AsConsoleOutput(Lines({Full(folder.Path(), "data\\a.bin")})));
}

TEST(Deps, EmptyScriptListsNothing) {
  TestFolder folder;
  folder.Write("empty.rc", "");
  const ProcessResult result = Deps({"empty.rc"}, folder.Path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
}

// A script named in code page 936 names the file the builder opens: on Linux
// the same name in UTF-8.
TEST(Deps, CodePage936NamesAreTheBuildersUtf8Names) {
  if (ProgramIsWrapped()) GTEST_SKIP() << "names outside ASCII are tested natively only";
  TestFolder folder;
  const fs::path file = folder.Write("\xE5\x9B\xBE/\xE4\xB8\xAD.bin", "x");  // 图/中.bin
  folder.Write("ui.rc", "1 BIN \xCD\xBC\\\xD6\xD0.bin\n");                   // the same in GBK
  const ProcessResult result = Deps({"ui.rc"}, folder.Path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, file.string() + "\n");
}

TEST(Deps, ScriptsTheBuilderRefusesListNothing) {
  TestFolder folder;
  folder.Write("short.rc", "1 BIN a.bin\n2 BIN\n3 BIN c.bin\n");
  folder.Write("folder.rc/inside", "");
  struct Case {
    const char* script;
    const char* err;  // how standard error begins
  } const cases[] = {
      {"missing.rc", "packinspect: cannot open the script 'missing.rc': "},
      {"folder.rc", "packinspect: cannot open the script 'folder.rc': "},
      // The reader's own words, after the script and line.
      {"short.rc", "packinspect: short.rc:2: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const ProcessResult result =
        Deps({c.script, "--depfile", "out.d", "--target", "p"}, folder.Path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind(AsConsoleOutput(c.err), 0), 0u) << result.err;
    EXPECT_FALSE(folder.Exists("out.d"));
  }
}

// A depfile over the script or a file it names would lose it, or put the
// depfile into the package; a script too long to be one says so.
TEST(Deps, RefusesToWriteOverItsInputs) {
  struct Case {
    const char* what;
    std::string depfile;
    std::string err;
  };
  const std::string never = "; nothing is written\n";
  const std::vector<Case> cases = {
      {"the script", "ui.rc", "packinspect: ui.rc: the depfile ui.rc would overwrite the script"},
      {"the script by another path", "sub/../ui.rc",
       "packinspect: ui.rc: the depfile sub/../ui.rc would overwrite the script"},
      {"a raw file", "a.bin", "packinspect: ui.rc:1: a.bin: the depfile a.bin would overwrite it"},
      {"an image named with a backslash", "sub/b.png",
       "packinspect: ui.rc:2: sub\\b.png: the depfile sub/b.png would overwrite it"},
      {"a file that is not there yet", "later.bin",
       "packinspect: ui.rc:3: later.bin: the depfile later.bin would overwrite it"},
      {"a file that is not there yet, by another path", "sub/../later.bin",
       "packinspect: ui.rc:3: later.bin: the depfile sub/../later.bin would overwrite it"},
      {"a file that is not there yet, through the current folder", "./later.bin",
       "packinspect: ui.rc:3: later.bin: the depfile ./later.bin would overwrite it"},
      {"a hard link to a raw file", "link.d",
       "packinspect: ui.rc:1: a.bin: the depfile link.d would overwrite it"},
  };
  const std::string script = "1 BIN a.bin\n2 PNG sub\\b.png\n3 WAV later.bin\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder folder;
    folder.Write("ui.rc", script);
    folder.Write("a.bin", "a");
    folder.Write("sub/b.png", "b");
    fs::create_hard_link(folder.Path() / "a.bin", folder.Path() / "link.d");
    const ProcessResult result =
        Deps({"ui.rc", "--depfile", c.depfile, "--target", "ui.pkg"}, folder.Path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, AsConsoleOutput(c.err + never));
    EXPECT_EQ(folder.Read("ui.rc"), script);
    EXPECT_EQ(folder.Read("a.bin"), "a");
    EXPECT_EQ(folder.Read("sub/b.png"), "b");
    EXPECT_FALSE(folder.Exists("later.bin"));
  }
}

TEST(Deps, EndsALineTooLongWithOneLine) {
  TestFolder folder;
  folder.Write("ui.rc", "1 BIN a.bin " + std::string(10 << 20, 'x') + "\n");
  const ProcessResult result = Deps({"ui.rc"}, folder.Path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, AsConsoleOutput("packinspect: ui.rc:1: the line is longer than 1048576 "
                                        "bytes; nothing after it is read\n"));
}

TEST(Deps, WrongUsageExitsWithTwo) {
  TestFolder folder;
  folder.Write("ui.rc", "");
  const std::vector<std::string> cases[] = {
      {},
      {"ui.rc", "other.rc"},
      {"ui.rc", "--depfile", "out.d"},
      {"ui.rc", "--target", "p"},
      {"ui.rc", "--depfile"},
      {"ui.rc", "--json"},
  };
  for (const auto& args : cases) {
    const ProcessResult result = Deps(args, folder.Path());
    EXPECT_EQ(result.status, 2) << (args.empty() ? "" : args.back());
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(folder.Exists("out.d"));
  }
}

// Spaces, '$' and '#' escaped as make and ninja read them; the script comes
// first, every name full.
TEST(Deps, WritesAMakeStyleDepfileForTheTarget) {
  TestFolder folder;
  const fs::path work = folder.Path() / "work dir";
  folder.Write("work dir/ui.rc", "1 BIN cost$1.bin\n2 PNG res\\#2.png\n3 BIN cost$1.bin\n");
  const ProcessResult result =
      Deps({"ui.rc", "--depfile", "ui.d", "--target", "out dir/ui.pkg"}, work);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  // The test folder's own name holds nothing to escape.
  std::string top = Full(folder.Path(), "x");
  top.pop_back();
  const std::string separator = top.substr(top.size() - 1);
  const std::string dir = top + "work\\ dir" + separator;
  EXPECT_EQ(folder.Read("work dir/ui.d"),
            "out\\ dir/ui.pkg: \\\n"
            "  " +
                dir +
                "ui.rc \\\n"
                "  " +
                dir +
                "cost$$1.bin \\\n"
                "  " +
                dir + "res" + separator + "\\#2.png\n");
}

// The depfile is replaced whole: nothing is left beside it, and a failed run
// leaves the old one as it was.
TEST(Deps, ReplacesTheDepfileWholeOrNotAtAll) {
  TestFolder folder;
  folder.Write("ui.rc", "1 BIN a.bin\n");
  folder.Write("ui.d", "old\n");
  ProcessResult result = Deps({"ui.rc", "--depfile", "ui.d", "--target", "ui.pkg"}, folder.Path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(folder.Read("ui.d"), "ui.pkg: \\\n  " + Full(folder.Path(), "ui.rc") + " \\\n  " +
                                     Full(folder.Path(), "a.bin") + "\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.Path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ui.d", "ui.rc"}));

  folder.Write("ui.d", "old\n");
  folder.Write("broken.rc", "1 BIN\n");
  result = Deps({"broken.rc", "--depfile", "ui.d", "--target", "ui.pkg"}, folder.Path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(folder.Read("ui.d"), "old\n");

  result = Deps({"ui.rc", "--depfile", "no-such-folder/ui.d", "--target", "ui.pkg"}, folder.Path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.rfind("packinspect: cannot write the depfile 'no-such-folder/ui.d': ", 0),
            0u)
      << result.err;
}

}  // namespace
