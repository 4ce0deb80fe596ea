// Files of both tools: one handle type with its reader and writer, and what
// the system says about names. One implementation per platform, chosen by the
// build: File-posix.cpp and File-win32.cpp; the loops and SamePlace are
// shared (File.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// What an open for reading lets through. A folder is refused by both, on every
// platform.
enum class Readable {
  kAnyFile,      // also a pipe or device, whose open may wait for the other end
  kRegularFile,  // only a file on disk; the open never waits on anything else
};

// One open file, closed when it goes. Files are shared for reading and
// writing with other processes. Each call that fails keeps the system's text
// (SystemErrorText) or the platform's own (Messages.h) in Error().
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();  // closes a file still open, ignoring the result

  // An existing file, for reading: by its narrow name, used as given; by its
  // wide name, as the builder opens images (on POSIX the UTF-8 form, with a
  // backslash separating folders); by a path in the platform's own form.
  bool OpenToRead(const std::string& name, Readable readable);
  bool OpenToRead(const std::u16string& name, Readable readable);
  bool OpenToRead(const std::filesystem::path& path, Readable readable);
  // Created or truncated, for reading and writing.
  bool Create(const std::string& path);
  // Created for writing under a name that must not exist yet; a link there
  // counts as existing and is never followed. Not shared with others.
  // *taken says whether it failed because the name exists.
  bool CreateNew(const std::filesystem::path& path, bool* taken);

  bool IsOpen() const { return handle_ != kClosed; }

  // The reader.
  bool Size(uint64_t* size);
  // Up to `capacity` bytes: the count read, 0 at the end of the file, or -1.
  int64_t ReadSome(void* data, size_t capacity);
  // Exactly `size` bytes from the current position, or at `offset`.
  bool ReadExactly(void* data, size_t size);
  bool ReadExactlyAt(uint64_t offset, void* data, size_t size);

  // The writer.
  // Positions at `offset` bytes from the start of the file.
  bool Seek(uint64_t offset);
  bool WriteAll(const void* data, size_t size);

  // True when the file is closed, also when it was not open.
  bool Close();

  const std::string& Error() const { return error_; }

 private:
  static constexpr intptr_t kClosed = -1;

  bool Opened(intptr_t handle, Readable readable);
  // One system call each: the count done, or -1 with error_ set. A write does
  // at least one byte; a read gives 0 at the end of the file.
  int64_t ReadOnce(void* data, size_t size);
  int64_t ReadOnceAt(uint64_t offset, void* data, size_t size);
  int64_t WriteOnce(const void* data, size_t size);

  intptr_t handle_ = kClosed;
  std::string error_;
};

// What tells one file from another: two names of one file, through a hard
// link or another path, give the same identity.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of an existing file, named as File's OpenToRead takes it. False
// when there is no such file. Nothing is opened for reading.
bool IdentifyFile(const std::string& name, FileIdentity* identity);
bool IdentifyFile(const std::u16string& name, FileIdentity* identity);
// Whether two narrow names are one place: the same existing file or, when
// neither exists yet, the same last part in the same folder, both found as
// the system finds them (through links, "." and "..").
bool SamePlace(const std::string& first, const std::string& second);
// What separates the folders of a narrow name.
extern const char kFolderSeparators[];
// Whether two last parts of names are one name in one folder: the same bytes
// on POSIX; on Windows also when they differ only in case.
bool SameNameInFolder(const std::string& first, const std::string& second);

// The name under which a file a script names is opened: on POSIX each
// backslash becomes a slash, so one script finds the same files on both
// hosts; Windows separates folders with a backslash itself.
std::string ScriptNameAsPath(std::string nativeName);

// Whether an existing `path` may be replaced by a file: false, with `error`
// saying why, for a folder and, where the replacing rename would put a file in
// its place, for a device or a pipe. True when there is nothing there.
bool MayReplace(const std::filesystem::path& path, std::string* error);
// Renames `from` to `to`, replacing what is there.
bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to,
                std::string* error);
// Removes `path`, ignoring failure.
void RemoveFile(const std::filesystem::path& path);

// `name` (narrow, as File takes it) as a full path: joined to the current
// folder unless it is one already; on Windows resolved as the system resolves
// it, with "." and ".." taken out. False, with `error` saying why, when that
// cannot be done.
bool FullFileName(const std::string& name, std::string* full, std::string* error);
