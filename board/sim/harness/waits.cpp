/*
 * Tells whether some thread of a process is asleep in a call that watches a given node, working
 * from /proc and the kernel's socket table. waits_on goes through the process's threads, reads
 * each one's call with sleeping_call and looks its number up in the table of calls. The Watch
 * found there tells watches_node where the descriptors are: in an argument, in the process's
 * memory or in an epoll instance's fdinfo. Nodes then matches each descriptor against the node.
 * What cannot be read counts as not waiting, so the answer is a snapshot that a thread may outdate
 * at once.
 */
#include "waits.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace devsim {

namespace fs = std::filesystem;

namespace {

// How a sleeping call names the descriptors it waits on.
enum class Watch { fd, pollfds, fdsets, epoll, signals };

struct Call {
  long nr;
  Watch watch;
};

// The calls, by this machine's numbers: under qemu the guest's calls are
// made as the host's.
constexpr Call calls[] = {
    {SYS_read, Watch::fd},
#ifdef SYS_poll
    {SYS_poll, Watch::pollfds},
#endif
    {SYS_ppoll, Watch::pollfds},
#ifdef SYS_ppoll_time64
    {SYS_ppoll_time64, Watch::pollfds},
#endif
#ifdef SYS_select
    {SYS_select, Watch::fdsets},
#endif
#ifdef SYS__newselect
    {SYS__newselect, Watch::fdsets},
#endif
    {SYS_pselect6, Watch::fdsets},
#ifdef SYS_pselect6_time64
    {SYS_pselect6_time64, Watch::fdsets},
#endif
#ifdef SYS_epoll_wait
    {SYS_epoll_wait, Watch::epoll},
#endif
    {SYS_epoll_pwait, Watch::epoll},
#ifdef SYS_epoll_pwait2
    {SYS_epoll_pwait2, Watch::epoll},
#endif
    {SYS_rt_sigtimedwait, Watch::signals},
#ifdef SYS_rt_sigtimedwait_time64
    {SYS_rt_sigtimedwait_time64, Watch::signals},
#endif
};

// A sleeping thread's call and its first arguments, from its syscall file.
bool sleeping_call(const std::string &task, long &nr, uint64_t (&args)[4]) {
  // The file starts with a decimal call number only when the thread is blocked in a call. A
  // running thread shows "running", and one blocked outside a call shows -1, so testing the first
  // character for a digit turns both away. A line starting "0 0x3" gives nr 0 and args[0] 3.
  std::ifstream f(task + "/syscall");
  std::string first;
  if (!(f >> first) || first.empty() || first[0] < '0' || first[0] > '9') return false;
  nr = std::stol(first);
  for (uint64_t &a : args) {
    std::string word;
    if (!(f >> word)) return false;
    a = std::stoull(word, nullptr, 16);
  }
  return true;
}

// The path the peer of each of this machine's Unix sockets is bound at, by
// the socket's inode: a dump of the kernel's socket table.
std::map<uint64_t, std::string> peer_paths() {
  std::map<uint64_t, std::string> path;  // a socket's own bound path
  std::map<uint64_t, uint64_t> peer;
  const int s = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (s < 0) return {};
  struct {
    nlmsghdr head;
    unix_diag_req req;
  } ask{};
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.req.sdiag_family = AF_UNIX;
  // All states are asked for, so listening, connected and unconnected sockets are all in the dump.
  ask.req.udiag_states = ~0u;
  ask.req.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER;
  // When the request was not sent whole, no answer will come and recv would block, so the loop is
  // skipped and the result is empty.
  bool done = ::send(s, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask);
  alignas(nlmsghdr) char buf[32768];
  // A dump may take several datagrams, each with several messages; only the DONE or ERROR message
  // ends it.
  while (!done) {
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    auto *h = reinterpret_cast<nlmsghdr *>(buf);
    for (auto left = static_cast<unsigned>(n); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      const auto *m = static_cast<const unix_diag_msg *>(NLMSG_DATA(h));
      // What is left of the message after its header and fixed part is the attribute list.
      int alen = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *m));
      for (auto *a = reinterpret_cast<const rtattr *>(m + 1); RTA_OK(a, alen);
           a = RTA_NEXT(a, alen)) {
        const char *data = static_cast<const char *>(RTA_DATA(a));
        if (a->rta_type == UNIX_DIAG_NAME)
          path[m->udiag_ino] = std::string(data, strnlen(data, RTA_PAYLOAD(a)));
        if (a->rta_type == UNIX_DIAG_PEER) {
          uint32_t ino = 0;
          std::memcpy(&ino, data, sizeof ino);
          peer[m->udiag_ino] = ino;
        }
      }
    }
  }
  ::close(s);
  // Joins the two tables: if socket 10 has peer 11, and 11 is bound at a path, out[10] is that
  // path. An accepted socket carries its listener's address, so a client's socket leads to the
  // path it connected to. Peers without a name are left out.
  std::map<uint64_t, std::string> out;
  for (const auto &[ino, other] : peer)
    if (auto it = path.find(other); it != path.end()) out[ino] = it->second;
  return out;
}

// Made anew for each waits_on call and shared by its threads, so the socket table is dumped at
// most once per call, and only if a socket has to be looked up.
class Nodes {
 public:
  Nodes(int pid, const std::string &node, const std::string &sim_dir)
      : fd_dir_("/proc/" + std::to_string(pid) + "/fd/"),
        device_("/dev/" + node),
        entry_(sim_dir.empty() ? std::string() : sim_dir + "/" + node) {}

  // Whether descriptor `fd` of the process is the node's.
  bool is_node(long fd) {
    std::error_code ec;
    const std::string link = fs::read_symlink(fd_dir_ + std::to_string(fd), ec).string();
    // The descriptor may have been closed since the call was read; it then counts as no match.
    if (ec) return false;
    if (link == device_) return true;
    if (entry_.empty()) return false;
    if (!link.starts_with("socket:[")) {
      // The same file (fs::equivalent refuses devices).
      struct stat a {}, b {};
      return ::stat(link.c_str(), &a) == 0 && ::stat(entry_.c_str(), &b) == 0 &&
             a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    if (!peers_loaded_) {
      peers_ = peer_paths();
      peers_loaded_ = true;
    }
    // Skips the 8 characters of "socket:[" and stops at the bracket: "socket:[12345]" looks up
    // inode 12345.
    auto it = peers_.find(std::stoull(link.substr(8)));
    return it != peers_.end() && it->second == entry_;
  }

  bool any_open() {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(fd_dir_, ec)) {
      const std::string name = e.path().filename().string();
      if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit) &&
          is_node(std::stol(name)))
        return true;
    }
    return false;
  }

 private:
  std::string fd_dir_;
  std::string device_, entry_;
  bool peers_loaded_ = false;
  std::map<uint64_t, std::string> peers_;
};

// `size` bytes of the process's memory at `at`; empty when it cannot be read.
std::string memory(int pid, uint64_t at, size_t size) {
  std::string bytes(size, '\0');
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // 64-bit offsets: a 32-bit program's stack lies past 2 GiB.
  const ssize_t n = ::pread64(fd, bytes.data(), size, static_cast<off64_t>(at));
  ::close(fd);
  // A partial read counts as a failure, so callers get either the whole range or nothing to loop
  // over.
  if (n != static_cast<ssize_t>(size)) return {};
  return bytes;
}

bool watches_node(int pid, Watch watch, const uint64_t (&args)[4], Nodes &nodes) {
  switch (watch) {
    case Watch::fd:
      return nodes.is_node(static_cast<long>(args[0]));
    case Watch::pollfds: {
      // The count comes from the other process, so the cap bounds how much is read. pollfd has the
      // same 8-byte layout in 32-bit and 64-bit programs, so the host's type fits a guest's array.
      const size_t count = std::min<uint64_t>(args[1], 4096);
      const std::string fds = memory(pid, args[0], count * sizeof(pollfd));
      for (size_t i = 0; i < fds.size() / sizeof(pollfd); ++i) {
        pollfd p{};
        std::memcpy(&p, fds.data() + i * sizeof p, sizeof p);
        // poll ignores entries with a negative descriptor, so they are not being waited on.
        if (p.fd >= 0 && nodes.is_node(p.fd)) return true;
      }
      return false;
    }
    case Watch::fdsets: {
      // The sets' bits in bytes, little-endian: the same on both machines.
      const size_t count = std::min<uint64_t>(args[0], 4096);
      // Arguments 1 to 3 are the read, write and exception sets, and a null one was not given.
      // With a count of 10, two bytes are read, and descriptor 9 is bit 1 of the second byte.
      for (int set = 1; set <= 3; ++set) {
        if (args[set] == 0) continue;
        const std::string bits = memory(pid, args[set], (count + 7) / 8);
        for (size_t fd = 0; fd < bits.size() * 8 && fd < count; ++fd)
          if ((static_cast<unsigned char>(bits[fd / 8]) >> (fd % 8) & 1) != 0 &&
              nodes.is_node(static_cast<long>(fd)))
            return true;
      }
      return false;
    }
    case Watch::epoll: {
      // The descriptors an epoll instance watches: its "tfd:" lines.
      std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(args[0]));
      for (std::string line; std::getline(info, line);) {
        std::istringstream in(line);
        std::string key;
        long fd = -1;
        // Other fdinfo lines, such as "pos:" and "flags:", also hold a key and a number, so the
        // key has to be checked too.
        if (in >> key >> fd && key == "tfd:" && nodes.is_node(fd)) return true;
      }
      return false;
    }
    case Watch::signals:
      // A signal wait names no descriptor, so having the node open anywhere in the process is
      // enough.
      return nodes.any_open();
  }
  return false;
}

}  // namespace

bool waits_on(int pid, const std::string &node, const std::string &sim_dir) {
  Nodes nodes(pid, node, sim_dir);
  std::error_code ec;
  // If the process is gone, the error code leaves the range empty and the answer is false.
  for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    long nr = -1;
    uint64_t args[4] = {};
    if (!sleeping_call(task.path().string(), nr, args)) continue;
    for (const Call &c : calls)
      if (c.nr == nr && watches_node(pid, c.watch, args, nodes)) return true;
  }
  return false;
}

}  // namespace devsim
