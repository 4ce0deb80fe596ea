// Packs every image seed, the seed writer's files and the fuzz regression
// files, as both pixel formats: once under valgrind's memcheck, which sees
// bytes that no input set reach the package, and twice natively. The three
// packages must be the same bytes. The seeds are dealt out to a few shards,
// which CTest runs side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ProcessRunner.h"
#include "TestFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kShards = 4;
constexpr int kMemcheckStatus = 97;  // valgrind's status when memcheck saw an error

struct Seed {
  std::string name;  // in the test's folder
  fs::path source;
};

// The seed writer's files and every image target's regression files, sorted
// by name so each shard gets the same seeds on every run.
std::vector<Seed> AllSeeds(const TestFolder& dir) {
  const fs::path written = dir.Path() / "written";
  const ProcessResult wrote = RunProcess({EnvironmentValue("IMAGE_SEEDS_CMD"), written.string()},
                                         dir.Path());
  EXPECT_EQ(wrote.status, 0) << wrote.err;
  std::vector<Seed> seeds;
  for (const auto& file : fs::directory_iterator(written)) {
    seeds.push_back({file.path().filename().string(), file.path()});
  }
  for (const char* target : {"fuzz_images", "fuzz_image_rows"}) {
    const fs::path folder = fs::path(PACKWRIGHT_REGRESSIONS_DIR) / target;
    if (!fs::is_directory(folder)) continue;
    for (const auto& file : fs::directory_iterator(folder)) {
      seeds.push_back({std::string(target) + "-" + file.path().filename().string(), file.path()});
    }
  }
  std::sort(seeds.begin(), seeds.end(),
            [](const Seed& a, const Seed& b) { return a.name < b.name; });
  return seeds;
}

// A script of two entries a seed: RGB565 and ARGB8888.
std::string ScriptOf(const std::vector<Seed>& seeds) {
  std::string script;
  int id = 1;
  for (const Seed& seed : seeds) {
    script += std::to_string(id++) + " BITMAP " + seed.name + "\n";
    script += std::to_string(id++) + " BITMAPARGB8888 " + seed.name + "\n";
  }
  return script;
}

std::vector<std::string> Memcheck(const std::vector<std::string>& command) {
  std::vector<std::string> run = {EnvironmentValue("VALGRIND"), "-q",
                                  "--error-exitcode=" + std::to_string(kMemcheckStatus)};
  run.insert(run.end(), command.begin(), command.end());
  return run;
}

// The entry line the builder printed before the entry holding byte `at`.
std::string EntryHolding(const std::string& out, size_t at) {
  std::string entry = "the package's header";
  const std::string mark = "Current File Offset[";
  for (size_t line = out.find(mark); line != std::string::npos; line = out.find(mark, line + 1)) {
    if (std::stoul(out.substr(line + mark.size())) > at) break;
    const size_t start = out.find('\n', line) + 1;
    entry = out.substr(start, out.find('\n', start) - start);
  }
  return entry;
}

class SeedShard : public testing::TestWithParam<int> {};

TEST_P(SeedShard, PacksTheSameBytesUnderMemcheckAndNatively) {
  if (ProgramIsWrapped()) GTEST_SKIP() << "memcheck runs the native build";
  ASSERT_FALSE(EnvironmentValue("VALGRIND").empty())
      << "valgrind is not installed (scripts/setup.sh installs it)";
  TestFolder dir;
  std::vector<Seed> shard;
  const std::vector<Seed> seeds = AllSeeds(dir);
  for (size_t i = static_cast<size_t>(GetParam()); i < seeds.size(); i += kShards) {
    shard.push_back(seeds[i]);
  }
  ASSERT_FALSE(shard.empty());
  for (const Seed& seed : shard) fs::copy_file(seed.source, dir.Path() / seed.name);
  dir.Write("seeds.rc", ScriptOf(shard));

  const ProcessResult checked =
      RunProcess(Memcheck(ProgramCommand({"seeds.rc", "checked.pkg"})), dir.Path());
  if (checked.status == kMemcheckStatus) {
    // Each seed alone, to name the ones that did it.
    for (const Seed& seed : shard) {
      dir.Write("one.rc", ScriptOf({seed}));
      const ProcessResult one =
          RunProcess(Memcheck(ProgramCommand({"one.rc", "one.pkg"})), dir.Path());
      EXPECT_NE(one.status, kMemcheckStatus) << seed.name << ":\n" << one.err;
    }
    FAIL() << "memcheck saw an error packing the seeds:\n" << checked.err;
  }
  const std::string expected = dir.Read("checked.pkg");
  for (const char* run : {"first.pkg", "second.pkg"}) {
    SCOPED_TRACE(run);
    const ProcessResult native = RunProgram({"seeds.rc", run}, dir.Path());
    EXPECT_EQ(native.status, checked.status) << native.err;
    const std::string package = dir.Read(run);
    if (package == expected) continue;
    const auto differs =
        std::mismatch(package.begin(), package.end(), expected.begin(), expected.end()).first;
    const size_t at = static_cast<size_t>(differs - package.begin());
    ADD_FAILURE() << "the package differs from the one under memcheck at byte " << at << ", in "
                  << EntryHolding(native.out, at);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SeedShard, testing::Range(0, kShards));

}  // namespace
