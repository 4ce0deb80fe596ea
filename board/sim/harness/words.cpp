/*
 * Turns the words of scenarios into numbers, and numbers back into text for event lines. The
 * integer readers mostly go through whole, which parses and checks the range in one place, while
 * times and hex bytes use the C library's parsers with extra checks on the first character. A word
 * that is refused is quoted through shown, so unprintable input cannot garble a message. The
 * tables of requests and signals serve both directions, so a name printed by one function can be
 * read by its counterpart. Apart from the node names, built on first use, nothing is kept between
 * calls.
 */
#include "words.h"

#include "../../monitors/camera_power.h"
#include "../../uartlink/uart.h"
#include "../../vellum/vellum_ioctl.h"

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace devsim {

namespace {

struct Named {
  uint32_t number;
  const char *name;
};

// The # operator takes its operand unexpanded, so the string is the request's name as spelled
// here, while the first member is its value.
#define NAMED(request) \
  { request, #request }
// Every request of the simulated drivers, by the name the programs use.
constexpr Named request_names[] = {
    NAMED(IOCTL_ZEP_NOTIFY_APP_READY),
    NAMED(IOCTL_ZEP_NOTIFY_ARM2_STOP),
    NAMED(IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET),
    NAMED(IOCTL_BC_GPIOINIT),
    NAMED(IOCTL_ZEP_OUTOF_READ),
    NAMED(LOWPOWER_OUTOF_READ),
    NAMED(IOCTL_VELLUM_READ),
    NAMED(IOCTL_VELLUM_WRITE),
    NAMED(IOCTL_VELLUM_READ_BINARY),
    NAMED(IOCTL_VELLUM_WRITE_BINARY),
    NAMED(IOCTL_VELLUM_READ_RESERVED),
    NAMED(IOCTL_VELLUM_WRITE_RESERVED),
    NAMED(IOCTL_VELLUM_READ_INFO),
    NAMED(IOCTL_VELLUM_FLUSH),
};
#undef NAMED

// Open flags that mean the same on the board and on this machine.
constexpr Named open_flag_names[] = {
    {O_CREAT, "O_CREAT"}, {O_EXCL, "O_EXCL"},     {O_NOCTTY, "O_NOCTTY"},
    {O_TRUNC, "O_TRUNC"}, {O_APPEND, "O_APPEND"}, {O_NONBLOCK, "O_NONBLOCK"},
    {O_DSYNC, "O_DSYNC"}, {O_ASYNC, "O_ASYNC"},   {O_CLOEXEC, "O_CLOEXEC"},
};

// Names of the signals below the real-time ones, numbered as on the board.
constexpr const char *signal_names[32] = {
    nullptr,     "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",
    "SIGFPE",    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM",
    "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",
    "SIGXCPU",   "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS"};

// The real-time signals a program of the board's C library may use.
constexpr int rt_min = 34;
constexpr int rt_max = 64;

// In milliseconds this is 1e10, well within long long. The message in seconds() spells the limit
// out, so both have to change together.
constexpr double max_seconds = 1e7;

// The path must contain a '/', since the result starts one past the last one.
std::string base_name(const char *path) { return std::strrchr(path, '/') + 1; }

// A whole number of either sign, decimal or 0x-prefixed hex (a leading 0
// is decimal still), or a range error naming `what`. `hex_bits` takes hex
// up to 0xffffffff as its 32 bits, signed: 0xffffffff is -1.
long long whole(const std::string &text, long long low, long long high, const char *what,
                bool hex_bits = false) {
  const bool negative = !text.empty() && text[0] == '-';
  size_t at = negative ? 1 : 0;
  // Setting bit 0x20 lowers the letter, so 0X works as well. A bare "0x" gets this far but is
  // refused below for having no digits.
  const bool is_hex = text.size() > at + 1 && text[at] == '0' && (text[at + 1] | 0x20) == 'x';
  if (is_hex) at += 2;
  const unsigned base = is_hex ? 16 : 10;
  unsigned long long u = 0;
  bool too_big = false;
  const size_t digits = at;
  for (; at < text.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    unsigned d = 0;
    if (std::isdigit(c))
      d = c - '0';
    else if (is_hex && std::isxdigit(c))
      d = (c | 0x20) - 'a' + 10;
    else
      throw std::runtime_error("not a number: " + shown(text));
    // Tests before multiplying, since u * base + d would wrap exactly when u is above this
    // quotient. The scan goes on after an overflow, so a bad character further on is still
    // reported as "not a number" and not as out of range.
    if (u > (std::numeric_limits<unsigned long long>::max() - d) / base) too_big = true;
    if (!too_big) u = u * base + d;
  }
  if (at == digits) throw std::runtime_error("not a number: " + shown(text));
  const auto max = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  // The negative side reaches one further: 2^63 is allowed only with a minus sign.
  if (too_big || u > max + (negative ? 1 : 0))
    throw std::runtime_error(std::string(what) + " out of range: " + shown(text));
  // Negating while still unsigned lets 2^63 become the lowest long long without signed overflow.
  long long v = negative ? static_cast<long long>(0 - u) : static_cast<long long>(u);
  // Applies only to hex without a sign that lies above the range. For signed_word, 0xffffffff
  // becomes -1 and 0x7fffffff stays as it is, while decimal 4294967295 goes on to the range error.
  if (hex_bits && is_hex && !negative && v > high && v <= UINT32_MAX)
    v = static_cast<int32_t>(static_cast<uint32_t>(v));
  if (v < low || v > high)
    throw std::runtime_error(std::string(what) + " out of range: " + shown(text));
  return v;
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. The other node names work the same way.
const std::string &lowpower_node() {
  static const std::string n = base_name(LOWPOWER_NODE);
  return n;
}
const std::string &backcar_node() {
  static const std::string n = base_name(BACKCAR_NODE);
  return n;
}
const std::string &zone_node() {
  static const std::string n = base_name(VELLUM_NODE);
  return n;
}
const std::string &port_node() {
  static const std::string n = base_name(UART_NODE);
  return n;
}

bool is_power_node(const std::string &node) {
  return node == lowpower_node() || node == backcar_node();
}

std::string shown(std::string_view word) {
  constexpr size_t most = 60;
  std::string s;
  // The limit counts input bytes, not output: each escaped byte takes four characters, so 60 of
  // them print as 240 before the dots.
  for (size_t i = 0; i < word.size() && i < most; ++i) {
    unsigned char c = static_cast<unsigned char>(word[i]);
    if (c >= 0x20 && c < 0x7f) {
      s.push_back(static_cast<char>(c));
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      s += b;
    }
  }
  if (word.size() > most) s += "...";
  return s;
}

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string bytes_text(std::string_view bytes) {
  std::string s = std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes");
  if (!bytes.empty()) s += ":";
  // Going through unsigned char keeps bytes from 0x80 up at two digits, which the 4-byte buffer
  // relies on. The two bytes 0x41 0x0a give "2 bytes: 41 0a".
  for (unsigned char c : bytes) {
    char b[4];
    std::snprintf(b, sizeof b, " %02x", c);
    s += b;
  }
  return s;
}

// Goes by strtod, so it also accepts fractions, exponents, leading blanks, inf and nan, which the
// integer readers refuse.
bool is_number(const std::string &text) {
  char *end = nullptr;
  std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0';
}

int32_t signed_word(const std::string &text) {
  return static_cast<int32_t>(whole(text, INT32_MIN, INT32_MAX, "signed 32-bit number", true));
}

uint32_t unsigned_word(const std::string &text) {
  return static_cast<uint32_t>(whole(text, 0, UINT32_MAX, "unsigned 32-bit number"));
}

uint32_t any_word(const std::string &text) {
  // The cast keeps the low 32 bits, so -1 and 4294967295 both give 0xffffffff.
  return static_cast<uint32_t>(whole(text, INT32_MIN, UINT32_MAX, "32-bit number"));
}

int count(const std::string &text) { return static_cast<int>(whole(text, 0, INT32_MAX, "count")); }

unsigned char hex_byte(const std::string &text) {
  char *end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 16);
  // strtoul would skip blanks and accept a sign, so the first character has to be a hex digit. For
  // "0x" it stops at the x, and the end check refuses it.
  if (text.empty() || text.size() > 2 || !std::isxdigit(static_cast<unsigned char>(text[0])) ||
      *end != '\0' || v > 0xff)
    throw std::runtime_error("not a byte in hex: " + shown(text));
  return static_cast<unsigned char>(v);
}

bool is_time(const std::string &text) {
  char *end = nullptr;
  std::strtod(text.c_str(), &end);
  // strtod skips leading blanks, so the first character is checked as well. Letters n and i let
  // nan and inf through as times, which seconds() then reports as out of range, not as malformed.
  return !text.empty() && *end == '\0' &&
         (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.' || text[0] == '-' ||
          text[0] == '+' || text[0] == 'n' || text[0] == 'N' || text[0] == 'i' || text[0] == 'I');
}

std::chrono::milliseconds seconds(const std::string &text) {
  char *end = nullptr;
  double s = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || std::isspace(static_cast<unsigned char>(text[0])))
    throw std::runtime_error("not a time in seconds: " + shown(text));
  // isfinite comes first because a NaN would pass both comparisons.
  if (!std::isfinite(s) || s < 0 || s > max_seconds)
    throw std::runtime_error("time out of range (0 to 10000000 seconds): " + shown(text));
  // The cast drops the fraction of a millisecond: 0.0019 s becomes 1 ms.
  return std::chrono::milliseconds(static_cast<long long>(s * 1000));
}

uint32_t request_number(const std::string &text) {
  for (const Named &n : request_names)
    if (text == n.name) return n.number;
  // A leading minus goes to the number reader too, so "-1" is reported as out of range and not as
  // an unknown request.
  if (!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
    return unsigned_word(text);
  throw std::runtime_error("unknown request: " + shown(text));
}

// Works by elimination: the low-power and backcar requests are picked out first, and whatever else
// is in request_names belongs to the zone node. A request added to the table for another node must
// be handled before that last loop.
std::string request_node(uint32_t number) {
  if (number == LOWPOWER_OUTOF_READ) return lowpower_node();
  for (uint32_t r : {IOCTL_ZEP_NOTIFY_APP_READY, IOCTL_ZEP_NOTIFY_ARM2_STOP,
                     IOCTL_ZEP_NOTIFY_ARM2_BUFF_MEMSET, IOCTL_BC_GPIOINIT, IOCTL_ZEP_OUTOF_READ})
    if (number == r) return backcar_node();
  for (const Named &n : request_names)
    if (n.number == number) return zone_node();
  return {};
}

std::string request_text(uint32_t number) {
  for (const Named &n : request_names)
    if (n.number == number) return std::string(n.name) + " (" + hex(number) + ")";
  return "request " + hex(number);
}

int signal_number(const std::string &text) {
  auto in_range = [&](long long sig) {
    if (sig < 1 || sig > rt_max)
      throw std::runtime_error("signal out of range (1 to 64): " + shown(text));
    return static_cast<int>(sig);
  };
  if (!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
    return in_range(whole(text, INT32_MIN, INT32_MAX, "signal"));
  // Starts at 1 because entry 0 is a null pointer, which must not be compared with a string.
  for (int sig = 1; sig < 32; ++sig)
    if (text == signal_names[sig]) return sig;
  if (text == "SIGRTMIN") return rt_min;
  if (text == "SIGRTMAX") return rt_max;
  for (const char *base : {"SIGRTMIN+", "SIGRTMAX-"}) {
    // A prefix with nothing after it is passed over, so it ends as an unknown signal and not as a
    // bad number.
    if (!text.starts_with(base) || text.size() == std::strlen(base)) continue;
    long long n = whole(text.substr(std::strlen(base)), 0, rt_max, "signal");
    // Character 7 is the N of SIGRTMIN or the X of SIGRTMAX. SIGRTMIN+2 gives 36 and SIGRTMAX-1
    // gives 63, while SIGRTMIN+31 comes to 65 and is refused by in_range.
    return in_range(base[7] == 'N' ? rt_min + n : rt_max - n);
  }
  throw std::runtime_error("unknown signal: " + shown(text));
}

// Numbers outside the name table, the real-time signals among them, print bare: 15 gives "15
// (SIGTERM)" and 36 just "36".
std::string signal_text(int sig) {
  const char *name = sig > 0 && sig < 32 ? signal_names[sig] : nullptr;
  return std::to_string(sig) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

int errno_number(const std::string &text) {
  if (!text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
    return static_cast<int>(whole(text, 1, 4095, "errno"));
  for (int err = 1; err < 134; ++err) {
    // Some numbers in this range have no name, and the library then returns null, hence the test
    // before comparing.
    const char *name = strerrorname_np(err);
    if (name != nullptr && text == name) return err;
  }
  throw std::runtime_error("unknown errno: " + shown(text));
}

std::string errno_text(int err) {
  const char *name = strerrorname_np(err);
  return "errno " + std::to_string(err) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

std::string flags_text(int flags) {
  const char *access[] = {"O_RDONLY", "O_WRONLY", "O_RDWR", "O_ACCMODE"};
  // The access mode is a two-bit value, not separate flags, so it indexes the four names directly.
  std::string names = access[flags & O_ACCMODE];
  int rest = flags & ~O_ACCMODE;
  for (const Named &n : open_flag_names) {
    // A name is used only when all its bits are set, and those bits are then taken out. What
    // remains is printed in hex, so no bit is lost: on Linux, O_SYNC shows as O_DSYNC plus
    // 0x100000.
    if ((rest & static_cast<int>(n.number)) == static_cast<int>(n.number)) {
      names += std::string("|") + n.name;
      rest &= ~static_cast<int>(n.number);
    }
  }
  if (rest != 0) names += "|" + hex(static_cast<unsigned>(rest));
  return "flags " + hex(static_cast<unsigned>(flags)) + " (" + names + ")";
}

namespace {

std::string speed_text(speed_t s) {
  const struct {
    speed_t code;
    int baud;
  } speeds[] = {{B0, 0},           {B1200, 1200},     {B2400, 2400},     {B4800, 4800},
                {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
  for (const auto &sp : speeds)
    if (sp.code == s) return std::to_string(sp.baud);
  // A speed outside the table still shows up, as its raw code.
  return "code " + hex(s);
}

}  // namespace

std::string settings_text(const termios &t) {
  std::string s = "speed " + speed_text(cfgetispeed(&t)) + "/" + speed_text(cfgetospeed(&t));
  const char *sizes[] = {"cs5", "cs6", "cs7", "cs8"};
  // On Linux the size codes are evenly spaced, with CS5 at 0, so dividing by CS6 turns CS5 to CS8
  // into 0 to 3.
  s += std::string(" ") + sizes[(t.c_cflag & CSIZE) / CS6];
  // Each entry points at its field in t, so one loop can test bits from the control, output, local
  // and input flags.
  const struct {
    const tcflag_t *field;
    tcflag_t bit;
    const char *name;
  } bits[] = {
      {&t.c_cflag, PARENB, "parenb"}, {&t.c_cflag, CSTOPB, "cstopb"},
      {&t.c_cflag, CREAD, "cread"},   {&t.c_cflag, CLOCAL, "clocal"},
      {&t.c_cflag, HUPCL, "hupcl"},   {&t.c_cflag, CRTSCTS, "crtscts"},
      {&t.c_oflag, OPOST, "opost"},   {&t.c_lflag, ISIG, "isig"},
      {&t.c_lflag, ICANON, "icanon"}, {&t.c_lflag, ECHO, "echo"},
      {&t.c_lflag, IEXTEN, "iexten"}, {&t.c_iflag, BRKINT, "brkint"},
      {&t.c_iflag, INPCK, "inpck"},   {&t.c_iflag, ISTRIP, "istrip"},
      {&t.c_iflag, ICRNL, "icrnl"},   {&t.c_iflag, IXON, "ixon"},
  };
  // A cleared bit is shown with a minus before its name, as stty does: "-echo" means echo is off.
  for (const auto &b : bits) s += std::string(" ") + ((*b.field & b.bit) != 0 ? "" : "-") + b.name;
  s += " vmin " + std::to_string(t.c_cc[VMIN]) + " vtime " + std::to_string(t.c_cc[VTIME]);
  return s;
}

}  // namespace devsim
