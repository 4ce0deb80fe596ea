// The Windows builder under wine and the Linux builder, run on the same script
// and files, must write the same package byte for byte and print the same
// report, the Windows one in the C runtime's text mode.
//
// Environment: PACKWRIGHT_LINUX_CMD (the Linux builder), PACKWRIGHT_CMD (the
// .exe) and PACKWRIGHT_WRAPPER (what starts it), as wine-session.sh sets them.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

namespace fs = std::filesystem;

using Bytes = std::string;

struct Result {
  int status = -1;
  Bytes out;
  Bytes err;
};

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Runs `argv` in `folder` with standard input empty and both output streams
// on pipes.
Result RunProgram(const std::vector<std::string>& argv, const fs::path& folder) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    if (chdir(folder.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Result result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  Bytes* sinks[2] = {&result.out, &result.err};
  int openStreams = 2;
  while (openStreams > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --openStreams;
      }
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// What the Windows C runtime makes of a report on a pipe: every "\n" is
// written as "\r\n", also the one after a "\r" the text already holds.
Bytes TextMode(const Bytes& text) {
  Bytes converted;
  for (char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<Bytes> ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void PutLe(Bytes* out, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

struct Rgba {
  uint8_t r, g, b, a;
};

// A 24-bit BMP, rows stored bottom-up and padded to 4 bytes.
Bytes Bmp24(uint32_t width, uint32_t height, const std::vector<Rgba>& pixels) {
  const uint32_t stride = (width * 3 + 3) & ~3u;
  Bytes bmp = "BM";
  PutLe(&bmp, 54 + stride * height, 4);
  PutLe(&bmp, 0, 4);
  PutLe(&bmp, 54, 4);
  PutLe(&bmp, 40, 4);
  PutLe(&bmp, width, 4);
  PutLe(&bmp, height, 4);
  PutLe(&bmp, 1, 2);
  PutLe(&bmp, 24, 2);
  PutLe(&bmp, 0, 4);
  PutLe(&bmp, stride * height, 4);
  PutLe(&bmp, 2835, 4);
  PutLe(&bmp, 2835, 4);
  PutLe(&bmp, 0, 4);
  PutLe(&bmp, 0, 4);
  for (uint32_t row = height; row-- > 0;) {
    for (uint32_t x = 0; x < width; ++x) {
      const Rgba& p = pixels[row * width + x];
      bmp += static_cast<char>(p.b);
      bmp += static_cast<char>(p.g);
      bmp += static_cast<char>(p.r);
    }
    bmp.append(stride - width * 3, '\0');
  }
  return bmp;
}

Bytes Png(uint32_t width, uint32_t height, const std::vector<Rgba>& pixels) {
  Bytes png;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        static_cast<Bytes*>(context)->append(static_cast<const char*>(data),
                                             static_cast<size_t>(size));
      },
      &png, static_cast<int>(width), static_cast<int>(height), 4, pixels.data(),
      static_cast<int>(width * 4));
  return png;
}

// Distinct colours with every alpha from opaque to transparent.
std::vector<Rgba> Pattern(uint32_t width, uint32_t height, bool withAlpha) {
  std::vector<Rgba> pixels;
  for (uint32_t i = 0; i < width * height; ++i) {
    const uint8_t alpha = withAlpha ? static_cast<uint8_t>(255 - (i * 37) % 256) : 255;
    pixels.push_back({static_cast<uint8_t>(i * 53), static_cast<uint8_t>(255 - i * 29),
                      static_cast<uint8_t>(i * 91 + 7), alpha});
  }
  return pixels;
}

struct File {
  const char* name;
  Bytes bytes;
};

// Every file a case may name; names stay ASCII, as wine maps other names
// through the ANSI code page.
std::vector<File> Files() {
  return {
      {"font.bin", Bytes("0123456789")},
      {"empty.bin", Bytes()},
      {"beep.wav", Bytes("RIFF\x04\0\0\0WAVE\0\x01\x02", 15)},
      {"logo.bmp", Bmp24(3, 2, Pattern(3, 2, false))},
      {"odd.bmp", Bmp24(3, 3, Pattern(3, 3, false))},
      {"res/warn.png", Png(5, 4, Pattern(5, 4, true))},
      {"res/arrow.png", Png(1, 7, Pattern(1, 7, true))},
      {"notes.txt", Bytes("not an image\r\n")},
  };
}

struct Case {
  const char* name;
  Bytes script;
  std::vector<std::string> args = {"main.rc", "out.pkg"};
};

std::vector<Case> Cases() {
  return {
      {"every kind of entry",
       "; boot screens\r\n"
       "\r\n"
       "100 BITMAP logo.bmp\r\n"
       "101   bitmapargb8888   res\\warn.png\r\n"
       "0x20 BIN font.bin spare words\r\n"
       "007 Wav beep.wav\n"
       "-1 PNG res\\arrow.png\n"
       "5 BIN missing.bin\n"
       "100 bin dup.bin\n"
       "  103 BIN empty.bin\n"
       "104 bitmaprgb565 res\\warn.png\n"
       "105 png logo.bmp\n"
       "106 BITMAP odd.bmp\n"
       "107 BITMAP notes.txt\n"
       "108 BITMAP missing.bmp\n"
       "109 BIN logo.bmp\n"
       "4294967295 WAV res\\arrow.png\n"
       "110 BIN gone.bin"},
      {"unknown type word ends the build",
       "1 BIN font.bin\n2 BITMAP odd.bmp\n3 BIN2 font.bin\n4 BIN font.bin\n"},
      {"empty script", ""},
      {"only missing raw files", "1 BIN a.bin\n2 WAV b.wav\n"},
      {"package cannot be created", "1 BIN font.bin\n", {"main.rc", "nofolder/out.pkg"}},
      {"script cannot be opened", "1 BIN font.bin\n", {"nothere.rc", "out.pkg"}},
      {"no arguments", "1 BIN font.bin\n", {}},
      {"three arguments", "1 BIN font.bin\n", {"main.rc", "out.pkg", "extra"}},
  };
}

// One side's run in a folder of its own, made from the same files.
struct Side {
  Result result;
  std::optional<Bytes> package;
};

class SamePackage : public ::testing::Test {
 protected:
  void SetUp() override {
    linux_ = Env("PACKWRIGHT_LINUX_CMD");
    exe_ = Env("PACKWRIGHT_CMD");
    wrapper_ = Env("PACKWRIGHT_WRAPPER");
    // Without both builders this test proves nothing, so it fails.
    ASSERT_FALSE(linux_.empty()) << "PACKWRIGHT_LINUX_CMD is not set";
    ASSERT_FALSE(exe_.empty()) << "PACKWRIGHT_CMD is not set; run through wine-session.sh";
    ASSERT_TRUE(fs::exists(exe_)) << exe_;
    char pattern[] = "/tmp/packwright-same.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  Side RunSide(const std::string& which, const Case& c, const std::vector<std::string>& command) {
    const fs::path folder = root_ / which;
    for (const File& file : Files()) WriteFile(folder / file.name, file.bytes);
    WriteFile(folder / "main.rc", c.script);
    WriteFile(folder / "out.pkg", "left from an earlier run");
    std::vector<std::string> argv = command;
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Side side;
    side.result = RunProgram(argv, folder);
    side.package = ReadFile(folder / "out.pkg");
    return side;
  }

  std::vector<std::string> ExeCommand() const {
    if (wrapper_.empty()) return {exe_};
    return {wrapper_, exe_};
  }

  std::string linux_, exe_, wrapper_;
  fs::path root_;
};

TEST_F(SamePackage, BothBuildersWriteTheSameBytes) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "linux");
    fs::remove_all(root_ / "windows");
    const Side onLinux = RunSide("linux", c, {linux_});
    const Side onWindows = RunSide("windows", c, ExeCommand());
    EXPECT_EQ(onWindows.result.status, onLinux.result.status);
    EXPECT_EQ(onWindows.result.out, TextMode(onLinux.result.out));
    // The reasons on standard error name system messages, which differ; wine
    // must add nothing of its own.
    EXPECT_EQ(onWindows.result.err.empty(), onLinux.result.err.empty())
        << "from the .exe: " << onWindows.result.err << "\nfrom Linux: " << onLinux.result.err;
    ASSERT_TRUE(onLinux.package.has_value());
    ASSERT_TRUE(onWindows.package.has_value());
    EXPECT_TRUE(*onWindows.package == *onLinux.package)
        << "packages differ: " << onWindows.package->size() << " bytes from the .exe, "
        << onLinux.package->size() << " from Linux";
  }
}

// Names outside ASCII reach the console in code page 936 on Windows; the
// package does not hold names, so it stays the same.
TEST_F(SamePackage, NamesReachTheConsoleInCodePage936) {
  // "ni hao" and "hao" in GBK; neither file exists.
  const Case c{"names in code page 936",
               "1 BIN \xC4\xE3\xBA\xC3.bin\n2 BITMAP \xBA\xC3.bmp\n3 BIN font.bin\n"};
  const Side onLinux = RunSide("linux", c, {linux_});
  const Side onWindows = RunSide("windows", c, ExeCommand());
  EXPECT_EQ(onWindows.result.status, 0);
  EXPECT_EQ(onWindows.result.out,
            "Open \xC4\xE3\xBA\xC3.binFailed\r\n"
            "Current File Offset[36]\r\r\n"
            "2   BITMAP  \xBA\xC3.bmp\r\n"
            "    Width:0\r\n"
            "    Height:0\r\n"
            "Current File Offset[88]\r\r\n"
            "3   BIN  font.bin\r\n"
            "    Width:0\r\n"
            "    Height:0\r\n");
  ASSERT_TRUE(onLinux.package.has_value());
  ASSERT_TRUE(onWindows.package.has_value());
  EXPECT_TRUE(*onWindows.package == *onLinux.package);
}

}  // namespace
