// The fsync calls on a node from tracefs: an instance of its own, its clock
// "mono", the entry event of fsync on; each line of its trace_pipe names the
// caller ("comm-pid"), the time and the descriptor:
//   rearview-129     [000] .....    12.345678: sys_fsync(fd: 0x0003)
// A descriptor is the node's when /proc/PID/fd/FD links to it as the line is
// read; the caller still holds it, as a program flushing its display does.
#include "fsync-trace.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace devsim {

namespace {

constexpr const char *kTracefs = "/sys/kernel/tracing";

bool write_file(const std::string &path, const std::string &text) {
  std::ofstream f(path);
  f << text;
  f.flush();
  return static_cast<bool>(f);
}

}  // namespace

FsyncTrace::FsyncTrace() {
  const std::string event = std::string(kTracefs) + "/events/syscalls/sys_enter_fsync";
  // The machine's init mounts no tracefs; its mount point is there.
  if (::access(event.c_str(), F_OK) != 0) ::mount("tracefs", kTracefs, "tracefs", 0, nullptr);
  if (::access(event.c_str(), F_OK) != 0) return;
  dir_ = std::string(kTracefs) + "/instances/devsim-" + std::to_string(::getpid());
  if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
    dir_.clear();
    return;
  }
  if (!write_file(dir_ + "/trace_clock", "mono") ||
      !write_file(dir_ + "/events/syscalls/sys_enter_fsync/enable", "1"))
    return;
  fd_ = ::open((dir_ + "/trace_pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

FsyncTrace::~FsyncTrace() {
  if (fd_ >= 0) ::close(fd_);
  if (!dir_.empty()) {
    write_file(dir_ + "/events/syscalls/sys_enter_fsync/enable", "0");
    ::rmdir(dir_.c_str());
  }
}

bool fsync_trace_line(const std::string &line, long &pid, unsigned &fd, int64_t &ns) {
  const std::string call = ": sys_fsync(fd: ";
  const size_t at = line.find(call);
  const size_t cpu = line.find(" [");
  if (at == std::string::npos || cpu == std::string::npos || cpu > at) return false;
  // The caller: comm-pid, the comm itself may hold dashes.
  size_t end = line.find_last_not_of(' ', cpu);
  const size_t dash = line.rfind('-', end);
  if (end == std::string::npos || dash == std::string::npos) return false;
  char *stop = nullptr;
  const std::string pid_text = line.substr(dash + 1, end - dash);
  pid = std::strtol(pid_text.c_str(), &stop, 10);
  if (pid_text.empty() || *stop != '\0') return false;
  // The time: seconds, a point and the fraction.
  const size_t from = line.rfind(' ', at);
  if (from == std::string::npos) return false;
  const std::string time = line.substr(from + 1, at - from - 1);
  const size_t point = time.find('.');
  if (point == std::string::npos || point == 0) return false;
  int64_t seconds = 0, fraction = 0, scale = 1000000000;
  for (size_t i = 0; i < time.size(); ++i) {
    if (i == point) continue;
    if (time[i] < '0' || time[i] > '9') return false;
    if (i < point) {
      seconds = seconds * 10 + (time[i] - '0');
    } else if (scale > 1) {
      scale /= 10;
      fraction += (time[i] - '0') * scale;
    }
  }
  ns = seconds * 1000000000 + fraction;
  const std::string fd_text = line.substr(at + call.size());
  const unsigned long v = std::strtoul(fd_text.c_str(), &stop, 16);
  if (stop == fd_text.c_str() || *stop != ')') return false;
  fd = static_cast<unsigned>(v);
  return true;
}

std::vector<int64_t> FsyncTrace::take(const std::string &node) {
  std::vector<int64_t> times;
  if (fd_ < 0) return times;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    partial_.append(buf, static_cast<size_t>(n));
  }
  size_t nl;
  while ((nl = partial_.find('\n')) != std::string::npos) {
    const std::string line = partial_.substr(0, nl);
    partial_.erase(0, nl + 1);
    long pid;
    unsigned fd;
    int64_t ns;
    if (!fsync_trace_line(line, pid, fd, ns)) continue;
    char link[256];
    const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t got = ::readlink(path.c_str(), link, sizeof link - 1);
    if (got > 0 && std::string(link, static_cast<size_t>(got)) == node) times.push_back(ns);
  }
  return times;
}

}  // namespace devsim
