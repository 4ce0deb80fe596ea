// devsim --record: the program runs against the real drivers with the
// recorder preloaded, which tells each answer of the power drivers over a
// socket and waits until devsim has taken what the program printed before.
// The lines and the answers, in the order they came, become a scenario: the
// drivers present, the answers to requests, the zone as the program found it
// and the requests it failed, each status word sent when the program is
// where it was when the word came (waiting in the read that took it, or past
// the line it printed last), with the read modes the reads showed, and the
// bytes the port gave its reads once the program was past its last line and
// had written what it wrote before.
#include "record.h"

#include "player.h"
#include "words.h"

#include "../../vellum/vellum_ioctl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace devsim {

namespace {

namespace fs = std::filesystem;

// A request the driver kept this long (ms) was held, not answered.
constexpr long kHeldMs = 20;

volatile sig_atomic_t record_signal = 0;
void on_record_signal(int sig) {
  if (record_signal == 0) record_signal = sig;
}

// A program line or a driver's answer, as it came.
struct Step {
  bool line = false;
  std::string text;  // the line, or the answer's kind and node
  std::map<std::string, std::string> f;
};

Step answer_step(const std::string &message) {
  Step s;
  std::istringstream in(message);
  std::string kind, node;
  in >> kind >> node;
  s.text = kind + " " + node;
  s.f["kind"] = kind;
  s.f["node"] = node;
  for (std::string w; in >> w;)
    if (size_t eq = w.find('='); eq != std::string::npos) s.f[w.substr(0, eq)] = w.substr(eq + 1);
  return s;
}

long number(const Step &s, const char *key, long otherwise = 0) {
  auto it = s.f.find(key);
  return it == s.f.end() ? otherwise : std::strtol(it->second.c_str(), nullptr, 0);
}

int listen_at(const std::string &path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return -1;
  if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s, 64) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// A line as `wait line` takes it: in quotes when its blanks at either end
// matter; none when it cannot be written so.
bool line_text(const std::string &line, std::string &out) {
  if (line.empty() || line.find('"') != std::string::npos) return false;
  bool edges = line.front() == ' ' || line.back() == ' ' || line.front() == '\t';
  out = edges ? "\"" + line + "\"" : line;
  return true;
}

std::string quoted_arg(const std::string &a) {
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  return "\"" + a + "\"";
}

// The read mode a read showed: a word that was there when the read began
// says nothing of the mode.
std::string read_mode(const Step &end, bool ready, const std::string &before) {
  long result = number(end, "result", -1);
  if (result == 0) return "nowait";
  if (result < 0) return "fail " + std::to_string(number(end, "errno", EIO));
  return ready ? before : "wait";
}

std::string answer_line(const std::string &node, const Step &s) {
  std::string line = "answer " + node + " " + s.f.at("req") + " " + std::to_string(number(s, "result"));
  if (number(s, "result") < 0) line += " errno " + std::to_string(number(s, "errno", EIO));
  if (s.f.count("word") != 0) line += " word " + s.f.at("word");
  return line;
}

// "0a0b" as the scenario's bytes: " 0a 0b".
std::string spaced(const std::string &digits) {
  std::string out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out += " " + digits.substr(i, 2);
  return out;
}

// A word of the recorder's bytes, in the board's (little-endian) order.
uint32_t word_at(const std::string &digits, size_t i) {
  uint32_t w = 0;
  for (size_t b = 0; b < 4 && 2 * (4 * i + b) + 1 < digits.size(); ++b)
    w |= static_cast<uint32_t>(std::stoul(digits.substr(2 * (4 * i + b), 2), nullptr, 16))
         << (8 * b);
  return w;
}

std::string field(const Step &s, const char *key) {
  auto it = s.f.find(key);
  return it == s.f.end() ? std::string() : it->second;
}

// The zone as the program found it: each value, binary record and the
// reserved area it read before it wrote them; and each request that failed
// every time with the same error the driver chose (not EINVAL or EFAULT,
// its answers to the program's own arguments), or gave the same positive
// result every time.
void zone_setup(const std::vector<Step> &steps, std::vector<std::string> &out) {
  std::set<std::string> known;  // "value N", "binary N", "reserved"
  std::map<std::string, std::vector<const Step *>> calls;
  for (const Step &s : steps) {
    if (s.line || s.f.at("kind") != "zone") continue;
    calls[s.f.at("req")].push_back(&s);
    const uint32_t req = static_cast<uint32_t>(std::stoul(s.f.at("req"), nullptr, 0));
    const std::string in = field(s, "in");
    const bool reserved = req == IOCTL_VELLUM_READ_RESERVED || req == IOCTL_VELLUM_WRITE_RESERVED;
    if (number(s, "result", -1) < 0 || (!reserved && in.size() < 8)) continue;
    std::string item;
    if (req == IOCTL_VELLUM_READ || req == IOCTL_VELLUM_WRITE)
      item = "value " + hex(word_at(in, 0));
    else if (req == IOCTL_VELLUM_READ_BINARY || req == IOCTL_VELLUM_WRITE_BINARY)
      item = "binary " + std::to_string(word_at(in, 0));
    else if (req == IOCTL_VELLUM_READ_RESERVED || req == IOCTL_VELLUM_WRITE_RESERVED)
      item = "reserved";
    else
      continue;
    const bool read = req == IOCTL_VELLUM_READ || req == IOCTL_VELLUM_READ_BINARY ||
                      req == IOCTL_VELLUM_READ_RESERVED;
    if (!known.insert(item).second || !read || s.f.count("out") == 0) continue;
    const std::string data = s.f.at("out");
    if (req == IOCTL_VELLUM_READ) {
      if (data.size() >= 8) out.push_back("zone " + item + " " + hex(word_at(data, 0)));
    } else if (!data.empty()) {
      out.push_back("zone " + item + spaced(data));
    }
  }
  for (auto &[req, list] : calls) {
    bool failed = true, positive = true;
    for (const Step *c : list) {
      failed = failed && number(*c, "result") < 0 &&
               number(*c, "errno") == number(*list[0], "errno");
      positive = positive && number(*c, "result") > 0 &&
                 number(*c, "result") == number(*list[0], "result");
    }
    const long err = number(*list[0], "errno");
    if (failed && err != EINVAL && err != EFAULT)
      out.push_back("fail vlm " + req + " " + std::to_string(err));
    if (positive) out.push_back("answer vlm " + req + " " + std::to_string(number(*list[0], "result")));
  }
}

std::string scenario_text(const Target &target, const std::vector<std::string> &args,
                          const std::vector<Step> &steps, int status, bool stopped) {
  std::vector<std::string> out;
  std::vector<std::string> present;
  // Requests answered alike every time are answered so from the start.
  std::map<std::string, std::vector<const Step *>> calls;
  for (const Step &s : steps) {
    if (s.line) continue;
    const std::string &node = s.f.at("node");
    if (s.f.at("kind") == "open" && s.f.count("result") != 0 &&
        std::find(present.begin(), present.end(), node) == present.end())
      present.push_back(node);
    if (s.f.at("kind") == "request") calls[node + " " + s.f.at("req")].push_back(&s);
  }
  std::ostringstream head;
  head << "# Recorded by devsim --record from " << target.program;
  out.push_back(head.str());
  if (!present.empty()) {
    std::string line = "driver";
    for (const std::string &n : present) line += " " + n;
    out.push_back(line);
  }
  std::map<const Step *, std::string> answer_after;  // the answer of the next call
  std::map<const Step *, std::string> released;      // calls held, and their release
  zone_setup(steps, out);
  for (auto &[key, list] : calls) {
    const std::string node = key.substr(0, key.find(' '));
    // Held when the driver kept every call a while; released where it
    // returned.
    bool held = true;
    for (const Step *c : list) held = held && number(*c, "took") >= kHeldMs;
    if (held) {
      out.push_back("hold " + node + " " + list[0]->f.at("req"));
      for (const Step *c : list) {
        std::string answer = answer_line(node, *c);
        released[c] = "release" + answer.substr(answer.find(' '));
      }
      continue;
    }
    out.push_back(answer_line(node, *list[0]));
    for (size_t i = 1; i < list.size(); ++i)
      if (answer_line(node, *list[i]) != answer_line(node, *list[i - 1]))
        answer_after[list[i - 1]] = answer_line(node, *list[i]);
  }
  // Each node's reads in the order they began (the order the driver
  // counts them in), each with how it ended; a read that failed with EAGAIN
  // never reached the driver.
  std::map<std::string, const Step *> ends;  // by id
  for (const Step &s : steps)
    if (!s.line && s.f.at("kind") == "read") ends[s.f.at("id")] = &s;
  struct Read {
    const Step *begin;
    const Step *end;
  };
  std::map<std::string, std::vector<Read>> reads;
  for (const Step &s : steps) {
    if (s.line || s.f.at("kind") != "begin") continue;
    auto it = ends.find(s.f.at("id"));
    if (it == ends.end() || number(*it->second, "errno") == EAGAIN) continue;
    reads[s.f.at("node")].push_back({&s, it->second});
  }
  std::map<const Step *, int> read_number;         // by its begin
  std::map<const Step *, std::string> mode_after;  // the mode of the read after this one
  for (auto &[node, list] : reads) {
    std::string m = "wait";
    for (size_t i = 0; i < list.size(); ++i) {
      read_number[list[i].begin] = static_cast<int>(i + 1);
      std::string now = read_mode(*list[i].end, number(*list[i].begin, "ready") != 0, m);
      if (now != m) {
        if (i == 0)
          out.push_back("reads " + node + " " + now);
        else
          mode_after[list[i - 1].begin] = now;
      }
      m = now;
    }
  }
  std::string start = "start";
  for (const std::string &a : args) start += " " + quoted_arg(a);
  out.push_back(start);

  std::string last_line;  // printed since the last line waited for
  std::string port_out;   // what the program wrote to the port so far
  bool port_wrote = false;  // since the bytes last sent it
  for (const Step &s : steps) {
    if (s.line) {
      last_line = s.text;
      continue;
    }
    const std::string &kind = s.f.at("kind");
    const std::string &node = s.f.at("node");
    if (kind == "wrote") {
      port_out += field(s, "data");
      port_wrote = port_wrote || !field(s, "data").empty();
      continue;
    }
    if (kind == "port") {
      // The bytes a read took: sent once the program is past what it printed
      // last and has written what it wrote before.
      std::string anchor;
      if (!last_line.empty() && line_text(last_line, anchor)) out.push_back("wait line " + anchor);
      last_line.clear();
      if (port_wrote) out.push_back("port expect" + spaced(port_out));
      port_wrote = false;
      out.push_back("port send" + spaced(field(s, "data")));
      continue;
    }
    if (kind == "request") {
      if (auto it = released.find(&s); it != released.end()) {
        std::string anchor;
        if (!last_line.empty() && line_text(last_line, anchor))
          out.push_back("wait line " + anchor);
        last_line.clear();
        out.push_back("wait request " + node + " " + s.f.at("req"));
        out.push_back(it->second);
      }
      if (auto it = answer_after.find(&s); it != answer_after.end()) {
        out.push_back("wait request " + node + " " + s.f.at("req"));
        out.push_back(it->second);
      }
      continue;
    }
    if (kind == "signal") {
      // Sent from outside once the program was past what it printed last.
      std::string anchor;
      if (!last_line.empty() && line_text(last_line, anchor)) out.push_back("wait line " + anchor);
      last_line.clear();
      out.push_back("signal " + s.f.at("number"));
      continue;
    }
    auto counted = read_number.find(&s);
    if (kind != "begin" || counted == read_number.end()) continue;
    const std::string n = std::to_string(counted->second);
    const Step &end = *ends.at(s.f.at("id"));
    const bool word = number(end, "result") == 4 && end.f.count("word") != 0;
    const bool ready = number(s, "ready") != 0;
    auto next_mode = [&] {
      if (auto it = mode_after.find(&s); it != mode_after.end())
        out.push_back("reads " + node + " " + it->second);
    };
    if (word && ready) {
      // The word came before the read: sent once the program is past what
      // it printed last.
      std::string anchor;
      if (!last_line.empty() && line_text(last_line, anchor)) out.push_back("wait line " + anchor);
      last_line.clear();
      out.push_back("send " + node + " " + end.f.at("word"));
      if (mode_after.count(&s) != 0) out.push_back("wait read " + node + " " + n);
      next_mode();
    } else if (word || mode_after.count(&s) != 0) {
      // The word came while the read waited for it: sent once it sleeps in
      // the driver, when devsim can see that.
      out.push_back("wait read " + node + " " + n);
      if (word && number(s, "main") != 0) out.push_back("wait blocked");
      next_mode();
      if (word) out.push_back("send " + node + " " + end.f.at("word"));
    }
  }
  if (stopped) {
    // Stopped where the recorded run was: past its last line and its reads.
    std::string anchor;
    if (!last_line.empty() && line_text(last_line, anchor)) out.push_back("wait line " + anchor);
    for (auto &[node, list] : reads)
      if (!list.empty()) out.push_back("wait read " + node + " " + std::to_string(list.size()));
    out.push_back("stop");
  }
  else if (status < 128)
    out.push_back("wait exit " + std::to_string(status));
  else
    out.push_back("wait exit");
  std::string text;
  for (const std::string &l : out) text += l + "\n";
  return text;
}

}  // namespace

std::string recorder_beside(const std::string &preload) {
  return (fs::path(preload).parent_path() / "libdevsim-record.so").string();
}

int record_run(const Target &target, const std::string &recorder,
               const std::vector<std::string> &args, const std::string &scenario) {
  std::ofstream file(scenario);
  if (!file) {
    std::fprintf(stderr, "devsim: cannot write %s: %s\n", scenario.c_str(), std::strerror(errno));
    return kBadUsage;
  }
  TempFolder folder("devsim-record");
  const std::string socket_path = folder.path() + "/answers";
  int listener = listen_at(socket_path);
  if (listener < 0) {
    std::fprintf(stderr, "devsim: cannot listen at %s: %s\n", socket_path.c_str(),
                 std::strerror(errno));
    return kStepFailed;
  }
  struct sigaction sa {};
  sa.sa_handler = on_record_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);

  std::vector<std::string> env = {"LD_PRELOAD=" + recorder, "DEVSIM_RECORD=" + socket_path};
  std::string libs;
  for (const std::string &d : target.library_path) libs += (libs.empty() ? "" : ":") + d;
  if (!libs.empty()) env.push_back("LD_LIBRARY_PATH=" + libs);
  std::vector<std::string> argv;
  if (target.mode == Mode::qemu) argv = qemu_command(target, env);
  argv.push_back(target.program);
  argv.insert(argv.end(), args.begin(), args.end());

  std::vector<std::string> host = target.mode == Mode::qemu ? std::vector<std::string>{} : env;
  if (target.mode != Mode::qemu) {
    // Sanitized builds: the recorder comes before the sanitizer runtime.
    const char *asan = std::getenv("ASAN_OPTIONS");
    host.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                   (asan != nullptr && *asan != '\0' ? std::string(":") + asan : ""));
  }
  std::vector<Step> steps;
  std::string partial;
  Process p(argv,
            environment({"LD_PRELOAD", "DEVSIM_RECORD", "LD_LIBRARY_PATH", "DEVSIM_DIR",
                         "ASAN_OPTIONS"},
                        host),
            false, target.output);
  p.on_output([&](bool err, std::string_view data) {
    std::fwrite(data.data(), 1, data.size(), err ? stderr : stdout);
    std::fflush(err ? stderr : stdout);
    if (err) return;
    partial.append(data);
    for (size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
      Step s;
      s.line = true;
      s.text = partial.substr(0, nl);
      if (!s.text.empty() && s.text.back() == '\r') s.text.pop_back();
      steps.push_back(s);
      partial.erase(0, nl + 1);
    }
  });
  bool stopped = false;
  for (;;) {
    if (record_signal != 0 && !stopped) {
      stopped = true;
      p.end_group(std::chrono::milliseconds(2000));
    }
    pollfd l{listener, POLLIN, 0};
    if (poll(&l, 1, 10) == 1) {
      int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        char message[4096];
        pollfd m{c, POLLIN, 0};
        ssize_t n = poll(&m, 1, 1000) == 1 ? recv(c, message, sizeof message - 1, 0) : -1;
        if (n > 0) {
          message[n] = '\0';
          p.drain();  // what the program printed before
          Step s = answer_step(message);
          // Once devsim ends the program, its signals are devsim's own.
          if (!(stopped && s.f["kind"] == "signal")) steps.push_back(s);
        }
        char ack = 0;
        [[maybe_unused]] ssize_t sent = send(c, &ack, 1, MSG_NOSIGNAL);
        ::close(c);
      }
      continue;
    }
    p.drain();
    if (!p.running()) break;
  }
  p.drain();
  ::close(listener);
  const int status = p.end_status();
  file << scenario_text(target, args, steps, status, stopped);
  file.close();
  if (!file) {
    std::fprintf(stderr, "devsim: cannot write %s\n", scenario.c_str());
    return kStepFailed;
  }
  return stopped ? 128 + record_signal : status;
}

}  // namespace devsim
