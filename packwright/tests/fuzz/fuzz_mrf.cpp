// libFuzzer target: libmrf and packinspect's walk on the same bytes. Aborts
// when they disagree on accepting them, on the first rule broken or its
// header, or on what an accepted package holds; ASan catches any read
// outside the bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "MrfAgreement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that a read past them is caught.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(bytes.get(), data, size);
  const std::string differs = mrftest::Disagreement(bytes.get(), size);
  if (!differs.empty()) {
    std::fprintf(stderr, "libmrf and the walk disagree: %s\n", differs.c_str());
    std::abort();
  }
  return 0;
}
