// What packinspect writes when its outputs are hostile or fail: standard
// output full or gone, links planted where files go, files that cannot be
// opened or put in place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "InspectTest.h"
#include "PackageBytes.h"
#include "ProcessRunner.h"
#include "TestFolder.h"

namespace inspect {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// The payload of the binary entry, so an extracted 1.bin must equal it byte for byte.
const Bytes kBinary = {1, 2, 3, 4, 5};
// 2 x 1 RGB565: red, blue.
const Bytes kRgb565 = {0x00, 0xF8, 0x1F, 0x00};

// gtest builds a new fixture for each test, so each one starts with its own folder and may damage
// it freely. The package holds ResourceId 1, which extracts to 1.bin, and ResourceId 2, which
// extracts to 2.png.
class InspectOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write(
        "p.pkg",
        BuildPackage({RawEntry(kBinaryType, 1, kBinary), ImageEntry(2, 2, 1, 16, kRgb565)}).bytes);
    // Serves as a link target whose text must survive, and as a plain file where a path wants a
    // folder.
    dir_.Write("victim", std::string("keep me"));
  }
  ProcessResult Inspect(const std::vector<std::string>& args) {
    // The tool runs with the test folder as its working directory, so the relative names in the
    // arguments resolve there and come back unchanged in the messages.
    return test::RunPackinspect(args, dir_.Path());
  }
  // Everything in the folder, hidden files too, and the subfolders' contents.
  std::set<std::string> Files(const fs::path& sub = ".") const {
    std::set<std::string> names;
    // Names are relative to the folder listed, and the set makes the order of iteration
    // irrelevant.
    for (const auto& item : fs::recursive_directory_iterator(dir_.Path() / sub)) {
      names.insert(fs::relative(item.path(), dir_.Path() / sub).string());
    }
    return names;
  }

  TestFolder dir_;
};

TEST_F(InspectOutputs, StandardOutputThatCannotBeWrittenFailsEveryCommand) {
  const std::vector<std::vector<std::string>> commands = {
      {"--help"},
      {"--version"},
      {"list", "p.pkg"},
      {"list", "--json", "p.pkg"},
      {"verify", "p.pkg"},
      {"extract", "-o", "out", "p.pkg"},
      {"sheet", "-o", "s.png", "p.pkg"},
  };
  // The commands run again for each sink, so from the second sink on, extract and sheet also write
  // over their own earlier files.
  for (const test::UnwritableOutput& sink : test::UnwritableOutputs()) {
    for (const auto& args : commands) {
      SCOPED_TRACE(args[0] + " " + sink.reason);
      const ProcessResult result = test::RunPackinspect(args, dir_.Path(), sink.output);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, "packinspect: cannot write to standard output: " + sink.reason + "\n");
    }
  }
  // The files themselves were written whole all the same.
  EXPECT_EQ(dir_.ReadBytes("out/1.bin"), kBinary);
  // A width above zero means that the sheet could be decoded, not merely that a file exists.
  EXPECT_GT(test::LoadPng(dir_.Path() / "s.png").width, 0);
}

TEST_F(InspectOutputs, PlantedLinksAreReplacedNeverFollowed) {
  fs::create_directory(dir_.Path() / "out");
  // One link to a file that exists, one to a file that does not yet.
  fs::create_symlink("../victim", dir_.Path() / "out/1.bin");
  // A relative link target resolves from the folder holding the link: those in out need "../",
  // while s.png beside the victim does not.
  fs::create_symlink("../made-by-link", dir_.Path() / "out/2.png");
  fs::create_symlink("victim", dir_.Path() / "s.png");
  ProcessResult result = Inspect({"extract", "-o", "out", "p.pkg"});
  EXPECT_EQ(result.status, 0) << result.err;
  result = Inspect({"sheet", "-o", "s.png", "p.pkg"});
  EXPECT_EQ(result.status, 0) << result.err;

  EXPECT_EQ(dir_.Read("victim"), "keep me");
  EXPECT_FALSE(fs::exists(dir_.Path() / "made-by-link"));
  for (const char* name : {"out/1.bin", "out/2.png", "s.png"}) {
    SCOPED_TRACE(name);
    // Both checks are needed: is_regular_file follows links, so a surviving link to the victim
    // would pass it, while is_symlink looks at the name itself.
    EXPECT_FALSE(fs::is_symlink(dir_.Path() / name));
    EXPECT_TRUE(fs::is_regular_file(dir_.Path() / name));
  }
  EXPECT_EQ(dir_.ReadBytes("out/1.bin"), kBinary);
  // The words 0xF800 and 0x001F expand to pure red and pure blue, in RGB order.
  EXPECT_EQ(test::LoadPng(dir_.Path() / "out/2.png").pixels, (Bytes{255, 0, 0, 0, 0, 255}));
}

TEST_F(InspectOutputs, AFileThatCannotBePutInPlaceLeavesNothingBehind) {
  // A folder where each file should go: the complete file cannot replace it.
  fs::create_directories(dir_.Path() / "out/1.bin");
  fs::create_directories(dir_.Path() / "out/2.png");
  fs::create_directories(dir_.Path() / "s.png");
  ProcessResult result = Inspect({"extract", "-o", "out", "p.pkg"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // Two lines are expected because a failure on entry 0 must not keep entry 1 from being tried.
  EXPECT_EQ(result.err,
            "packinspect: entry 0 (ResourceId 1): cannot write 'out/1.bin': Is a directory\n"
            "packinspect: entry 1 (ResourceId 2): cannot write 'out/2.png': Is a directory\n");
  result = Inspect({"sheet", "-o", "s.png", "p.pkg"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "packinspect: cannot write 's.png': Is a directory\n");
  // Comparing the whole listing, not just the two names, exposes a temporary file left under
  // whatever name.
  EXPECT_EQ(Files("out"), (std::set<std::string>{"1.bin", "2.png"}));
  EXPECT_EQ(Files(),
            (std::set<std::string>{"out", "out/1.bin", "out/2.png", "p.pkg", "s.png", "victim"}));
}

TEST_F(InspectOutputs, SaysWhyAFileCannotBeOpenedOrMade) {
  // A blocking open of a FIFO waits for a peer, so the tool has to refuse it rather than hang.
  ASSERT_EQ(mkfifo((dir_.Path() / "fifo.pkg").c_str(), 0600), 0);
  dir_.Write("plain", std::string("x"));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // No case creates "out", so naming it as a package gives a missing file. The paths below
  // "victim" and "plain" fail differently because a parent exists but is a file.
  const std::vector<Case> cases = {
      {{"list", "gone.pkg"}, "cannot open package 'gone.pkg': No such file or directory"},
      {{"verify", "fifo.pkg"}, "cannot open package 'fifo.pkg': not a regular file"},
      {{"sheet", "out"}, "cannot open package 'out': No such file or directory"},
      {{"extract", "victim/p.pkg"}, "cannot open package 'victim/p.pkg': Not a directory"},
      {{"extract", "-o", "plain/sub", "p.pkg"},
       "cannot make the folder 'plain/sub': Not a directory"},
      {{"sheet", "-o", "nowhere/s.png", "p.pkg"},
       "cannot write 'nowhere/s.png': No such file or directory"},
      {{"sheet", "-o", "fifo.pkg", "p.pkg"}, "cannot write 'fifo.pkg': not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const ProcessResult result = Inspect(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "packinspect: " + c.err + "\n");
  }
  // The FIFO is still one.
  struct stat info {};
  // Had the refused sheet been put in place over the FIFO, this would find a regular file.
  ASSERT_EQ(stat((dir_.Path() / "fifo.pkg").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(InspectOutputs, ExtractMakesNoFolderWhenItWritesNothing) {
  dir_.Write("empty-image.pkg", BuildPackage({ImageEntry(5, 0, 0, 16, {})}).bytes);
  // The first run selects an id that the package lacks; the second finds only a 0 x 0 image
  // without data.
  const std::vector<std::vector<std::string>> runs = {
      {"extract", "--id", "77", "-o", "none", "p.pkg"},
      {"extract", "-o", "none", "empty-image.pkg"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args.back());
    // The result is dropped on purpose: only the absence of the folder matters here.
    Inspect(args);
    EXPECT_FALSE(fs::exists(dir_.Path() / "none"));
  }
}

}  // namespace
}  // namespace inspect
