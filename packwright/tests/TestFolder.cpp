/*
 * Gives a test its own directory under the system's temporary one, created by the constructor and
 * deleted as a whole tree by the destructor. Writes and reads use binary streams, so line endings
 * stay as they are, and throw std::runtime_error when a file cannot be written or opened. Names
 * must be relative, since joining an absolute path to path_ drops path_.
 */
#include "TestFolder.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace {

std::filesystem::path FreshFolder() {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    const std::filesystem::path candidate =
        base / ("packwright-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    // create_directory gives false for a directory that already exists, so a taken name moves on
    // to the next counter value; other errors throw and end the loop.
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
}

}  // namespace

TestFolder::TestFolder() : path_(FreshFolder()) {}

TestFolder::~TestFolder() {
  std::error_code ignored;
  // With an error_code, a failed removal does not throw out of the destructor, which would end the
  // program.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TestFolder::Write(const std::filesystem::path& name,
                                        std::string_view bytes) const {
  const std::filesystem::path file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

std::filesystem::path TestFolder::Write(const std::filesystem::path& name,
                                        const std::vector<uint8_t>& bytes) const {
  return Write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string TestFolder::Read(const std::filesystem::path& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + name.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> TestFolder::ReadBytes(const std::filesystem::path& name) const {
  const std::string bytes = Read(name);
  // Each char converts modulo 256, so 0xFF comes back as 255 even where char is signed.
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool TestFolder::Exists(const std::filesystem::path& name) const {
  return std::filesystem::exists(path_ / name);
}
