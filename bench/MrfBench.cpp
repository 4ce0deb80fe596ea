// libmrf on a package of 10,000 entries laid out as the builder lays them
// out: icons and small pictures in both pixel formats, binary tables and
// sounds, identifiers in script order (ascending with gaps) or shuffled.
//
// Open      Mrf_Open of the file (mapping, the check, the index)
// Find      every identifier looked up once per iteration; items/s is lookups/s
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

#include "PackageBytes.h"
#include "mrf.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kEntries = 10000;

struct BenchPackage {
  fs::path path;
  std::vector<uint32_t> ids;
  size_t bytes = 0;
};

BenchPackage MakePackage(bool shuffled) {
  std::mt19937 random(shuffled ? 2 : 1);
  std::vector<uint32_t> ids;
  uint32_t id = 100;
  for (uint32_t i = 0; i < kEntries; ++i) {
    id += 1 + random() % 8;
    ids.push_back(id);
  }
  if (shuffled) std::shuffle(ids.begin(), ids.end(), random);
  std::vector<TestEntry> entries;
  for (uint32_t i = 0; i < kEntries; ++i) {
    const uint32_t kind = random() % 10;
    if (kind < 6) {
      const uint32_t side = 16 + random() % 33;
      const uint32_t bpp = kind < 3 ? 16 : 32;
      entries.push_back(ImageEntry(ids[i], side, side, bpp,
                                   std::vector<uint8_t>(size_t{side} * side * bpp / 8, 0x5A)));
    } else if (kind < 9) {
      entries.push_back(RawEntry(kBinaryType, ids[i], std::vector<uint8_t>(1 + random() % 300, 7)));
    } else {
      entries.push_back(RawEntry(kSoundType, ids[i], std::vector<uint8_t>(1000 + random() % 3000, 1)));
    }
  }
  const BuiltPackage built = BuildPackage(entries);
  BenchPackage package;
  package.path = fs::temp_directory_path() /
                 ("mrf_bench_" + std::to_string(::getpid()) + (shuffled ? "_shuffled" : "_ordered"));
  std::ofstream(package.path, std::ios::binary)
      .write(reinterpret_cast<const char*>(built.bytes.data()),
             static_cast<std::streamsize>(built.bytes.size()));
  package.ids = ids;
  package.bytes = built.bytes.size();
  return package;
}

// Made once, removed at exit.
const BenchPackage& Package(bool shuffled) {
  struct Both {
    BenchPackage ordered = MakePackage(false);
    BenchPackage shuffled = MakePackage(true);
    ~Both() {
      std::error_code ignored;
      fs::remove(ordered.path, ignored);
      fs::remove(shuffled.path, ignored);
    }
  };
  static Both both;
  return shuffled ? both.shuffled : both.ordered;
}

void Open(benchmark::State& state) {
  const BenchPackage& package = Package(state.range(0) != 0);
  for (auto _ : state) {
    MrfPackage* opened = nullptr;
    if (Mrf_Open(package.path.c_str(), &opened) != MRF_OK) state.SkipWithError("refused");
    benchmark::DoNotOptimize(opened);
    Mrf_Close(opened);
  }
  state.counters["entries"] = kEntries;
  state.counters["MB"] = static_cast<double>(package.bytes) / 1e6;
}

void Find(benchmark::State& state) {
  const BenchPackage& package = Package(state.range(0) != 0);
  MrfPackage* opened = nullptr;
  if (Mrf_Open(package.path.c_str(), &opened) != MRF_OK) {
    state.SkipWithError("refused");
    return;
  }
  for (auto _ : state) {
    for (uint32_t id : package.ids) {
      MrfEntry entry;
      if (Mrf_Find(opened, id, &entry) != MRF_OK) state.SkipWithError("not found");
      benchmark::DoNotOptimize(entry.data);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntries);
  Mrf_Close(opened);
}

}  // namespace

// Argument 0: identifiers in script order; 1: shuffled.
BENCHMARK(Open)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Find)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
