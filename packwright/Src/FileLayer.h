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

// A resource file read whole: opened for reading, shared for reading and writing.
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

// What identifies one version of a file, for reusing a decode of it.
struct FileStamp {
  uint64_t size = 0;
  int64_t modified = 0;  // modification time in the platform's finest unit
  bool operator==(const FileStamp&) const = default;
};

// Image files are opened by their wide name. Both return false when the file
// cannot be opened or read.
bool StatWideFile(const std::u16string& name, FileStamp* stamp);
bool ReadWideFile(const std::u16string& name, std::vector<uint8_t>* bytes, FileStamp* stamp);
