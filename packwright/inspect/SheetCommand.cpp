// sheet: every image entry, labelled, on one PNG.
#include <vector>

#include "CommandSupport.h"
#include "PackageWalk.h"
#include "Png.h"
#include "Sheet.h"

namespace inspect {

namespace fs = std::filesystem;

namespace {

// Sorts the image entries of the walk into those that can be drawn and those that cannot. Both
// lists hold copies in walk order, and Sheet reads them after WalkPackage has returned.
class ImageCollector : public WalkVisitor {
 public:
  void OnEntry(const Entry& entry) override {
    if (entry.header.EntryType != package::kImage.entryType) return;
    if (HasUsablePixels(entry)) {
      images.push_back(entry);
    } else {
      unusable.push_back(entry);
    }
  }
  std::vector<Entry> images;
  std::vector<Entry> unusable;
};

}  // namespace

int Sheet(const Options& options, std::ostream& out, std::ostream& err) {
  FileSource source;
  if (!OpenPackage(options, &source, err)) return kExitBad;
  ImageCollector collector;
  const WalkSummary summary = WalkPackage(source, collector);
  int status = kExitOk;
  // Unusable images and a damaged package turn the exit status bad but do not stop the command:
  // the images that remain still get their sheet.
  for (const Entry& entry : collector.unusable) {
    Complain(err) << "entry " << entry.index << " (ResourceId " << entry.header.ResourceId
                  << "): its pixels do not match its header; left off the sheet\n";
    status = kExitBad;
  }
  if (summary.problems != 0) {
    ReportDamage(options, summary.problems, err);
    status = kExitBad;
  }
  if (collector.images.empty()) {
    Complain(err) << PathText(options.package) << " has no image to show\n";
    return kExitBad;
  }
  const SheetLayout layout = LayOutSheet(collector.images);
  if (layout.leftOff != 0) {
    Complain(err) << Plural(layout.leftOff, "image") << " left off: the sheet would be larger than "
                  << kMaxSheetPixels << " pixels\n";
    status = kExitBad;
  }
  // Every image was left off, which the message above has already told.
  if (layout.tiles.empty()) return kExitBad;
  // stem() drops the folder as well as the extension, so art/icons.pkg gives icons-sheet.png in
  // the current folder.
  const fs::path path =
      options.output.value_or(fs::path(options.package.stem().string() + "-sheet.png"));
  // This has to come before WritePng, because DrawSheet reads its pixels from the package.
  if (IsThePackage(options, path)) {
    Complain(err) << "'" << PathText(path) << "' is the package itself; not written\n";
    return kExitBad;
  }
  Picture sheet;
  // DrawSheet passes back no text, so this one stands when it fails.
  std::string error = "the package cannot be read";
  if (!DrawSheet(layout, source, &sheet) || !WritePng(path, sheet, &error)) {
    Complain(err) << "cannot write '" << PathText(path) << "': " << error << "\n";
    return kExitBad;
  }
  out << PathText(path) << " (" << Plural(layout.tiles.size(), "image") << ")\n";
  return status;
}

}  // namespace inspect
