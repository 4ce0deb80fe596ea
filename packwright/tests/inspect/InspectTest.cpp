// Also the one unit that holds the PNG decoder the tests read pictures with.
#include "InspectTest.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace inspect::test {

ProcessResult RunPackinspect(const std::vector<std::string>& args,
                             const std::filesystem::path& folder) {
  std::vector<std::string> command = {PACKINSPECT_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return RunProcess(command, folder);
}

const std::vector<UnwritableOutput>& UnwritableOutputs() {
  static const std::vector<UnwritableOutput> outputs = {
      {Output::kFullDevice, "No space left on device"},
      {Output::kClosedPipe, "Broken pipe"},
  };
  return outputs;
}

ProcessResult RunPackinspectInto(Output output, const std::vector<std::string>& args,
                                 const std::filesystem::path& folder) {
  int sink = -1;
  if (output == Output::kFullDevice) {
    sink = open("/dev/full", O_WRONLY | O_CLOEXEC);
  } else {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
      close(ends[0]);
      sink = ends[1];
    }
  }
  int errPipe[2];
  if (sink < 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("no output for the test");
  std::vector<std::string> command = {PACKINSPECT_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string where = folder.string();

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(sink, STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    if (chdir(where.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(sink);
  close(errPipe[1]);
  ProcessResult result;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(errPipe[0], buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    result.err.append(buffer, static_cast<size_t>(got));
  }
  close(errPipe[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

LoadedPng LoadPng(const std::filesystem::path& path) {
  LoadedPng png;
  std::ifstream in(path, std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (file.empty()) return png;
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width,
                                          &height, &channels, 0);
  if (pixels == nullptr) return png;
  png.width = width;
  png.height = height;
  png.channels = channels;
  png.pixels.assign(pixels, pixels + size_t(width) * height * channels);
  stbi_image_free(pixels);
  return png;
}

}  // namespace inspect::test
