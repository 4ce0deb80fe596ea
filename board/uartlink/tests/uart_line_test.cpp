#include "uart.h"

#include <gtest/gtest.h>

#include <string.h>
#include <termios.h>

#include <vector>

namespace {

// Every field filled with `fill`, then `cflag` ORed in, and distinct control characters.
termios base_record(tcflag_t fill, tcflag_t cflag) {
  termios t;
  memset(&t, 0, sizeof t);
  t.c_iflag = fill;
  t.c_oflag = fill;
  t.c_lflag = fill;
  t.c_cflag = fill | cflag;
  for (size_t i = 0; i < NCCS; ++i) t.c_cc[i] = static_cast<cc_t>(0x40 + i);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  return t;
}

struct LineCase {
  const char *name;
  termios before;
};

TEST(UartSetLine, ChangesOnlyTheNamedBits) {
  const tcflag_t keep_line = CLOCAL | CREAD | HUPCL | CRTSCTS;
  const std::vector<LineCase> cases = {
      {"7E2 with modem bits", base_record(0, CS7 | PARENB | CSTOPB | keep_line)},
      {"5N1 without modem bits", base_record(0, CS5)},
      {"every bit set", base_record(~tcflag_t(0), 0)},
      {"every bit clear", base_record(0, 0)},
  };
  for (const auto &c : cases) {
    termios t = c.before;
    uart_set_line(&t);

    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8)) << c.name;
    EXPECT_EQ(t.c_cflag, (c.before.c_cflag | CS8) & ~tcflag_t(PARENB | CSTOPB)) << c.name;
    EXPECT_EQ(t.c_cflag & keep_line, c.before.c_cflag & keep_line) << c.name;
    EXPECT_EQ(t.c_oflag, c.before.c_oflag & ~tcflag_t(OPOST)) << c.name;
    EXPECT_EQ(t.c_lflag, c.before.c_lflag & ~tcflag_t(ISIG | ICANON | ECHO | IEXTEN)) << c.name;
    EXPECT_EQ(t.c_iflag, c.before.c_iflag & ~tcflag_t(BRKINT | INPCK | ISTRIP | ICRNL | IXON))
        << c.name;
    for (size_t i = 0; i < NCCS; ++i) {
      const cc_t want = i == VMIN ? 64 : i == VTIME ? 1 : c.before.c_cc[i];
      EXPECT_EQ(t.c_cc[i], want) << c.name << " c_cc[" << i << "]";
    }
    // Speeds are set by uart_init itself, not here.
    EXPECT_EQ(cfgetispeed(&t), speed_t(B9600)) << c.name;
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600)) << c.name;
  }
}

}  // namespace
