// The kinds of file the tools use, each over the one File: the builder's
// package, resources, script and image files; packinspect's packages and the
// files it writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "File.h"

// The package being written: created or truncated, opened for reading and
// writing, shared for reading and writing with other processes.
class PackageFile {
 public:
  // `path` is used as given on the command line.
  bool Create(const std::string& path) { return file_.Create(path); }
  bool Seek(uint32_t offset) { return file_.Seek(offset); }
  // Writes all `size` bytes or fails.
  bool Write(const void* data, uint32_t size) { return file_.WriteAll(data, size); }
  bool Close() { return file_.Close(); }

  // The system's text for the last failure.
  const std::string& Error() const { return file_.Error(); }

 private:
  File file_;
};

// A resource file read whole: opened for reading, shared for reading and
// writing. Only a regular file opens; a pipe, socket or device is refused
// without waiting on it.
class ResourceFile {
 public:
  // `nativeName` is the platform's narrow form of the script's file name
  // (NativeText), opened under ScriptNameAsPath.
  bool Open(const std::string& nativeName) {
    return file_.OpenToRead(ScriptNameAsPath(nativeName), Readable::kRegularFile);
  }
  // The file's full size in bytes.
  bool Size(uint64_t* size) { return file_.Size(size); }
  // Reads exactly `size` bytes from the current position, or fails.
  bool Read(void* data, uint32_t size) { return file_.ReadExactly(data, size); }
  void Close() { file_.Close(); }

  const std::string& Error() const { return file_.Error(); }

 private:
  File file_;
};

// The name under which the builder opens the file a script names: its
// platform form (NativeText) under ScriptNameAsPath. Raw files are opened by
// it; image files, opened by their wide name, are the same file wherever
// narrow names are code page 936 or UTF-8.
std::string ResourceFileName(const std::u16string& fileName);

// The resource script, read in pieces. `path` is used as given on the command
// line. A folder cannot be opened, on every platform.
class ScriptFile {
 public:
  bool Open(const std::string& path) { return file_.OpenToRead(path, Readable::kAnyFile); }
  // Reads up to `capacity` bytes: the count read, 0 at the end of the file,
  // or -1 on failure.
  int64_t Read(void* data, size_t capacity) { return file_.ReadSome(data, capacity); }
  void Close() { file_.Close(); }

  const std::string& Error() const { return file_.Error(); }

 private:
  File file_;
};

// Reads an image file, opened by its wide name, whole and in one open. False, with `error` saying
// why, when it cannot be opened, is no regular file (found without waiting on it), holds more than
// `largest` bytes (then nothing is read) or cannot be read.
bool ReadWholeWideFile(const std::u16string& name, uint64_t largest, std::vector<uint8_t>* bytes,
                       std::string* error);

// A package read at any offset. Only a regular file opens, and opening never
// waits for a writer (a FIFO is refused, not opened).
class InputFile {
 public:
  bool Open(const std::filesystem::path& path) {
    return file_.OpenToRead(path, Readable::kRegularFile) && file_.Size(&size_);
  }
  uint64_t Size() const { return size_; }
  // Reads exactly `count` bytes at `offset`, or fails.
  bool ReadAt(uint64_t offset, void* data, size_t count) {
    return file_.ReadExactlyAt(offset, data, count);
  }

  const std::string& Error() const { return file_.Error(); }

 private:
  File file_;
  uint64_t size_ = 0;
};

// A file written under a fresh name in the folder of `path` and renamed to
// `path` by Commit(), so a file under its final name is always complete. The
// fresh name is created exclusively, so a link planted in the folder is never
// followed: the rename replaces the link itself, not what it points to.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // an uncommitted file is removed

  bool Create(const std::filesystem::path& path);
  // Writes all `size` bytes or fails.
  bool Write(const void* data, size_t size);
  bool Commit();

  const std::string& Error() const { return error_; }

 private:
  void Discard();

  File file_;
  std::filesystem::path path_;
  std::filesystem::path fresh_;
  std::string error_;
};

// The fresh name OutputFile tries at its `attempt`th try: hidden, beside `path`.
std::filesystem::path FreshNameBeside(const std::filesystem::path& path, unsigned attempt);
