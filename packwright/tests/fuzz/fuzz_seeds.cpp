// Writes the seed packages of the fuzz run into the folder given as argument.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PackageBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool WriteSeed(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open sets the stream's fail state, which stays set through the write, so it gives
  // false too.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // An existing folder is accepted, and seeds of the same name in it are overwritten.
  std::filesystem::create_directories(dir);
  // The byte counts fit the image sizes: 2 x 2 pixels of 4 bytes take these 16, 3 x 2 of 2 bytes
  // take 12, and the 0 x 0 image has none.
  const Bytes pixels(16, 0x5A);
  const std::vector<std::pair<std::string, Bytes>> seeds = {
      {"empty", Bytes(kPackageHeader.begin(), kPackageHeader.end())},
      {"raw",
       BuildPackage({RawEntry(kBinaryType, 1, Bytes(10, 1)), RawEntry(kSoundType, 2, Bytes(3, 2))})
           .bytes},
      {"images",
       BuildPackage({ImageEntry(3, 3, 2, 16, Bytes(12, 0xF8)), ImageEntry(4, 2, 2, 32, pixels),
                     ImageEntry(5, 0, 0, 16, {}), RawEntry(kBinaryType, 6, Bytes(1, 9))})
           .bytes},
      {"unaligned", BuildPackage({RawEntry(kBinaryType, 7, Bytes(5, 7))}, 38).bytes},
  };
  for (const auto& [name, bytes] : seeds) {
    if (!WriteSeed(dir / name, bytes)) {
      std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", (dir / name).c_str());
      // The first failure stops the run, leaving the seeds already written; 1 tells it from the 2
      // of a wrong call.
      return 1;
    }
  }
  return 0;
}
