/*
 * Reads image files whole and writes output files so that their final name appears only when they
 * are complete. An OutputFile goes through Create, Write and Commit in that order; the bytes
 * collect under a fresh name beside the target, and Commit renames it. Until then the open handle
 * marks the fresh file as one to remove.
 */
#include "FileKinds.h"

#include <random>

#include "Messages.h"
#include "Text.h"

namespace fs = std::filesystem;

std::string ResourceFileName(const std::u16string& fileName) {
  return ScriptNameAsPath(NativeText(fileName));
}

bool ReadWholeWideFile(const std::u16string& name, uint64_t largest, std::vector<uint8_t>* bytes,
                       std::string* error) {
  File file;
  uint64_t size = 0;
  bool read = file.OpenToRead(name, Readable::kRegularFile) && file.Size(&size);
  if (read && size > largest) {
    *error = messages::TooLargeForTheDecoder(size);
    return false;
  }
  if (read) {
    bytes->resize(static_cast<size_t>(size));
    read = file.ReadExactly(bytes->data(), bytes->size());
  }
  if (!read) *error = file.Error();
  return read;
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  // After Commit has closed the file, this return keeps the destructor from removing anything.
  if (!file_.IsOpen()) return;
  file_.Close();
  RemoveFile(fresh_);
}

bool OutputFile::Create(const fs::path& path) {
  Discard();
  path_ = path;
  if (!MayReplace(path, &error_)) return false;
  bool taken = true;
  // Only a name that already exists leads to another try; a different failure clears `taken` and
  // ends the loop.
  for (unsigned attempt = 0; attempt < 100 && taken; ++attempt) {
    fresh_ = FreshNameBeside(path, attempt);
    if (file_.CreateNew(fresh_, &taken)) return true;
  }
  error_ = file_.Error();
  return false;
}

bool OutputFile::Write(const void* data, size_t size) {
  if (file_.WriteAll(data, size)) return true;
  error_ = file_.Error();
  return false;
}

bool OutputFile::Commit() {
  const bool closed = file_.Close();
  if (!closed) error_ = file_.Error();
  if (closed && RenameOver(fresh_, path_, &error_)) return true;
  RemoveFile(fresh_);
  return false;
}

fs::path FreshNameBeside(const fs::path& path, unsigned attempt) {
  static std::mt19937 engine{std::random_device{}()};
  // The "." joins the folder first and the rest is appended to it: "out/a.pkg" may become
  // "out/.a.pkg.1234-2.part".
  fs::path fresh = path.parent_path() / ".";
  fresh += path.filename();
  fresh += "." + std::to_string(engine() % 1000000u) + "-" + std::to_string(attempt) + ".part";
  return fresh;
}
