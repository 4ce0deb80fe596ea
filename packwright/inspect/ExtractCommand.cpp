// extract: images as PNG files, raw entries as their bytes.
#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "CommandSupport.h"
#include "FileKinds.h"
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
bool CopyData(ByteSource& source, const Entry& entry, const fs::path& path, std::string* error) {
  OutputFile file;
  if (!file.Create(path)) {
    *error = file.Error();
    return false;
  }
  std::vector<uint8_t> chunk(64 * 1024);
  uint64_t at = entry.header.DataOffset;
  uint64_t left = entry.header.DataSize;
  while (left > 0) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    if (!source.Read(at, count, chunk.data())) {
      *error = "the package cannot be read there";
      return false;
    }
    if (!file.Write(chunk.data(), count)) {
      *error = file.Error();
      return false;
    }
    at += count;
    left -= count;
  }
  if (file.Commit()) return true;
  *error = file.Error();
  return false;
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
      } else if (MakeFolder()) {
        data_.resize(h.DataSize);
        std::string error = "the package cannot be read there";
        if (!source_.Read(h.DataOffset, data_.size(), data_.data()) ||
            !WritePng(path, DecodePixels(*FormatOf(entry), h.Width, h.Height, data_), &error)) {
          Fail(who + ": cannot write '" + PathText(path) + "': " + error);
        } else {
          out_ << PathText(path) << "\n";
        }
      }
      return;
    }
    if (!entry.dataInFile) {
      Fail(who + ": its data lies outside the file; not written");
      return;
    }
    if (!MakeFolder()) return;
    std::string error;
    if (!CopyData(source_, entry, path, &error)) {
      Fail(who + ": cannot write '" + PathText(path) + "': " + error);
    } else {
      out_ << PathText(path) << "\n";
    }
  }

  size_t matched() const { return matched_; }
  bool failed() const { return failed_; }

 private:
  // The folder is made for the first file written, so a run that writes
  // nothing leaves nothing behind. False when it cannot be made, said once.
  bool MakeFolder() {
    if (folderMade_) return true;
    if (folderFailed_) return false;
    std::error_code error;
    fs::create_directories(dir_, error);
    if (!error && !fs::is_directory(dir_, error)) {
      error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
      Fail("cannot make the folder '" + PathText(dir_) + "': " + error.message());
      folderFailed_ = true;
      return false;
    }
    folderMade_ = true;
    return true;
  }

  void Fail(const std::string& text) {
    Complain(err_) << text << "\n";
    failed_ = true;
  }

  const Options& options_;
  fs::path dir_;
  ByteSource& source_;
  std::ostream& out_;
  std::ostream& err_;
  std::set<uint32_t> ids_;
  size_t matched_ = 0;
  // The pixels of one image entry, read into the same room for each, so that
  // the pages of the last one's are not given back and faulted in again.
  std::vector<uint8_t> data_;
  bool failed_ = false;
  bool folderMade_ = false;
  bool folderFailed_ = false;
};

}  // namespace

int Extract(const Options& options, std::ostream& out, std::ostream& err) {
  FileSource source;
  if (!OpenPackage(options, &source, err)) return kExitBad;
  const fs::path dir = options.output.value_or(fs::path("."));
  Extractor extractor(options, dir, source, out, err);
  const WalkSummary summary = WalkPackage(source, extractor);
  int status = extractor.failed() ? kExitBad : kExitOk;
  if (options.id && extractor.matched() == 0) {
    Complain(err) << "no entry has ResourceId " << *options.id << "\n";
    status = kExitBad;
  }
  if (summary.problems != 0) {
    ReportDamage(options, summary.problems, err);
    status = kExitBad;
  }
  return status;
}

}  // namespace inspect
