// Packs the images bench_images.py writes and compares the builder with
// decoding the same files, kind by kind and as a whole:
//
//   pack_bench [--images=FOLDER] [benchmark options]
//
// Without --images the images are written into a temporary folder first.
// Pack/<kind>  the builder on a script of that kind's images; between its
//              timed builds one stb decode of the same files is timed too, and
//              `x_stb` is the best build over the best decode (side by side,
//              so a machine whose load changes compares like with like)
// Pack/all     every image; `x_stb_write` compares it with the decode and one
//              write of the package's bytes to a fresh file
// Run it on one core (taskset -c N). Report lines go to /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FileKinds.h"
#include "Imaging.h"
#include "Packwright.h"

#ifndef PACK_BENCH_SCRIPT
#error "PACK_BENCH_SCRIPT names bench_images.py"
#endif

namespace {

namespace fs = std::filesystem;

struct Kind {
  std::string name;
  std::vector<ResourceEntry> entries;
  std::vector<fs::path> files;
  uint64_t fileBytes = 0;
};

fs::path& Folder() {
  static fs::path folder;
  return folder;
}
fs::path& Scratch() {
  static fs::path scratch;
  return scratch;
}
bool& Generated() {
  static bool generated = false;
  return generated;
}

void RemoveFolders() {
  std::error_code ignored;
  if (Generated()) fs::remove_all(Folder(), ignored);
  fs::remove_all(Scratch(), ignored);
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The kinds in the order images.txt first names them, then "all".
std::vector<Kind> ReadKinds(const fs::path& folder) {
  std::ifstream listing(folder / "images.txt");
  if (!listing) {
    std::fprintf(stderr, "pack_bench: no %s\n", (folder / "images.txt").c_str());
    std::exit(1);
  }
  std::vector<Kind> kinds;
  Kind all{"all", {}, {}, 0};
  std::string line;
  while (std::getline(listing, line)) {
    std::istringstream fields(line);
    std::string kind, word, name;
    if (!(fields >> kind >> word >> name)) continue;
    auto found = std::find_if(kinds.begin(), kinds.end(),
                              [&kind](const Kind& k) { return k.name == kind; });
    if (found == kinds.end()) {
      kinds.push_back({kind, {}, {}, 0});
      found = kinds.end() - 1;
    }
    const fs::path path = folder / name;
    const uint64_t size = fs::file_size(path);
    for (Kind* k : {&*found, &all}) {
      k->entries.push_back(
          {static_cast<uint32_t>(k->entries.size() + 1), Wide(word), Wide(path.string())});
      k->files.push_back(path);
      k->fileBytes += size;
    }
  }
  kinds.push_back(std::move(all));
  return kinds;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Reads and decodes every file once to RGBA; the seconds it took.
double DecodeAll(const Kind& kind) {
  const auto start = std::chrono::steady_clock::now();
  for (const fs::path& file : kind.files) {
    std::vector<uint8_t> bytes;
    std::string error;
    ReadWholeWideFile(Wide(file.string()), kLargestImageFile, &bytes, &error);
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 4);
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  return Seconds(std::chrono::steady_clock::now() - start);
}

// Writes `bytes` to a fresh file at `path` as one write; the seconds it took.
double WriteOnce(const std::vector<char>& bytes, const fs::path& path) {
  fs::remove(path);
  const auto start = std::chrono::steady_clock::now();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  size_t done = 0;
  while (fd >= 0 && done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (fd >= 0) close(fd);
  return Seconds(std::chrono::steady_clock::now() - start);
}

void Pack(benchmark::State& state, const Kind* kind) {
  const fs::path package = Scratch() / ("pack-" + kind->name + ".pkg");
  const bool whole = kind->name == "all";
  std::vector<char> packageBytes;
  std::fflush(stdout);
  const int console = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  InitImaging();
  double best = 1e9, bestDecode = 1e9, bestWrite = 1e9;
  int status = 0;
  for (auto _ : state) {
    // A fresh package each time, as in a clean build folder.
    state.PauseTiming();
    fs::remove(package);
    bestDecode = std::min(bestDecode, DecodeAll(*kind));
    if (whole && !packageBytes.empty()) {
      bestWrite = std::min(bestWrite, WriteOnce(packageBytes, Scratch() / "write-once.pkg"));
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    status |= WritePackage(kind->entries, package.string());
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
    if (whole && packageBytes.empty()) {
      state.PauseTiming();
      std::ifstream in(package, std::ios::binary);
      packageBytes.assign(std::istreambuf_iterator<char>(in), {});
      state.ResumeTiming();
    }
  }
  std::fflush(stdout);
  dup2(console, STDOUT_FILENO);
  close(console);
  close(null);
  if (status != 0) state.SkipWithError("the build failed");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kind->files.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kind->fileBytes));
  state.counters["files"] = static_cast<double>(kind->files.size());
  state.counters["pack_ms"] = best * 1e3;
  state.counters["stb_ms"] = bestDecode * 1e3;
  state.counters["x_stb"] = best / bestDecode;
  if (whole && bestWrite < 1e9) {
    state.counters["write_ms"] = bestWrite * 1e3;
    state.counters["x_stb_write"] = best / (bestDecode + bestWrite);
  }
  std::error_code ignored;
  fs::remove(package, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--images=", 9) == 0) {
      Folder() = argv[i] + 9;
    } else {
      rest.push_back(argv[i]);
    }
  }
  Scratch() = fs::temp_directory_path() / ("pack_bench-" + std::to_string(getpid()));
  fs::create_directories(Scratch());
  std::atexit(RemoveFolders);
  if (Folder().empty()) {
    Generated() = true;
    Folder() = Scratch() / "images";
    const std::string command =
        std::string("/usr/bin/python3 ") + PACK_BENCH_SCRIPT + " " + Folder().string();
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "pack_bench: %s failed\n", command.c_str());
      return 1;
    }
  }
  static const std::vector<Kind> kinds = ReadKinds(Folder());
  for (const Kind& kind : kinds) {
    benchmark::RegisterBenchmark(("Pack/" + kind.name).c_str(), Pack, &kind)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(kind.name == "all" ? 3.0 : 1.0);
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
