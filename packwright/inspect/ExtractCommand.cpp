// extract: images as PNG files, raw entries as their bytes.
#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "Commands.h"
#include "PackageWalk.h"
#include "Pixels.h"
#include "Png.h"

namespace inspect {

namespace fs = std::filesystem;

namespace {

const char* ExtensionFor(const Entry& entry) {
  const package::EntryKind* kind = package::FindEntryKind(entry.header.EntryType);
  if (kind == &package::kImage) return ".png";
  if (kind == &package::kBinary) return ".bin";
  if (kind == &package::kSound) return ".wav";
  return ".dat";
}

// Copies a data block in pieces, so a large entry needs no buffer of its size.
bool CopyData(ByteSource& source, const Entry& entry, const fs::path& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  std::vector<uint8_t> chunk(64 * 1024);
  uint64_t at = entry.header.DataOffset;
  uint64_t left = entry.header.DataSize;
  while (left > 0) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    if (!source.Read(at, count, chunk.data())) return false;
    file.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(count));
    at += count;
    left -= count;
  }
  file.close();
  return !file.fail();
}

class Extractor : public WalkVisitor {
 public:
  Extractor(const Options& options, const fs::path& dir, ByteSource& source, std::ostream& out,
            std::ostream& err)
      : options_(options), dir_(dir), source_(source), out_(out), err_(err) {}

  void OnEntry(const Entry& entry) override {
    const package::EntryHeader& h = entry.header;
    if (options_.id && *options_.id != h.ResourceId) return;
    ++matched_;
    const std::string who = "entry " + std::to_string(entry.index) + " (ResourceId " +
                            std::to_string(h.ResourceId) + ")";
    // A ResourceId need not be unique; later entries with the same one get
    // their index added.
    std::string name = std::to_string(h.ResourceId);
    if (!ids_.insert(h.ResourceId).second) name += "-" + std::to_string(entry.index);
    const fs::path path = dir_ / (name + ExtensionFor(entry));
    if (IsThePackage(options_, path)) {
      Fail(who + ": '" + PathText(path) + "' is the package itself; not written");
      return;
    }

    if (h.EntryType == package::kImage.entryType) {
      if (!HasUsablePixels(entry)) {
        Fail(who + ": its pixels do not match its header; not written");
      } else if (h.Width == 0 || h.Height == 0) {
        out_ << who << ": empty image, nothing written\n";
      } else if (!PngCanHold(h.Width, h.Height, 4)) {
        Fail(who + ": the image is too large to write as PNG");
      } else {
        std::vector<uint8_t> data(h.DataSize);
        if (!source_.Read(h.DataOffset, data.size(), data.data()) ||
            !WritePng(path, DecodePixels(*FormatOf(entry), h.Width, h.Height, data))) {
          Fail(who + ": cannot write '" + PathText(path) + "'");
        } else {
          out_ << PathText(path) << "\n";
        }
      }
      return;
    }
    if (!entry.dataInFile) {
      Fail(who + ": its data lies outside the file; not written");
    } else if (!CopyData(source_, entry, path)) {
      Fail(who + ": cannot write '" + PathText(path) + "'");
    } else {
      out_ << PathText(path) << "\n";
    }
  }

  size_t matched() const { return matched_; }
  bool failed() const { return failed_; }

 private:
  void Fail(const std::string& text) {
    err_ << "packinspect: " << text << "\n";
    failed_ = true;
  }

  const Options& options_;
  fs::path dir_;
  ByteSource& source_;
  std::ostream& out_;
  std::ostream& err_;
  std::set<uint32_t> ids_;
  size_t matched_ = 0;
  bool failed_ = false;
};

}  // namespace

int Extract(const Options& options, std::ostream& out, std::ostream& err) {
  FileSource source;
  if (!OpenPackage(options, &source, err)) return kExitBad;
  const fs::path dir = options.output.value_or(fs::path("."));
  std::error_code error;
  fs::create_directories(dir, error);
  if (error || !fs::is_directory(dir)) {
    err << "packinspect: cannot make the folder '" << PathText(dir) << "'\n";
    return kExitBad;
  }
  Extractor extractor(options, dir, source, out, err);
  const WalkSummary summary = WalkPackage(source, extractor);
  int status = extractor.failed() ? kExitBad : kExitOk;
  if (options.id && extractor.matched() == 0) {
    err << "packinspect: no entry has ResourceId " << *options.id << "\n";
    status = kExitBad;
  }
  if (summary.problems != 0) {
    ReportDamage(options, summary.problems, err);
    status = kExitBad;
  }
  return status;
}

}  // namespace inspect
