/*
 * Runs a child process with its output streams on pipes and returns what it wrote and how it
 * ended. RunProcess prepares the descriptors, forks and lets Collect read until both streams end;
 * it waits for the child only after that, since a child blocked on a full pipe would not exit. The
 * functions for the program under test build their command from the environment and go through
 * RunProcess. A pipe, fork, poll or wait that fails in the parent throws, while a child that
 * cannot enter its folder or start its program exits with 126 or 127.
 */
#include "ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// Runs of spaces count as one and quotes have no meaning, so a word cannot hold a space.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
    const size_t end = text.find(' ', at);
    words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    // After the last word this is npos, from which the next search finds nothing, and the loop
    // ends.
    at = end;
  }
  return words;
}

// Reads errno, so it must come straight after the call that failed.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Drains both pipes together, so a child that fills one while the other is
// not read cannot stall.
void Collect(int outFd, int errFd, ProcessResult* result) {
  // Takes over both descriptors and closes each at its end. poll passes over a negative
  // descriptor, which is how a missing or finished stream is left out.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&result->out, &result->err};
  int open = outFd < 0 ? 1 : 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read: a closed writer may report a hang-up without POLLIN, and the
      // read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      }
    }
  }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& command,
                         const std::filesystem::path& workFolder, StandardOutput output) {
  if (command.empty()) throw std::invalid_argument("RunProcess: empty command");
  int outPipe[2];
  int errPipe[2];
  if (output == StandardOutput::kFullDevice) {
    outPipe[0] = -1;
    // Close-on-exec removes this descriptor when the program starts; the copy that dup2 makes in
    // the child does not carry the flag and stays.
    outPipe[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (outPipe[1] < 0) Fail("/dev/full");
  } else if (pipe2(outPipe, O_CLOEXEC) != 0) {
    Fail("pipe");
  }
  if (output == StandardOutput::kReaderGone) {
    // Closed before the fork, so the child holds no reading end either and its first write meets a
    // broken pipe.
    close(outPipe[0]);
    outPipe[0] = -1;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) Fail("pipe");

  // Built before the fork because allocating memory is not async-signal-safe. The pointers lead
  // into `command`, which outlives the exec.
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const std::string folder = workFolder.string();

  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    // Only async-signal-safe calls from here on. The program dies with the
    // test, however the test ends; this thread waits for it meanwhile.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would come; the changed parent id
    // shows it.
    if (getppid() != parent) _exit(127);
    // An ignored signal stays ignored across exec, so the default is set here.
    signal(SIGPIPE, SIG_DFL);
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    // This comes before the exec, so a relative program path with a slash is resolved from the
    // work folder.
    if (chdir(folder.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // While the parent holds a writing end, Collect would not see the stream end.
  close(outPipe[1]);
  close(errPipe[1]);

  ProcessResult result;
  Collect(outPipe[0], errPipe[0], &result);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) Fail("waitpid");
  }
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A program killed by SIGKILL, signal 9, gives 137.
    result.status = 128 + WTERMSIG(status);
  }
  return result;
}

std::vector<std::string> ProgramCommand(const std::vector<std::string>& arguments) {
  const std::string program = EnvironmentValue("PACKWRIGHT_CMD");
  if (program.empty()) throw std::runtime_error("PACKWRIGHT_CMD is not set");
  std::vector<std::string> command = Words(EnvironmentValue("PACKWRIGHT_WRAPPER"));
  // The program's path is added whole, so unlike the wrapper it may hold spaces.
  command.push_back(program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

ProcessResult RunProgram(const std::vector<std::string>& arguments,
                         const std::filesystem::path& workFolder, StandardOutput output) {
  return RunProcess(ProgramCommand(arguments), workFolder, output);
}

ProcessResult RunProgramUnderMemoryLimit(const std::vector<std::string>& arguments,
                                         const std::filesystem::path& workFolder,
                                         uint64_t limitKiB) {
  // The shell takes the first word after its script as $0 and the others as "$@", so no argument
  // needs quoting. The && keeps the program from running without its limit, and exec makes its
  // exit status the shell's.
  std::vector<std::string> command = {
      "/bin/sh", "-c", "ulimit -v " + std::to_string(limitKiB) + " && exec \"$0\" \"$@\""};
  for (const std::string& word : ProgramCommand(arguments)) command.push_back(word);
  return RunProcess(command, workFolder);
}

bool ProgramIsWrapped() { return !EnvironmentValue("PACKWRIGHT_WRAPPER").empty(); }

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string AsConsoleOutput(const std::string& written) {
  if (EnvironmentValue("PACKWRIGHT_TEXT_MODE") != "1") return written;
  return TextModeOutput(written);
}

std::string TextModeOutput(const std::string& written) {
  std::string seen;
  // Room for one added byte in eight; text with shorter lines just makes the string grow.
  seen.reserve(written.size() + written.size() / 8);
  for (char c : written) {
    if (c == '\n') seen.push_back('\r');
    seen.push_back(c);
  }
  return seen;
}
