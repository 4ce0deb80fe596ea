#include "program_file.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace devsim {

namespace {

namespace fs = std::filesystem;

// What an ELF header says about a file.
struct ElfInfo {
  bool elf = false;
  int elf_class = 0;  // ELFCLASS32 or ELFCLASS64
  int machine = 0;
  int type = 0;
  bool interpreter = false;  // it names a program loader (dynamically linked)
};

template <typename Ehdr, typename Phdr>
void read_headers(std::ifstream &in, bool little, ElfInfo &info) {
  auto fix16 = [&](uint16_t v) { return little ? v : static_cast<uint16_t>(v >> 8 | v << 8); };
  auto fix32 = [&](uint32_t v) { return little ? v : __builtin_bswap32(v); };
  auto fix = [&](auto v) {
    if constexpr (sizeof v == 8)
      return little ? v : __builtin_bswap64(v);
    else
      return fix32(v);
  };
  Ehdr h{};
  in.seekg(0);
  if (!in.read(reinterpret_cast<char *>(&h), sizeof h)) return;
  info.type = fix16(h.e_type);
  info.machine = fix16(h.e_machine);
  const uint64_t phoff = fix(h.e_phoff);
  const unsigned phnum = std::min<unsigned>(fix16(h.e_phnum), 256);
  if (fix16(h.e_phentsize) != sizeof(Phdr)) return;
  for (unsigned i = 0; i < phnum; ++i) {
    Phdr ph{};
    in.seekg(static_cast<std::streamoff>(phoff + i * sizeof ph));
    if (!in.read(reinterpret_cast<char *>(&ph), sizeof ph)) return;
    if (fix32(ph.p_type) == PT_INTERP) info.interpreter = true;
  }
}

ElfInfo elf_info(const std::string &path) {
  ElfInfo info;
  std::ifstream in(path, std::ios::binary);
  unsigned char ident[EI_NIDENT] = {};
  if (!in.read(reinterpret_cast<char *>(ident), sizeof ident)) return info;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return info;
  info.elf = true;
  info.elf_class = ident[EI_CLASS];
  const bool little = ident[EI_DATA] == ELFDATA2LSB;
  if (info.elf_class == ELFCLASS32)
    read_headers<Elf32_Ehdr, Elf32_Phdr>(in, little, info);
  else if (info.elf_class == ELFCLASS64)
    read_headers<Elf64_Ehdr, Elf64_Phdr>(in, little, info);
  return info;
}

const ElfInfo &this_machine() {
  static const ElfInfo self = elf_info("/proc/self/exe");
  return self;
}

bool same_kind(const ElfInfo &a, const ElfInfo &b) {
  return a.elf && b.elf && a.machine == b.machine && a.elf_class == b.elf_class;
}

// The file a shell runs for `name`: the name itself when it has a slash,
// else the first executable file of that name in PATH.
std::string find_in_path(const std::string &name) {
  if (name.find('/') != std::string::npos) return name;
  const char *env = std::getenv("PATH");
  std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t at = 0;
  for (;;) {
    size_t colon = path.find(':', at);
    std::string dir = path.substr(at, colon == std::string::npos ? colon : colon - at);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) return {};
    at = colon + 1;
  }
}

// Where the simulator library for a program of `kind` may be, in order: the
// program's build folder, devsim's build folder, devsim's installed folder
// for this machine, the multiarch folder of the ARM library.
std::vector<fs::path> preload_candidates(const std::string &program) {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error).parent_path();
  const fs::path installed = self / DEVSIM_INSTALLED_DIR;
  return {
      fs::path(program).parent_path() / ".." / "sim" / "libdevsim.so",
      self / ".." / "sim" / "libdevsim.so",
      installed / "libdevsim.so",
      self / ".." / "lib" / "arm-linux-gnueabihf" / "devsim" / "libdevsim.so",
  };
}

std::string kind_text(const ElfInfo &info) {
  if (info.machine == EM_ARM) return "32-bit ARM";
  return "this machine's";
}

}  // namespace

bool resolve_program(const std::string &name, Target &target, const std::string &preload,
                     std::string &why) {
  const std::string path = find_in_path(name);
  if (path.empty()) {
    why = name + ": not found in PATH";
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    why = "cannot run " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    why = "cannot run " + path + ": " + (S_ISDIR(st.st_mode) ? "a folder" : "not executable");
    return false;
  }
  const ElfInfo info = elf_info(path);
  const bool arm = info.elf && info.machine == EM_ARM && info.elf_class == ELFCLASS32;
  if (!arm && !same_kind(info, this_machine())) {
    why = path + " is no program of this machine or of the ARM board";
    return false;
  }
  if (info.type != ET_EXEC && info.type != ET_DYN) {
    why = path + " is an object file, not a program";
    return false;
  }
  if (!Sim::preloaded()) {
    // The drivers are the kernel's: the program runs as it is.
    if (!arm) {
      why = path + " is no program of the ARM board";
      return false;
    }
    target.program = path;
    target.mode = Mode::kernel;
    return true;
  }
  if (!info.interpreter) {
    why = path + (info.type == ET_DYN ? " is a shared library, not a program"
                                      : " is linked statically: the simulator cannot be preloaded");
    return false;
  }
  target.program = path;
  target.mode = arm ? Mode::qemu : Mode::native;
  if (arm && ::access(target.qemu.c_str(), X_OK) != 0) {
    why = "no ARM emulator at " + target.qemu + " (install qemu-user, or see --qemu)";
    return false;
  }
  if (!preload.empty()) {
    target.preload = preload;
    if (!same_kind(elf_info(preload), info)) {
      why = preload + " is no simulator library for the " + kind_text(info) + " program " + path;
      return false;
    }
    return true;
  }
  for (const fs::path &candidate : preload_candidates(path)) {
    if (same_kind(elf_info(candidate.string()), info)) {
      target.preload = candidate.lexically_normal().string();
      return true;
    }
  }
  why = "no simulator library for the " + kind_text(info) + " program " + path +
        (arm ? " (install devsim-simulator, or see --preload)" : " (see --preload)");
  return false;
}

void default_library_path(Target &target) {
  const fs::path dir = fs::path(target.program).parent_path();
  std::error_code ec;
  if (dir.filename() != "bin") return;
  const fs::path lib = dir.parent_path() / "lib";
  if (fs::is_directory(lib, ec)) target.library_path.push_back(lib.lexically_normal().string());
}

}  // namespace devsim
