// libvellum and vellumprobe against the simulated zone driver, natively and as
// the ARM build under qemu. The library's cases are walked by vellum_walk; the
// driver's log shows what each request carried.
#include "board_test.h"

#include "board_numbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using devsim::Mode;

using namespace devsim::numbers::zone;

constexpr uint32_t kFail = 0x80000000;
constexpr uint32_t kNotOpen = 0x80000001;
constexpr int kENOENT = 2;
constexpr int kEIO = 5;

// One output line of the walker or the driver's log: a leading word and
// key=value fields.
struct Line {
  std::string word;
  std::map<std::string, std::string> fields;

  bool has(const std::string &key) const { return fields.count(key) != 0; }
  const std::string &text(const std::string &key) const {
    static const std::string none;
    auto it = fields.find(key);
    return it == fields.end() ? none : it->second;
  }
  unsigned long number(const std::string &key) const { return std::stoul(text(key), nullptr, 0); }
};

Line parse(const std::string &text) {
  Line line;
  std::istringstream in(text);
  std::string token;
  while (in >> token) {
    size_t eq = token.find('=');
    if (eq == std::string::npos) {
      line.word += (line.word.empty() ? "" : " ") + token;
    } else {
      line.fields[token.substr(0, eq)] = token.substr(eq + 1);
    }
  }
  return line;
}

std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

class VellumTest : public devsim::BoardTest {
 protected:
  // The driver writes its request log only when the file is there.
  void SetUp() override {
    devsim::BoardTest::SetUp();
    control("log");
  }

  std::string entry(const std::string &suffix = "") const {
    return sim.dir() + "/vlm" + (suffix.empty() ? "" : "." + suffix);
  }
  // A blank zone, or one whose information record holds `info`.
  void make_zone(const std::vector<uint32_t> &info = {}) {
    std::ofstream out(entry(), std::ios::binary);
    for (uint32_t v : info) {
      const unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
      out.write(reinterpret_cast<const char *>(b), 4);
    }
  }
  void control(const std::string &name, const std::string &content = "") {
    std::ofstream(entry(name)) << content;
  }
  devsim::Result run_probe() { return devsim::run(mode(), "vellumprobe", sim); }
  // Runs the walker over `steps` (space-separated) and returns its lines.
  std::vector<Line> walk(const std::string &steps) {
    devsim::Result r = devsim::run(mode(), "vellum_walk", sim, words(steps));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<Line> out;
    for (const std::string &l : devsim::lines(r.out)) out.push_back(parse(l));
    return out;
  }
  // The requests the driver received so far, oldest first.
  std::vector<Line> driver_log() const {
    std::vector<Line> out;
    std::ifstream in(entry("log"));
    for (std::string l; std::getline(in, l);) out.push_back(parse(l));
    return out;
  }

  devsim::Sim sim;
};

TEST_P(VellumTest, ProbePrintsTheValueItReadBack) {
  struct Case {
    const char *name;
    bool zone;
    const char *refuse;  // null: the driver serves everything
    const char *line;
  };
  const Case cases[] = {
      {"zone keeps what is written", true, nullptr, "the vellum addr 0x10060, value is 0x500\n"},
      {"node missing", false, nullptr, "the vellum addr 0x10060, value is 0x0\n"},
      {"driver refuses every request", true, "", "the vellum addr 0x10060, value is 0x0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(entry());
    fs::remove(entry("refuse"));
    if (c.zone) make_zone();
    if (c.refuse != nullptr) control("refuse", c.refuse);
    devsim::Result r = run_probe();
    EXPECT_EQ(r.out, c.line);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_P(VellumTest, ProbeWritesFlushesAndReadsBackInOrder) {
  make_zone();
  ASSERT_EQ(run_probe().status, 0);
  std::vector<Line> log = driver_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].number("req"), kWrite);
  EXPECT_EQ(log[0].text("inwords"), "0x10060,0x500");
  EXPECT_EQ(log[1].number("req"), kFlush);
  EXPECT_EQ(log[1].text("inwords"), "0x1");
  EXPECT_EQ(log[2].number("req"), kRead);
  EXPECT_EQ(log[2].text("inwords"), "0x10060");
}

// The second run cannot write, so the value it prints is the one the first
// run left in the zone.
TEST_P(VellumTest, ProbeReadsWhatAnEarlierRunLeftInTheZone) {
  make_zone();
  ASSERT_EQ(run_probe().status, 0);
  control("refuse", "220808\n");
  devsim::Result r = run_probe();
  EXPECT_EQ(r.out, "the vellum addr 0x10060, value is 0x500\n");
  EXPECT_EQ(r.status, 0);
}

// Where each request's buffers point: into the library's own stack, at the
// caller's buffer, or nowhere.
enum class Ptr { null, library, caller };

TEST_P(VellumTest, EachOperationHandsTheDriverItsBuffers) {
  struct Case {
    const char *step;
    uint32_t request;
    Ptr in;
    int in_size;
    const char *in_words;
    Ptr out;
    int out_size;
    Ptr ret;
  };
  const Case cases[] = {
      {"read 0x10060", kRead, Ptr::library, 4, "0x10060", Ptr::caller, 4, Ptr::library},
      {"write 0x10060 0x500", kWrite, Ptr::library, 8, "0x10060,0x500", Ptr::null, 0, Ptr::null},
      {"readbin 3 16", kReadBinary, Ptr::library, 4, "0x3", Ptr::caller, 16, Ptr::library},
      {"readbin 3 0", kReadBinary, Ptr::library, 4, "0x3", Ptr::caller, 0, Ptr::library},
      {"writebin 3 16", kWriteBinary, Ptr::library, 4, "0x3", Ptr::caller, 16, Ptr::null},
      {"readres 32", kReadReserved, Ptr::null, 0, "", Ptr::caller, 32, Ptr::library},
      {"writeres 32", kWriteReserved, Ptr::null, 0, "", Ptr::caller, 32, Ptr::null},
      {"info", kReadInfo, Ptr::null, 0, "", Ptr::caller, 36, Ptr::library},
      {"flush 1", kFlush, Ptr::library, 4, "0x1", Ptr::null, 0, Ptr::null},
      {"flush 0", kFlush, Ptr::library, 4, "0x0", Ptr::null, 0, Ptr::null},
  };
  make_zone();
  std::string steps;
  for (const Case &c : cases) steps += std::string(c.step) + " ";
  std::vector<Line> out = walk(steps);
  std::vector<Line> log = driver_log();
  ASSERT_EQ(out.size(), std::size(cases));
  ASSERT_EQ(log.size(), std::size(cases));

  auto check = [](const char *what, unsigned long addr, Ptr want, unsigned long caller) {
    switch (want) {
      case Ptr::null:
        EXPECT_EQ(addr, 0u) << what;
        break;
      case Ptr::library:
        EXPECT_NE(addr, 0u) << what;
        EXPECT_NE(addr, caller) << what;
        break;
      case Ptr::caller:
        EXPECT_EQ(addr, caller) << what;
        break;
    }
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.step);
    const Line &got = log[i];
    unsigned long caller = out[i].has("buf") ? out[i].number("buf") : 1;
    EXPECT_EQ(got.number("req"), c.request);
    check("in", got.number("in"), c.in, caller);
    EXPECT_EQ(got.number("insize"), unsigned(c.in_size));
    EXPECT_EQ(got.text("inwords"), c.in_words);
    check("out", got.number("out"), c.out, caller);
    EXPECT_EQ(got.number("outsize"), unsigned(c.out_size));
    check("bytes returned", got.number("ret"), c.ret, caller);
  }
}

TEST_P(VellumTest, WrittenDataComesBackAndOutlivesTheRun) {
  make_zone();
  std::vector<Line> out = walk(
      "writebin 5 8 readbin 5 12 writeres 4 readres 4 "
      "write 7 0xdeadbeef read 7");
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0].number("result"), 0u);
  EXPECT_EQ(out[1].number("result"), 8u);
  EXPECT_EQ(out[1].text("data"), "05060708090a0b0ceeeeeeee");
  EXPECT_EQ(out[2].number("result"), 0u);
  EXPECT_EQ(out[3].number("result"), 4u);
  EXPECT_EQ(out[3].text("data"), "80818283");
  EXPECT_EQ(out[4].number("result"), 0u);
  EXPECT_EQ(out[5].number("result"), 4u);
  EXPECT_EQ(out[5].text("value"), "0xdeadbeef");

  std::vector<Line> again = walk("readbin 5 8 read 7");
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].text("data"), "05060708090a0b0c");
  EXPECT_EQ(again[1].text("value"), "0xdeadbeef");
}

TEST_P(VellumTest, NullDataPointerFailsWithoutOpeningTheNode) {
  struct Case {
    const char *step;
    uint32_t result;
  };
  const Case cases[] = {
      {"read 1 null", 0},           {"readbin 1 8 null", 0},    {"readres 8 null", 0},
      {"writebin 1 8 null", kFail}, {"writeres 8 null", kFail}, {"info null", kFail},
  };
  make_zone();
  std::string steps;
  for (const Case &c : cases) steps += std::string(c.step) + " ";
  std::vector<Line> out = walk(steps + "isopen");
  ASSERT_EQ(out.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(out[i].number("result"), cases[i].result) << cases[i].step;
  }
  EXPECT_EQ(out.back().word, "isopen 0");
  EXPECT_TRUE(driver_log().empty());
}

// Every operation under each cause of failure: the node cannot be opened, or
// the driver refuses the request.
TEST_P(VellumTest, FailuresMapToTheOperationsResults) {
  struct Op {
    const char *step;
    bool plain_read;  // returns a byte count instead of a status
  };
  const Op ops[] = {
      {"read 1", true},   {"readbin 1 8", true},   {"readres 8", true},   {"write 1 2", false},
      {"flush 1", false}, {"writebin 1 8", false}, {"writeres 8", false}, {"info", false},
  };
  struct Cause {
    const char *name;
    bool zone;
    uint32_t status;
    int err;
  };
  const Cause causes[] = {
      {"node cannot be opened", false, kNotOpen, kENOENT},
      {"driver refuses", true, kFail, kEIO},
  };
  for (const Cause &cause : causes) {
    SCOPED_TRACE(cause.name);
    fs::remove(entry());
    control("log");
    if (cause.zone) {
      make_zone();
      control("refuse");
    }
    std::string steps;
    for (const Op &op : ops) steps += std::string(op.step) + " ";
    std::vector<Line> out = walk(steps);
    ASSERT_EQ(out.size(), std::size(ops));
    for (size_t i = 0; i < std::size(ops); ++i) {
      SCOPED_TRACE(ops[i].step);
      EXPECT_EQ(out[i].number("result"), ops[i].plain_read ? 0u : cause.status);
      EXPECT_EQ(out[i].number("errno"), unsigned(cause.err));
    }
    // A refusal comes from the driver: every request reached it.
    EXPECT_EQ(driver_log().size(), cause.zone ? std::size(ops) : 0u);
  }
}

TEST_P(VellumTest, FailedOpenIsTriedAgainOnTheNextCall) {
  std::vector<Line> out = walk("init read 1 write 1 2 isopen mkzone read 1 isopen");
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out[0].number("result"), kFail);
  EXPECT_EQ(out[0].number("errno"), unsigned(kENOENT));
  EXPECT_EQ(out[1].number("result"), 0u);
  EXPECT_EQ(out[2].number("result"), kNotOpen);
  EXPECT_EQ(out[3].word, "isopen 0");
  EXPECT_EQ(out[5].number("result"), 4u);
  EXPECT_EQ(out[6].word, "isopen 1");
}

TEST_P(VellumTest, DeinitClosesOnceAndTheNextCallReopens) {
  make_zone();
  std::vector<Line> out = walk("read 1 init isopen deinit isopen deinit isopen read 1 isopen");
  ASSERT_EQ(out.size(), 9u);
  EXPECT_EQ(out[0].number("result"), 4u);
  EXPECT_EQ(out[1].number("result"), 0u);
  EXPECT_EQ(out[2].word, "isopen 1");  // init keeps the open descriptor
  EXPECT_EQ(out[3].number("result"), 0u);
  EXPECT_EQ(out[4].word, "isopen 0");
  EXPECT_EQ(out[5].number("result"), 0u);
  EXPECT_EQ(out[6].word, "isopen 0");
  EXPECT_EQ(out[7].number("result"), 4u);
  EXPECT_EQ(out[8].word, "isopen 1");
  EXPECT_EQ(driver_log().size(), 2u);
}

// A positive ioctl result is success; data without a byte count arrives but
// the plain reads report 0 for it.
TEST_P(VellumTest, DriverAnswersThatStillCountAsSuccess) {
  struct Case {
    const char *control;
    const char *content;
    uint32_t read_count;
    uint32_t binary_count;
  };
  const Case cases[] = {
      {"positive", "7", 4, 4},
      {"nocount", "", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.control);
    fs::remove(entry("positive"));
    fs::remove(entry("nocount"));
    make_zone({11, 12, 13, 21, 22, 23, 31, 32, 33});
    control(c.control, c.content);
    std::vector<Line> out = walk("write 1 0x22 read 1 writebin 2 4 readbin 2 4 info flush 1");
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0].number("result"), 0u);
    EXPECT_EQ(out[1].number("result"), c.read_count);
    EXPECT_EQ(out[1].text("value"), "0x22");
    EXPECT_EQ(out[2].number("result"), 0u);
    EXPECT_EQ(out[3].number("result"), c.binary_count);
    EXPECT_EQ(out[3].text("data"), "02030405");
    EXPECT_EQ(out[4].number("result"), 0u);
    EXPECT_EQ(out[4].text("fields"), "11,12,13,21,22,23,31,32,33");
    EXPECT_EQ(out[5].number("result"), 0u);
  }
}

// Without the log file the driver writes no log.
TEST_P(VellumTest, LogIsWrittenOnlyWhenAskedFor) {
  fs::remove(entry("log"));
  make_zone();
  devsim::Result r = run_probe();
  EXPECT_EQ(r.out, "the vellum addr 0x10060, value is 0x500\n");
  EXPECT_FALSE(fs::exists(entry("log")));
}

DEVSIM_BOTH_WAYS(VellumTest);

// The delivered files as a board image would take them: the soname, only the
// bound names exported, and the probe needing the library by its soname.
class VellumElfTest : public devsim::BoardTest {
 protected:
  // What a tool printed, standard output then standard error.
  static std::string capture(const std::vector<std::string> &argv) {
    devsim::Result r = devsim::capture(argv);
    return r.out + r.err;
  }
  std::string tool(const std::string &name) const {
    return mode() == Mode::qemu ? "arm-linux-gnueabihf-" + name : name;
  }
};

TEST_P(VellumElfTest, LibraryExportsOnlyTheBoundNames) {
  fs::path probe = devsim::program_path(mode(), "vellumprobe");
  fs::path lib = probe.parent_path().parent_path() / "lib" / "libvellum.so";
  ASSERT_TRUE(fs::exists(lib)) << lib;

  std::vector<std::string> exported;
  std::istringstream nm(capture({tool("nm"), "-D", "--defined-only", lib.string()}));
  for (std::string line; std::getline(nm, line);) {
    std::vector<std::string> w = words(line);
    if (!w.empty()) exported.push_back(w.back());
  }
  std::sort(exported.begin(), exported.end());
  const std::vector<std::string> bound = {
      "DeviceIoControl", "Vellum_Deinit",      "Vellum_Flush",         "Vellum_Init",
      "Vellum_Read",     "Vellum_ReadBinary",  "Vellum_ReadInfo",      "Vellum_ReadReserved",
      "Vellum_Write",    "Vellum_WriteBinary", "Vellum_WriteReserved",
  };
  EXPECT_EQ(exported, bound);

  std::string lib_dynamic = capture({tool("readelf"), "-d", lib.string()});
  EXPECT_NE(lib_dynamic.find("Library soname: [libvellum.so]"), std::string::npos) << lib_dynamic;
  std::string probe_dynamic = capture({tool("readelf"), "-d", probe.string()});
  EXPECT_NE(probe_dynamic.find("Shared library: [libvellum.so]"), std::string::npos)
      << probe_dynamic;
  // An empty entry in the search path would load a libvellum.so from the
  // working folder.
  EXPECT_NE(probe_dynamic.find("Library runpath: [$ORIGIN/../lib]"), std::string::npos)
      << probe_dynamic;

  if (mode() == Mode::qemu) {
    std::string header = capture({tool("readelf"), "-h", lib.string()});
    EXPECT_NE(header.find("ELF32"), std::string::npos) << header;
    EXPECT_NE(header.find("ARM"), std::string::npos) << header;
  }
}

// What a board image's build does with the delivered files: stage them with
// DESTDIR, find them through the pkg-config file, and compile and link a C
// caller with the flags it gives, using the compiler of the build's machine.
TEST_P(VellumElfTest, InstallStagesWhatACCallerBuildsAgainst) {
  const std::string cc = mode() == Mode::qemu ? VELLUM_ARM_CC : VELLUM_NATIVE_CC;
  ASSERT_FALSE(cc.empty()) << "no C compiler for the board";
  ASSERT_FALSE(std::string(VELLUM_PKG_CONFIG).empty()) << "pkg-config is missing";
  fs::path build =
      fs::path(devsim::program_path(mode(), "vellumprobe")).parent_path().parent_path();
  devsim::TempFolder staging("vellum-stage");
  const fs::path stage = staging.path();
  // The ARM build installs its libraries into the multiarch folder.
  const std::string libdir = mode() == Mode::qemu ? "usr/lib/arm-linux-gnueabihf" : "usr/lib";

  // The library, the files to build against it, and the probe.
  for (const char *component : {"vellum", "board-dev", "board"}) {
    devsim::Result install = devsim::capture(
        {VELLUM_CMAKE, "--install", build.string(), "--prefix", "/usr", "--component", component},
        {"DESTDIR=" + stage.string()});
    ASSERT_EQ(install.status, 0) << component << ": " << install.out << install.err;
  }
  for (const std::string &file :
       {libdir + "/libvellum.so", std::string("usr/include/vellum.h"),
        std::string("usr/include/vellum_ioctl.h"), std::string("usr/bin/vellumprobe")}) {
    EXPECT_TRUE(fs::is_regular_file(stage / file)) << file;
  }
  // Paths as the board sees them; the build's sysroot is put in front by pkg-config.
  std::ifstream pc_file(stage / libdir / "pkgconfig/libvellum.pc");
  std::stringstream pc;
  pc << pc_file.rdbuf();
  EXPECT_NE(pc.str().find("prefix=/usr\n"), std::string::npos) << pc.str();

  devsim::Result flags =
      devsim::capture({VELLUM_PKG_CONFIG, "--cflags", "--libs", "libvellum"},
                      {"PKG_CONFIG_SYSROOT_DIR=" + stage.string(),
                       "PKG_CONFIG_LIBDIR=" + (stage / libdir / "pkgconfig").string()});
  ASSERT_EQ(flags.status, 0) << flags.out << flags.err;
  EXPECT_EQ(words(flags.out + flags.err),
            (std::vector<std::string>{"-I" + (stage / "usr/include").string(),
                                      "-L" + (stage / libdir).string(), "-lvellum"}));

  const fs::path source = stage / "caller.c";
  std::ofstream(source) << "#include <vellum.h>\n"
                           "int main(void) {\n"
                           "  VELLUM_INFO_T info;\n"
                           "  u32 value = 0;\n"
                           "  if (Vellum_Init() != VELLUM_OK) return 1;\n"
                           "  Vellum_Read(0x10060, &value);\n"
                           "  Vellum_ReadInfo(&info);\n"
                           "  return Vellum_Deinit() == VELLUM_OK ? 0 : 1;\n"
                           "}\n";
  const fs::path caller = stage / "caller";
  std::vector<std::string> compile = {
      cc,        "-std=c99",      "-Wall", "-Wextra",      "-Wpedantic",
      "-Werror", source.string(), "-o",    caller.string()};
  for (const std::string &flag : words(flags.out)) compile.push_back(flag);
  devsim::Result compiled = devsim::capture(compile);
  ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
  std::string dynamic = capture({tool("readelf"), "-d", caller.string()});
  EXPECT_NE(dynamic.find("Shared library: [libvellum.so]"), std::string::npos) << dynamic;
}

DEVSIM_BOTH_WAYS(VellumElfTest);

}  // namespace
