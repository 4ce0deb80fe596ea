// Packs a generated set of UI-like images (800 x 480 backgrounds, icons, RGBA
// overlays) and compares the whole build with decoding the same files once.
//
// Decode   each file read and decoded once by the same decoder, nothing else
// Pack     the builder on a script of every image (report lines go to /dev/null)
// Between its timed builds Pack also times one Decode pass; its `x_decode`
// counter is the best build over the best of those passes, so a machine whose
// load changes during the run still compares like with like.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "FileKinds.h"
#include "ImageWriters.h"
#include "Imaging.h"
#include "Packwright.h"

namespace {

namespace fs = std::filesystem;

struct ImageSet {
  fs::path folder;
  std::vector<ResourceEntry> entries;
  std::vector<fs::path> files;
  uint64_t fileBytes = 0;
};

// A screen-like picture: a gradient, a few flat panels, a frame; optionally
// translucent with soft edges.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h, uint32_t seed, bool alpha) {
  std::mt19937 engine(seed);
  auto random = [&engine] { return static_cast<uint32_t>(engine()); };
  std::vector<uint8_t> rgba(size_t{w} * h * 4);
  const uint8_t base = static_cast<uint8_t>(random());
  struct Panel {
    uint32_t x0, y0, x1, y1;
    uint8_t r, g, b;
  };
  std::vector<Panel> panels;
  for (int i = 0; i < 6; ++i) {
    const uint32_t x0 = random() % w, y0 = random() % h;
    panels.push_back({x0, y0, std::min(w, x0 + 1 + random() % (w / 3 + 1)),
                      std::min(h, y0 + 1 + random() % (h / 3 + 1)), static_cast<uint8_t>(random()),
                      static_cast<uint8_t>(random()), static_cast<uint8_t>(random())});
  }
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(base + x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = static_cast<uint8_t>(base ^ 0x5A);
      for (const Panel& panel : panels) {
        if (x >= panel.x0 && x < panel.x1 && y >= panel.y0 && y < panel.y1) {
          p[0] = panel.r;
          p[1] = panel.g;
          p[2] = panel.b;
        }
      }
      const bool frame = x < 2 || y < 2 || x + 2 >= w || y + 2 >= h;
      if (frame) p[0] = p[1] = p[2] = 0xFF;
      const uint32_t edge = std::min({x, y, w - 1 - x, h - 1 - y});
      p[3] = alpha ? static_cast<uint8_t>(std::min<uint32_t>(255, edge * 16)) : 0xFF;
    }
  }
  return rgba;
}

void Add(ImageSet* set, const std::string& name, const std::u16string& type,
         fixtures::ImageWriter write, uint32_t w, uint32_t h, bool alpha) {
  std::vector<uint8_t> bytes;
  const std::vector<uint8_t> rgba = Picture(w, h, static_cast<uint32_t>(set->files.size()), alpha);
  if (!write(w, h, rgba.data(), &bytes)) std::exit(1);
  const fs::path path = set->folder / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  set->files.push_back(path);
  set->fileBytes += bytes.size();
  const std::string text = path.string();
  set->entries.push_back({static_cast<uint32_t>(set->entries.size() + 1), type,
                          std::u16string(text.begin(), text.end())});
}

fs::path& Folder() {
  static fs::path folder;
  return folder;
}

void RemoveImages() {
  std::error_code ignored;
  fs::remove_all(Folder(), ignored);
}

const ImageSet& Images() {
  static ImageSet set = [] {
    ImageSet s;
    s.folder = fs::temp_directory_path() / ("pack_bench-" + std::to_string(getpid()));
    Folder() = s.folder;
    fs::create_directories(s.folder);
    for (int i = 0; i < 24; ++i) {
      Add(&s, "background" + std::to_string(i) + ".png", u"BITMAP", fixtures::WritePng, 800, 480,
          false);
    }
    for (int i = 0; i < 16; ++i) {
      Add(&s, "background" + std::to_string(i) + ".bmp", u"BITMAP", fixtures::WriteBmp, 800, 480,
          false);
    }
    for (int i = 0; i < 200; ++i) {
      Add(&s, "icon" + std::to_string(i) + ".png", u"PNG", fixtures::WritePng, 48 + i % 3 * 16,
          48 + i % 3 * 16, true);
    }
    for (int i = 0; i < 60; ++i) {
      Add(&s, "overlay" + std::to_string(i) + ".png", u"BITMAPARGB8888", fixtures::WritePng, 320,
          120, true);
    }
    std::fprintf(stderr, "%zu images, %.1f MB of files\n", s.files.size(),
                 static_cast<double>(s.fileBytes) / 1e6);
    std::atexit(RemoveImages);
    return s;
  }();
  return set;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Reads and decodes every file once; returns the seconds it took.
double DecodeAll(const ImageSet& set) {
  const auto start = std::chrono::steady_clock::now();
  for (const fs::path& file : set.files) {
    std::vector<uint8_t> bytes;
    std::string error;
    const std::string name = file.string();
    ReadWholeWideFile(std::u16string(name.begin(), name.end()), kLargestImageFile, &bytes, &error);
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 4);
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  return Seconds(std::chrono::steady_clock::now() - start);
}

void Decode(benchmark::State& state) {
  const ImageSet& set = Images();
  for (auto _ : state) DecodeAll(set);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.files.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.fileBytes));
}

void Pack(benchmark::State& state) {
  const ImageSet& set = Images();
  const std::string package = (set.folder / "bench.pkg").string();
  // The report lines are part of the build; the terminal is not.
  std::fflush(stdout);
  const int console = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  InitImaging();
  double best = 1e9;
  double bestDecode = 1e9;
  int status = 0;
  for (auto _ : state) {
    // A fresh package each time, as in a clean build folder; truncating the
    // last one would time the file system's clean-up of 40 MB.
    state.PauseTiming();
    fs::remove(package);
    bestDecode = std::min(bestDecode, DecodeAll(set));
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    status |= WritePackage(set.entries, package);
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
  }
  std::fflush(stdout);
  dup2(console, STDOUT_FILENO);
  close(console);
  close(null);
  if (status != 0) state.SkipWithError("the build failed");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.files.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.fileBytes));
  state.counters["x_decode"] = best / bestDecode;
  state.counters["package_MB"] = static_cast<double>(fs::file_size(package)) / 1e6;
}

}  // namespace

BENCHMARK(Decode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Pack)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
