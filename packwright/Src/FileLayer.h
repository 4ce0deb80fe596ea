// Files as the builder uses them. One implementation per platform, chosen by
// the build: FileLayer-posix.cpp and FileLayer-win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The package being written: created or truncated, opened for reading and
// writing, shared for reading and writing with other processes.
class PackageFile {
 public:
  PackageFile() = default;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile();  // closes a file still open, ignoring the result

  // `path` is used as given on the command line.
  bool Create(const std::string& path);
  // Positions at `offset` bytes from the start of the file.
  bool Seek(uint32_t offset);
  // Writes all `size` bytes or fails.
  bool Write(const void* data, uint32_t size);
  bool Close();

  // The system's text for the last failure.
  const std::string& Error() const { return error_; }

 private:
  intptr_t handle_ = -1;
  std::string error_;
};

// A resource file read whole: opened for reading, shared for reading and
// writing. Only a regular file opens; a pipe, socket or device is refused
// without waiting on it.
class ResourceFile {
 public:
  ResourceFile() = default;
  ResourceFile(const ResourceFile&) = delete;
  ResourceFile& operator=(const ResourceFile&) = delete;
  ~ResourceFile();

  // `nativeName` is the platform's narrow form of the script's file name
  // (NativeText). On POSIX a backslash in it separates folders, as on Windows.
  bool Open(const std::string& nativeName);
  // The file's full size in bytes.
  bool Size(uint64_t* size);
  // Reads exactly `size` bytes from the current position, or fails.
  bool Read(void* data, uint32_t size);
  void Close();

  const std::string& Error() const { return error_; }

 private:
  intptr_t handle_ = -1;
  std::string error_;
};

// The name under which the builder opens the file a script names: its
// platform form (NativeText), on POSIX with each backslash made a slash.
// Raw files are opened by it; image files, opened by their wide name, are the
// same file wherever narrow names are code page 936 or UTF-8.
std::string ResourceFileName(const std::u16string& fileName);

// The resource script, read in pieces. `path` is used as given on the command
// line. A folder cannot be opened, on every platform.
class ScriptFile {
 public:
  ScriptFile() = default;
  ScriptFile(const ScriptFile&) = delete;
  ScriptFile& operator=(const ScriptFile&) = delete;
  ~ScriptFile();

  bool Open(const std::string& path);
  // Reads up to `capacity` bytes: the count read, 0 at the end of the file,
  // or -1 on failure.
  int64_t Read(void* data, size_t capacity);
  void Close();

  const std::string& Error() const { return error_; }

 private:
  intptr_t handle_ = -1;
  std::string error_;
};

// Reads an image file, opened by its wide name, whole and in one open. False, with `error` saying
// why, when it cannot be opened, is no regular file (found without waiting on it), holds more than
// `largest` bytes (then nothing is read) or cannot be read.
bool ReadWholeWideFile(const std::u16string& name, uint64_t largest, std::vector<uint8_t>* bytes,
                       std::string* error);

// What tells one file from another: two names of one file, through a hard
// link or another path, give the same identity.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of an existing file, named as PackageFile and ScriptFile take
// `path`, as ResourceFile takes `nativeName`, or by wide name as image files
// are opened. False when there is no such file. Nothing is opened for reading.
bool IdentifyFile(const std::string& path, FileIdentity* identity);
bool IdentifyResourceFile(const std::string& nativeName, FileIdentity* identity);
bool IdentifyWideFile(const std::u16string& name, FileIdentity* identity);

// Lets a write to standard output fail when its reader has gone, rather than
// end the program.
void KeepRunningWhenOutputCloses();
