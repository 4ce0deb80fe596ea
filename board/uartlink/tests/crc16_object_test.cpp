// The delivered crc16.o: what its symbol table shows to a linker, and a C
// caller linked with it, for this machine and for the board.
#include "process.h"
#include "program.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Output {
  std::string text;
  int status = -1;
};

// The command's standard output and error, one after the other.
Output capture(const std::vector<std::string> &argv) {
  devsim::Result r = devsim::capture(argv);
  return {r.out + r.err, r.status};
}

struct ObjectCase {
  const char *name;
  std::string build_dir;
  std::string readelf;
  std::string nm;
  const char *elf_class;
  const char *machine;  // empty: whatever this machine is
  std::vector<std::string> run_prefix;
};

void PrintTo(const ObjectCase &c, std::ostream *os) { *os << c.name; }

std::vector<std::string> arm_prefix() {
  devsim::Target arm;
  arm.mode = devsim::Mode::qemu;
  arm.qemu = QEMU_ARM;
  return devsim::qemu_command(arm, {});
}

const std::vector<ObjectCase> &object_cases() {
  static const std::vector<ObjectCase> cases = {
      {"native", NATIVE_BUILD_DIR, NATIVE_READELF, NATIVE_NM, "ELF64", "", {}},
      {"arm",
       ARM_BUILD_DIR,
       ARM_READELF,
       ARM_NM,
       "ELF32",
       "ARM",
       arm_prefix()},
  };
  return cases;
}

class Crc16Object : public ::testing::TestWithParam<ObjectCase> {
 protected:
  void SetUp() override {
    const ObjectCase &c = GetParam();
    object_ = c.build_dir + "/lib/crc16.o";
    if (access(object_.c_str(), R_OK) != 0)
      FAIL() << object_ << " is missing: build the " << c.name << " preset first";
    if (c.readelf.empty() || c.nm.empty()) FAIL() << "binutils for " << c.name << " not found";
  }
  std::string object_;
};

TEST_P(Crc16Object, IsRelocatableForItsMachine) {
  const ObjectCase &c = GetParam();
  Output header = capture({c.readelf, "-h", object_});
  ASSERT_EQ(header.status, 0) << header.text;
  EXPECT_NE(header.text.find(std::string("Class:                             ") + c.elf_class),
            std::string::npos)
      << header.text;
  EXPECT_NE(header.text.find("REL (Relocatable file)"), std::string::npos) << header.text;
  if (*c.machine != '\0') {
    EXPECT_NE(header.text.find(std::string("Machine:                           ") + c.machine),
              std::string::npos)
        << header.text;
  }
}

TEST_P(Crc16Object, ExportsOnlyTheTwoRoutines) {
  Output table = capture({GetParam().nm, "--defined-only", "-C", object_});
  ASSERT_EQ(table.status, 0) << table.text;
  std::set<std::string> exported;
  std::string table_type;
  std::istringstream lines(table.text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type;
    std::getline(fields >> std::ws, name);
    if (type.size() == 1 && isupper(static_cast<unsigned char>(type[0]))) exported.insert(name);
    if (name == "CRC_DATA") table_type = type;
  }
  EXPECT_EQ(exported, (std::set<std::string>{"ca_get_crc", "create_crc16"})) << table.text;
  // Local and in read-only data.
  EXPECT_EQ(table_type, "r") << table.text;
}

TEST_P(Crc16Object, LinksIntoCProgram) {
  const ObjectCase &c = GetParam();
  std::vector<std::string> command;
  for (const std::string &part : c.run_prefix) {
    if (part.empty()) FAIL() << "no emulator to run the " << c.name << " build";
    command.push_back(part);
  }
  command.push_back(c.build_dir + "/testbin/crc16_object_check");
  Output run = capture(command);
  EXPECT_EQ(run.text, "604A E848 48 E8\n");
  EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Build, Crc16Object, ::testing::ValuesIn(object_cases()),
                         [](const ::testing::TestParamInfo<ObjectCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
