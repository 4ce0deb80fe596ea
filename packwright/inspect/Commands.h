// The packinspect command line: the commands and the runner that parses the
// arguments and runs one command (Commands.cpp). What the commands share is in
// CommandSupport.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace inspect {

constexpr int kExitOk = 0;
// The package is damaged, or something asked for could not be done.
constexpr int kExitBad = 1;
constexpr int kExitUsage = 2;

// `args` leaves out the program name.
int RunInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// What the command line asked for.
struct Options {
  std::string command;
  // The command's names in the order it takes them; package is the first.
  std::vector<std::filesystem::path> operands;
  std::vector<std::string> operandTexts;  // the same, byte for byte as given
  std::filesystem::path package;
  bool json = false;
  bool strict = false;
  std::optional<uint32_t> id;
  std::optional<std::filesystem::path> output;
  std::optional<std::string> depfile;  // with target, the package it is for
  std::optional<std::string> target;
  std::optional<std::filesystem::path> sheet;
};

// The commands; each gives the exit status.
int List(const Options& options, std::ostream& out, std::ostream& err);
int Verify(const Options& options, std::ostream& out, std::ostream& err);
int Extract(const Options& options, std::ostream& out, std::ostream& err);
int Sheet(const Options& options, std::ostream& out, std::ostream& err);
int Deps(const Options& options, std::ostream& out, std::ostream& err);
int Diff(const Options& options, std::ostream& out, std::ostream& err);
int Check(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace inspect
