// diff: what changed from one package to another, entry by entry, as text or
// JSON, and optionally a PNG of each changed image before and after.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "CommandSupport.h"
#include "Json.h"
#include "PackageWalk.h"
#include "Pixels.h"
#include "Png.h"
#include "Sheet.h"

namespace inspect {

namespace fs = std::filesystem;

namespace {

// Like cmp and diff: trouble covers wrong usage too.
constexpr int kExitSame = 0;
constexpr int kExitDifferent = 1;
constexpr int kExitTrouble = 2;

// One package: its own Options, so the shared messages name it.
struct Side {
  Options options;
  FileSource source;
  std::vector<Entry> entries;
};

// Opens and walks the package; false, having said why, when it cannot be
// opened or is damaged.
bool Load(const Options& options, const fs::path& path, Side* side, std::ostream& err) {
  side->options = options;
  side->options.package = path;
  if (!OpenPackage(side->options, &side->source, err)) return false;
  CollectedWalk walk = CollectWalk(side->source);
  if (walk.summary.problems != 0) {
    ReportDamage(side->options, walk.summary.problems, err);
    return false;
  }
  side->entries = std::move(walk.entries);
  return true;
}

// Entries are matched by ResourceId; when a package holds several entries
// with one ResourceId, the n-th of them in one package is matched with the
// n-th in the other.
struct Key {
  uint32_t id = 0;
  uint32_t occurrence = 1;
  auto operator<=>(const Key&) const = default;
};

std::vector<Key> KeysOf(const std::vector<Entry>& entries) {
  std::map<uint32_t, uint32_t> seen;
  std::vector<Key> keys;
  for (const Entry& entry : entries) {
    const uint32_t id = entry.header.ResourceId;
    keys.push_back({id, ++seen[id]});
  }
  return keys;
}

enum class Change { kAdded, kRemoved, kChanged };

struct PixelChange {
  uint64_t count = 0;
  uint64_t total = 0;
  // The bounding box of the pixels that differ, edges included.
  uint32_t left = UINT32_MAX;
  uint32_t top = UINT32_MAX;
  uint32_t right = 0;
  uint32_t bottom = 0;
};

struct Difference {
  Change change = Change::kChanged;
  Key key;
  const Entry* before = nullptr;
  const Entry* after = nullptr;
  // Set when both entries have the same kind and shape and only their data
  // differs: for images the pixels, for raw entries the first byte that differs.
  std::optional<PixelChange> pixels;
  std::optional<uint64_t> firstByte;
};

bool IsImage(const Entry& entry) { return entry.header.EntryType == package::kImage.entryType; }

// Same kind, and for images the same size and pixel format, for raw entries
// the same byte count: what is left to compare is the data.
bool SameShape(const package::EntryHeader& a, const package::EntryHeader& b) {
  if (a.EntryType != b.EntryType) return false;
  if (a.EntryType == package::kImage.entryType) {
    return a.Width == b.Width && a.Height == b.Height && a.BitsPerPixel == b.BitsPerPixel;
  }
  return a.DataSize == b.DataSize;
}

// Reads the two data blocks, of equal size, piece by piece so a large entry
// needs no buffer of its size, and calls visit(at, a, b, count) for each piece.
// A piece holds whole pixels: its size is a multiple of every pixel size.
template <class Visit>
bool CompareData(Side& old, const Entry& before, Side& now, const Entry& after, Visit visit) {
  constexpr size_t kPiece = 64 * 1024;
  std::vector<uint8_t> a(kPiece), b(kPiece);
  const uint64_t size = before.header.DataSize;
  for (uint64_t at = 0; at < size; at += kPiece) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(kPiece, size - at));
    if (!old.source.Read(before.header.DataOffset + at, count, a.data()) ||
        !now.source.Read(after.header.DataOffset + at, count, b.data())) {
      return false;
    }
    if (!visit(at, a.data(), b.data(), count)) break;
  }
  return true;
}

PixelChange ComparePixels(Side& old, const Entry& before, Side& now, const Entry& after,
                          bool* readable) {
  const package::EntryHeader& h = before.header;
  const uint32_t bytes = FormatOf(before)->bytesPerPixel;
  PixelChange change;
  change.total = uint64_t{h.Width} * h.Height;
  *readable = CompareData(old, before, now, after,
                          [&](uint64_t at, const uint8_t* a, const uint8_t* b, size_t count) {
                            for (size_t i = 0; i < count; i += bytes) {
                              if (std::memcmp(a + i, b + i, bytes) == 0) continue;
                              const uint64_t pixel = (at + i) / bytes;
                              const auto x = static_cast<uint32_t>(pixel % h.Width);
                              const auto y = static_cast<uint32_t>(pixel / h.Width);
                              ++change.count;
                              change.left = std::min(change.left, x);
                              change.right = std::max(change.right, x);
                              change.top = std::min(change.top, y);
                              change.bottom = std::max(change.bottom, y);
                            }
                            return true;
                          });
  return change;
}

std::optional<uint64_t> FirstDifferentByte(Side& old, const Entry& before, Side& now,
                                           const Entry& after, bool* readable) {
  std::optional<uint64_t> first;
  *readable = CompareData(old, before, now, after,
                          [&](uint64_t at, const uint8_t* a, const uint8_t* b, size_t count) {
                            const auto pair = std::mismatch(a, a + count, b);
                            if (pair.first == a + count) return true;
                            first = at + static_cast<uint64_t>(pair.first - a);
                            return false;
                          });
  return first;
}

// Compares two matched entries; false when their data cannot be read.
bool Compare(Side& old, const Entry& before, Side& now, const Entry& after,
             std::optional<Difference>* difference) {
  Difference d;
  d.before = &before;
  d.after = &after;
  if (!SameShape(before.header, after.header)) {
    *difference = d;
    return true;
  }
  bool readable = true;
  if (IsImage(before)) {
    const PixelChange pixels = ComparePixels(old, before, now, after, &readable);
    if (pixels.count != 0) d.pixels = pixels;
  } else {
    d.firstByte = FirstDifferentByte(old, before, now, after, &readable);
  }
  if (d.pixels || d.firstByte) *difference = d;
  return readable;
}

// The differences in package order: that of the new package, with each
// removed entry where it stood in the old one. Entries that only moved are
// no difference.
bool FindDifferences(Side& old, Side& now, std::vector<Difference>* out, std::ostream& err) {
  const std::vector<Key> oldKeys = KeysOf(old.entries);
  const std::vector<Key> newKeys = KeysOf(now.entries);
  std::map<Key, size_t> oldByKey;
  for (size_t i = 0; i < oldKeys.size(); ++i) oldByKey[oldKeys[i]] = i;
  std::vector<bool> matched(old.entries.size(), false);
  for (const Key& key : newKeys) {
    const auto found = oldByKey.find(key);
    if (found != oldByKey.end()) matched[found->second] = true;
  }

  size_t nextRemoved = 0;  // old entries before this one have been placed
  auto placeRemovedBefore = [&](size_t end) {
    for (; nextRemoved < end; ++nextRemoved) {
      if (matched[nextRemoved]) continue;
      Difference d;
      d.change = Change::kRemoved;
      d.key = oldKeys[nextRemoved];
      d.before = &old.entries[nextRemoved];
      out->push_back(d);
    }
  };
  for (size_t j = 0; j < now.entries.size(); ++j) {
    const auto found = oldByKey.find(newKeys[j]);
    if (found == oldByKey.end()) {
      Difference d;
      d.change = Change::kAdded;
      d.key = newKeys[j];
      d.after = &now.entries[j];
      out->push_back(d);
      continue;
    }
    const size_t i = found->second;
    placeRemovedBefore(i);
    std::optional<Difference> difference;
    if (!Compare(old, old.entries[i], now, now.entries[j], &difference)) {
      Complain(err) << "the data of ResourceId " << newKeys[j].id << " cannot be read\n";
      return false;
    }
    if (difference) {
      difference->key = newKeys[j];
      out->push_back(*difference);
    }
  }
  placeRemovedBefore(old.entries.size());
  return true;
}

// Text output.

std::string KeyText(const Key& key) {
  std::string text = "ResourceId " + std::to_string(key.id);
  if (key.occurrence > 1) text += " #" + std::to_string(key.occurrence);
  return text;
}

std::string Describe(const Entry& entry) {
  const package::EntryHeader& h = entry.header;
  if (IsImage(entry)) {
    return std::string("image ") + std::to_string(h.Width) + "x" + std::to_string(h.Height) + " " +
           FormatOf(entry)->name;
  }
  return std::string(KindName(h.EntryType)) + " " + Plural(h.DataSize, "byte");
}

void WriteText(const std::vector<Difference>& differences, std::ostream& out) {
  for (const Difference& d : differences) {
    switch (d.change) {
      case Change::kAdded:
        out << "added    " << KeyText(d.key) << ": " << Describe(*d.after) << "\n";
        break;
      case Change::kRemoved:
        out << "removed  " << KeyText(d.key) << ": " << Describe(*d.before) << "\n";
        break;
      case Change::kChanged:
        out << "changed  " << KeyText(d.key) << ": " << Describe(*d.before);
        if (d.pixels) {
          const PixelChange& p = *d.pixels;
          out << ", " << p.count << " of " << Plural(p.total, "pixel") << " "
              << OneOrMany(p.count, "differs", "differ") << " within x " << p.left << "-" << p.right
              << ", y " << p.top << "-" << p.bottom;
        } else if (d.firstByte) {
          out << ", the bytes differ from byte " << *d.firstByte;
        } else {
          out << " -> " << Describe(*d.after);
        }
        out << "\n";
        break;
    }
  }
}

// JSON output.

std::string JsonSide(const Entry& entry) {
  const package::EntryHeader& h = entry.header;
  std::string text = "{\"index\":" + std::to_string(entry.index) + ",\"kind\":\"" +
                     KindName(h.EntryType) + "\",\"DataSize\":" + std::to_string(h.DataSize);
  if (IsImage(entry)) {
    text += ",\"Width\":" + std::to_string(h.Width) + ",\"Height\":" + std::to_string(h.Height) +
            ",\"BitsPerPixel\":" + std::to_string(h.BitsPerPixel) +
            ",\"format\":" + JsonString(FormatOf(entry)->name);
  }
  return text + "}";
}

const char* ChangeName(Change change) {
  switch (change) {
    case Change::kAdded:
      return "added";
    case Change::kRemoved:
      return "removed";
    case Change::kChanged:
      break;
  }
  return "changed";
}

void WriteJson(const Side& old, const Side& now, const std::vector<Difference>& differences,
               std::ostream& out) {
  out << "{\"old\":" << JsonPath(old.options.package)
      << ",\"new\":" << JsonPath(now.options.package)
      << ",\"equal\":" << (differences.empty() ? "true" : "false") << ",\"differences\":[";
  for (size_t i = 0; i < differences.size(); ++i) {
    const Difference& d = differences[i];
    out << (i == 0 ? "\n" : ",\n") << "  {\"change\":\"" << ChangeName(d.change)
        << "\",\"ResourceId\":" << d.key.id << ",\"occurrence\":" << d.key.occurrence;
    if (d.before != nullptr) out << ",\"old\":" << JsonSide(*d.before);
    if (d.after != nullptr) out << ",\"new\":" << JsonSide(*d.after);
    if (d.pixels) {
      const PixelChange& p = *d.pixels;
      out << ",\"pixels\":{\"differ\":" << p.count << ",\"of\":" << p.total
          << ",\"box\":{\"x\":" << p.left << ",\"y\":" << p.top
          << ",\"width\":" << p.right - p.left + 1 << ",\"height\":" << p.bottom - p.top + 1
          << "}}";
    }
    if (d.firstByte) out << ",\"bytes\":{\"firstDifference\":" << *d.firstByte << "}";
    out << "}";
  }
  out << (differences.empty() ? "" : "\n") << "]}\n";
}

// Renaming onto a device, a pipe or a folder would replace it, not write to it.
bool CanReplace(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return !fs::exists(status) || fs::is_regular_file(status);
}

// False, having said why, when the sheet cannot be written whole.
bool WriteDiffSheet(const fs::path& path, Side& old, Side& now,
                    const std::vector<Difference>& differences, std::ostream& err) {
  std::vector<std::pair<const Entry*, const Entry*>> pairs;
  for (const Difference& d : differences) {
    if (d.change == Change::kChanged && IsImage(*d.before) && IsImage(*d.after)) {
      pairs.emplace_back(d.before, d.after);
    }
  }
  if (pairs.empty()) {
    Complain(err) << "no image changed; '" << PathText(path) << "' not written\n";
    return true;
  }
  const PairSheetLayout layout = LayOutPairSheet(pairs);
  bool whole = true;
  if (layout.leftOff != 0) {
    Complain(err) << Plural(layout.leftOff, "changed image")
                  << " left off the sheet: it would be larger than " << kMaxSheetPixels
                  << " pixels\n";
    whole = false;
  }
  if (layout.rows.empty()) return false;

  Picture sheet;
  const PairRow* unreadable = nullptr;
  if (!DrawPairSheet(layout, old.source, now.source, &sheet, &unreadable)) {
    Complain(err) << "the pixels of ResourceId " << unreadable->after->header.ResourceId
                  << " cannot be read; '" << PathText(path) << "' not written\n";
    return false;
  }
  std::string error;
  if (!WritePng(path, sheet, &error)) {
    Complain(err) << "cannot write '" << PathText(path) << "': " << error << "\n";
    return false;
  }
  return whole;
}

}  // namespace

int Diff(const Options& options, std::ostream& out, std::ostream& err) {
  Side old, now;
  if (!Load(options, options.operands.at(0), &old, err) ||
      !Load(options, options.operands.at(1), &now, err)) {
    return kExitTrouble;
  }
  if (options.sheet &&
      (IsThePackage(old.options, *options.sheet) || IsThePackage(now.options, *options.sheet))) {
    Complain(err) << "'" << PathText(*options.sheet) << "' is one of the packages; not written\n";
    return kExitTrouble;
  }
  if (options.sheet && !CanReplace(*options.sheet)) {
    Complain(err) << "'" << PathText(*options.sheet) << "' is not a regular file; not written\n";
    return kExitTrouble;
  }
  std::vector<Difference> differences;
  if (!FindDifferences(old, now, &differences, err)) return kExitTrouble;
  if (options.json) {
    WriteJson(old, now, differences, out);
  } else {
    WriteText(differences, out);
  }
  // A report that cannot be written is trouble, not a difference.
  if (!out.flush()) return kExitTrouble;
  if (options.sheet && !WriteDiffSheet(*options.sheet, old, now, differences, err)) {
    return kExitTrouble;
  }
  return differences.empty() ? kExitSame : kExitDifferent;
}

}  // namespace inspect
