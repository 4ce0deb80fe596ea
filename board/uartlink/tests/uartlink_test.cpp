// uartlink run as a black box against a pseudo-terminal standing in for the
// board's serial port, natively and as the ARM build under qemu.
#include "board_test.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using devsim::Mode;
using Bytes = std::vector<uint8_t>;

const std::string kOpened = "qvx usart open success\n";
const std::string kOpenFailed = "Open uart err \n";
const Bytes kFrame = {0xA0, 0x55, 0x05, 0xB6, 0x0A, 0x48, 0xE8, 0x01, 0xFF, 0xFF};

// A pseudo-terminal whose slave is the simulator's "/dev/ttyQV4". The test
// keeps the slave open too, so the settings outlive the program.
class Port {
 public:
  explicit Port(const devsim::Sim &sim) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
      throw std::runtime_error(std::string("no pseudo-terminal: ") + strerror(errno));
    const std::string slave_path = ptsname(master_);
    slave_ = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("cannot open " + slave_path);
    const std::string entry = sim.dir() + "/ttyQV4";
    if (symlink(slave_path.c_str(), entry.c_str()) != 0)
      throw std::runtime_error("cannot link " + entry);
  }
  ~Port() {
    close(slave_);
    close(master_);
  }
  Port(const Port &) = delete;
  Port &operator=(const Port &) = delete;

  termios settings() const {
    termios t;
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return t;
  }
  // What a port that was set this way looks like to a program opening it.
  termios set(const termios &t) const {
    EXPECT_EQ(tcsetattr(slave_, TCSANOW, &t), 0);
    return settings();
  }

  // Bytes the program sent: all that arrive until the line stays quiet
  // after `want` of them.
  Bytes received(size_t want) const {
    Bytes got;
    for (;;) {
      const auto wait = got.size() < want ? devsim::kEventTimeout : devsim::kQuietTime;
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
      uint8_t buf[256];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }

  // Bytes the far end sends, waiting on the port's input queue until read.
  void send(const std::string &bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    pollfd p = {slave_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, static_cast<int>(devsim::kEventTimeout.count())), 1);
  }
  int pending_input() const {
    int n = -1;
    EXPECT_EQ(ioctl(slave_, FIONREAD, &n), 0);
    return n;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

void make_side_file(const devsim::Sim &sim, const std::string &suffix, const std::string &text) {
  std::ofstream(sim.dir() + "/ttyQV4." + suffix) << text;
}

constexpr tcflag_t kSpeedBits = CBAUD | CBAUDEX | CIBAUD;

struct LineCase {
  const char *name;
  tcflag_t set_cflag;
  tcflag_t clear_cflag;
};

class UartlinkTest : public devsim::BoardTest {};

TEST_P(UartlinkTest, SendsFrameOnRawLine) {
  // The pty itself keeps CS8 and CREAD set and PARENB clear, whatever is asked.
  const std::vector<LineCase> cases = {
      {"7E2 with modem control", CS7 | PARENB | CSTOPB | CLOCAL | CRTSCTS | HUPCL, CSIZE},
      {"no modem control", CSTOPB, CLOCAL | CRTSCTS | HUPCL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Sim sim;
    Port port(sim);
    termios want = port.settings();
    want.c_cflag = (want.c_cflag & ~c.clear_cflag) | c.set_cflag;
    cfsetispeed(&want, B9600);
    cfsetospeed(&want, B9600);
    const termios before = port.set(want);
    ASSERT_EQ(before.c_cflag & CSTOPB, tcflag_t(CSTOPB));

    devsim::Result r = devsim::run(mode(), "uartlink", sim);
    EXPECT_EQ(r.out, kOpened);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(port.received(kFrame.size()), kFrame);

    const termios after = port.settings();
    EXPECT_EQ(cfgetispeed(&after), speed_t(B115200));
    EXPECT_EQ(cfgetospeed(&after), speed_t(B115200));
    EXPECT_EQ(after.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(after.c_cflag & ~kSpeedBits,
              (before.c_cflag & ~kSpeedBits & ~tcflag_t(PARENB | CSTOPB)) | CS8);
    EXPECT_EQ(after.c_cflag & (CLOCAL | CREAD | CRTSCTS | HUPCL),
              before.c_cflag & (CLOCAL | CREAD | CRTSCTS | HUPCL));
    EXPECT_EQ(after.c_oflag, before.c_oflag & ~tcflag_t(OPOST));
    EXPECT_EQ(after.c_lflag, before.c_lflag & ~tcflag_t(ISIG | ICANON | ECHO | IEXTEN));
    EXPECT_EQ(after.c_iflag, before.c_iflag & ~tcflag_t(BRKINT | INPCK | ISTRIP | ICRNL | IXON));
    EXPECT_EQ(after.c_cc[VMIN], 64);
    EXPECT_EQ(after.c_cc[VTIME], 1);
  }
}

// Whatever arrived before the program ran is not left for a reader of the port.
TEST_P(UartlinkTest, DiscardsInputWaitingAtTheStart) {
  devsim::Sim sim;
  Port port(sim);
  termios quiet = port.settings();
  quiet.c_lflag &= ~tcflag_t(ECHO);
  port.set(quiet);
  port.send("stale\n");
  ASSERT_EQ(port.pending_input(), 6);

  devsim::Result r = devsim::run(mode(), "uartlink", sim);
  EXPECT_EQ(r.out, kOpened);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(port.received(kFrame.size()), kFrame);
  EXPECT_EQ(port.pending_input(), 0);
}

struct PortCase {
  const char *name;
  bool node;
  std::vector<std::pair<std::string, std::string>> side_files;
  std::string out;
  std::string err;
  int status;
  Bytes arrived;
};

TEST_P(UartlinkTest, ReportsPortFailures) {
  const std::string io_error = std::string(": ") + strerror(EIO) + "\n";
  const std::vector<PortCase> cases = {
      {"no node", false, {}, kOpenFailed, "", 255, {}},
      {"settings refused",
       true,
       {{"refuse-settings", ""}},
       kOpenFailed,
       std::string("SetupSerial!\n: ") + strerror(EINVAL) + "\n",
       255,
       {}},
      {"takes nothing", true, {{"write-limit", "0"}}, kOpened, "write frame" + io_error, 255, {}},
      {"takes part then fails",
       true,
       {{"write-limit", "4"}},
       kOpened,
       "write frame" + io_error,
       255,
       Bytes(kFrame.begin(), kFrame.begin() + 4)},
      {"short writes", true, {{"write-chunk", "3"}}, kOpened, "", 0, kFrame},
      {"interrupted write", true, {{"write-interrupt", ""}}, kOpened, "", 0, kFrame},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    devsim::Sim sim;
    for (const auto &[suffix, text] : c.side_files) make_side_file(sim, suffix, text);
    std::unique_ptr<Port> port;
    if (c.node) port = std::make_unique<Port>(sim);

    devsim::Result r = devsim::run(mode(), "uartlink", sim);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    if (port) {
      EXPECT_EQ(port->received(c.arrived.size()), c.arrived);
    }
  }
}

// With both streams in one log, the line comes before a later error message.
TEST_P(UartlinkTest, OutputLineStandsBeforeALaterError) {
  devsim::Sim sim;
  Port port(sim);
  make_side_file(sim, "write-limit", "0");
  devsim::BoardProgram p(mode(), "uartlink", sim, {}, {}, -1, /*merge_err=*/true);
  devsim::Result r = p.wait();
  EXPECT_EQ(r.out, kOpened + "write frame: " + strerror(EIO) + "\n");
  EXPECT_EQ(r.status, 255);
}

// The port is opened read-write (O_RDWR, 02) and blocking, with no other
// flag: no O_NOCTTY (0400), no O_NONBLOCK (04000).
TEST_P(UartlinkTest, OpensThePortReadWriteOnly) {
  devsim::Sim sim;
  Port port(sim);
  devsim::Result r = devsim::run(mode(), "uartlink", sim);
  EXPECT_EQ(r.status, 0);
  std::ifstream opens(sim.dir() + "/ttyQV4.opens");
  std::stringstream text;
  text << opens.rdbuf();
  EXPECT_EQ(text.str(), "flags=0x2\n");
}

DEVSIM_BOTH_WAYS(UartlinkTest);

}  // namespace
