// Runs a program as a black box: its arguments, its working folder, its two
// output streams captured apart, and its exit status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct ProcessResult {
  int status = -1;  // the exit status as the shell sees it; 128 + n for signal n
  std::string out;
  std::string err;
};

// Where the program's standard output goes. SIGPIPE is at its default in the
// program, so a program that must outlive its reader has to see to it itself.
enum class StandardOutput {
  kCaptured,    // into ProcessResult::out
  kReaderGone,  // a pipe whose reader went away before the program started
  kFullDevice,  // /dev/full: every write fails with ENOSPC
};

// `command[0]` is looked up on PATH when it holds no slash.
ProcessResult RunProcess(const std::vector<std::string>& command,
                         const std::filesystem::path& workFolder,
                         StandardOutput output = StandardOutput::kCaptured);

// The program under test and what runs it, from the environment:
// PACKWRIGHT_CMD names the binary; PACKWRIGHT_WRAPPER, when set, is a command
// put in front of it (words split at spaces), such as wine.
std::vector<std::string> ProgramCommand(const std::vector<std::string>& arguments);
ProcessResult RunProgram(const std::vector<std::string>& arguments,
                         const std::filesystem::path& workFolder,
                         StandardOutput output = StandardOutput::kCaptured);
bool ProgramIsWrapped();
// RunProgram under an address-space limit, set by a POSIX shell; natively only.
ProcessResult RunProgramUnderMemoryLimit(const std::vector<std::string>& arguments,
                                         const std::filesystem::path& workFolder,
                                         uint64_t limitKiB);

// What the Windows C runtime makes of output on a pipe: every "\n" is written
// as "\r\n", also the one after a "\r" the text already holds.
std::string TextModeOutput(const std::string& written);
// Standard output as the test reads it: with PACKWRIGHT_TEXT_MODE=1 the
// program's runtime writes it in text mode.
std::string AsConsoleOutput(const std::string& written);

// The value of an environment variable; empty when it is not set.
std::string EnvironmentValue(const char* name);
