// A fresh temporary folder for one test, removed with everything in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class TestFolder {
 public:
  TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  ~TestFolder();

  const std::filesystem::path& Path() const { return path_; }

  // Writes `bytes` to the file `name` (relative to the folder, '/' separated),
  // making the folders on the way; gives the file's full path.
  std::filesystem::path Write(const std::filesystem::path& name, std::string_view bytes) const;
  std::filesystem::path Write(const std::filesystem::path& name,
                              const std::vector<uint8_t>& bytes) const;
  std::string Read(const std::filesystem::path& name) const;
  std::vector<uint8_t> ReadBytes(const std::filesystem::path& name) const;
  bool Exists(const std::filesystem::path& name) const;

 private:
  std::filesystem::path path_;
};
