// Files, full names and standard output as packinspect uses them. One implementation per
// platform, chosen by the build: FileAccess-posix.cpp and FileAccess-win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <streambuf>
#include <string>

namespace inspect {

// A file read at any offset. Only a regular file opens, and opening never
// waits for a writer (a FIFO is refused, not opened).
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  bool Open(const std::filesystem::path& path);
  uint64_t Size() const { return size_; }
  // Reads exactly `count` bytes at `offset`, or fails.
  bool ReadAt(uint64_t offset, void* data, size_t count);

  // The system's text for the last failure.
  const std::string& Error() const { return error_; }

 private:
  intptr_t handle_ = -1;
  uint64_t size_ = 0;
  std::string error_;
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

  intptr_t handle_ = -1;
  std::filesystem::path path_;
  std::filesystem::path fresh_;
  std::string error_;
};

// The fresh name OutputFile tries at its `attempt`th try: hidden, beside `path`.
std::filesystem::path FreshNameBeside(const std::filesystem::path& path, unsigned attempt);

// `name` (narrow, as the builder's file layer takes it) as a full path: joined
// to the current folder unless it is one already; on Windows resolved as the
// system resolves it, with "." and ".." taken out. False, with `error` saying
// why, when that cannot be done.
bool FullFileName(const std::string& name, std::string* full, std::string* error);

// Writes all of `data` to the process's standard output; false, with the
// system's text in *error, when it cannot.
bool WriteStandardOutput(const char* data, size_t size, std::string* error);
// Makes a write to a standard output whose reader has gone fail like any other
// write instead of ending the process.
void KeepRunningWithoutReader();

// A buffer over the process's standard output that remembers its first
// failure; output after it is dropped.
class StandardOutputBuffer : public std::streambuf {
 public:
  StandardOutputBuffer();
  ~StandardOutputBuffer() override;

  bool Failed() const { return failed_; }
  const std::string& Error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool Drain();

  char buffer_[64 * 1024];
  bool failed_ = false;
  std::string error_;
};

}  // namespace inspect
