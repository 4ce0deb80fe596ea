// What the platforms share: the read and write loops, and comparing names.
#include "File.h"

#include "Loops.h"

// ReadOnce reads from the current position, so the offset that the loop counts from 0 is ignored
// here.
bool File::ReadExactly(void* data, size_t size) {
  return loops::ReadExactly(data, size, 0, &error_,
                            [this](void* at, size_t left, uint64_t) { return ReadOnce(at, left); });
}

// The loop moves `where` on after each partial read: 100 bytes wanted at 40 of which 30 arrive
// leaves 70 to read at 70.
bool File::ReadExactlyAt(uint64_t offset, void* data, size_t size) {
  return loops::ReadExactly(
      data, size, offset, &error_,
      [this](void* at, size_t left, uint64_t where) { return ReadOnceAt(where, at, left); });
}

bool SamePlace(const std::string& first, const std::string& second) {
  FileIdentity one;
  FileIdentity other;
  const bool firstThere = IdentifyFile(first, &one);
  const bool secondThere = IdentifyFile(second, &other);
  // If just one of the names exists they cannot be one place; if both do, the identities alone
  // decide.
  if (firstThere || secondThere) return firstThere && secondThere && one == other;
  const size_t firstCut = first.find_last_of(kFolderSeparators);
  const size_t secondCut = second.find_last_of(kFolderSeparators);
  const auto folder = [](const std::string& name, size_t cut) {
    // The separator stays on the folder, so "/a" gives "/" and not an empty name; a bare "a" gives
    // ".".
    return cut == std::string::npos ? std::string(".") : name.substr(0, cut + 1);
  };
  const auto leaf = [](const std::string& name, size_t cut) {
    return cut == std::string::npos ? name : name.substr(cut + 1);
  };
  // A name that ends in a separator has an empty last part and never matches here.
  return !leaf(first, firstCut).empty() &&
         SameNameInFolder(leaf(first, firstCut), leaf(second, secondCut)) &&
         IdentifyFile(folder(first, firstCut), &one) &&
         IdentifyFile(folder(second, secondCut), &other) && one == other;
}

int64_t File::ReadSome(void* data, size_t capacity) { return ReadOnce(data, capacity); }

bool File::WriteAll(const void* data, size_t size) {
  return loops::WriteAll(data, size,
                         [this](const char* at, size_t left) { return WriteOnce(at, left); });
}
