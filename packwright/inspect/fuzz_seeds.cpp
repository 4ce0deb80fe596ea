// Writes the seed packages of the fuzz run into the folder given as argument.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "TestPackage.h"

using namespace inspect::test;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // WriteFile creates no folders, so this one must exist before the loop; one that is already
  // there is accepted.
  std::filesystem::create_directories(dir);
  const auto head = package::EncodePackageHeader();
  // Fills the 2 x 2 image of 32 bits per pixel below: 2 * 2 * 4 = 16 bytes.
  const Bytes pixels(16, 0x5A);
  // Each name becomes a file name. The last seed puts its first entry at 38, which is not a
  // multiple of 4; the images include one of 0 x 0 without data.
  const std::vector<std::pair<std::string, Bytes>> seeds = {
      {"empty", Bytes(head.begin(), head.end())},
      {"raw", BuildPackage({RawEntry(package::kEntryBinary, 1, Bytes(10, 1)),
                            RawEntry(package::kEntrySound, 2, Bytes(3, 2))})
                  .bytes},
      {"images", BuildPackage({ImageEntry(3, 3, 2, 16, Bytes(12, 0xF8)),
                               ImageEntry(4, 2, 2, 32, pixels), ImageEntry(5, 0, 0, 16, {}),
                               RawEntry(package::kEntryBinary, 6, Bytes(1, 9))})
                     .bytes},
      {"unaligned", BuildPackage({RawEntry(package::kEntryBinary, 7, Bytes(5, 7))}, 38).bytes},
  };
  for (const auto& [name, bytes] : seeds) WriteFile(dir / name, bytes);
  return 0;
}
