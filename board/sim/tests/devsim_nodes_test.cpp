// The simulated nodes as the board's kernel shows them: what stat and
// access say, copies of a descriptor, bad addresses in zone requests, the
// port's settings and modem lines, non-blocking reads and unplugging. Each
// expected transcript is the one the kernel bed gives (but for the port's
// own events, which the kernel's UART driver does not log). Natively and
// under qemu, with the plain probe and the one of 64-bit offsets and time.
#include "board_test.h"

#include <fstream>
#include <string>
#include <vector>

using namespace devsim;

namespace {

// Plays short scenarios through the simulator tool and compares the whole text that comes back
// with a stored transcript. The table pairs a scenario with its expected text; play() writes the
// scenario to a file, runs the tool on a probe program, and trims what changes from run to run.
// The first test walks the table with two probe builds, and the second covers a descriptor kept
// across exec. The tests share no state but the fixture's work folder, where a later scenario
// overwrites the one before, so plays must run one after another.
class DevsimNodes : public BoardTest {
 protected:
  // The transcript of `scenario` played to `program`, without times and
  // with the start line cut to its first words.
  std::string play(const std::string &program, const std::string &scenario, int *status) {
    const std::string file = work_.path() + "/case.scn";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool reads it. Opening it also truncates, so nothing of a longer earlier
    // scenario remains.
    std::ofstream(file) << scenario;
    // The tool takes the program first and the scenario file second. TMPDIR points it at this
    // fixture's own folder for temporary files.
    Result r = capture({DEVSIM_TOOL, program, file}, {"TMPDIR=" + work_.path()});
    *status = r.status;
    std::string out;
    // Taken by value because the steps below rewrite the line in place.
    for (std::string line : lines(r.out)) {
      // Drops what is joined to the @ up to the first space, so a line such as "@0.012 vlm:
      // closed" becomes "@ vlm: closed". A line with no space is kept whole behind the new "@ ",
      // since npos + 1 wraps to 0. The probes' own lines pass unchanged, as long as they do not
      // begin with @.
      if (line.starts_with("@")) line = "@ " + line.substr(line.find(' ') + 1);
      // Must follow the step above, as it matches the form already without its time. Cutting the
      // rest of the line lets one transcript serve different programs and modes.
      if (line.starts_with("@ program: started")) line = "@ program: started";
      // Every line ends in a newline here, the last one too, so the expected transcripts must end
      // with one.
      out += line + "\n";
    }
    // Standard error goes after all of standard output, not where it happened in time. The
    // transcripts hold no such text, so an unexpected message there makes the comparison fail.
    return out + r.err;
  }

 private:
  // Private, so the test bodies, which are derived classes, reach the folder only through play().
  // gtest builds a new fixture for each test, but all cases of the table share one.
  TempFolder work_{"devsim-nodes"};
};

struct Case {
  // Shown only in the failure trace; it has no part in the run.
  const char *name;
  // Newline-separated commands for the tool. The words after "start" are the probe's command and
  // its arguments, and "wait line ready" pairs with the "ready" the probe prints.
  const char *scenario;
  // Compared in full, so the order of lines counts as well as their text.
  const char *transcript;
};

const Case cases[] = {
    {"stat, lstat, fstatat, access, fopen and fstat of each node",
     "driver low_power backcardrv vlm ttyQV4\n"
     "start look /dev/low_power /dev/backcardrv /dev/vlm /dev/ttyQV4 /dev/nothere\nwait exit 0\n",
     "@ program: started\n"
     "@ low_power: open, flags 0x2 (O_RDWR)\n@ low_power: closed\n"
     "/dev/low_power: stat chr 10:124 666 lstat chr 10:124 666 fstatat chr 10:124 666 access ok "
     "fstat chr 10:124 666\n"
     "@ backcardrv: open, flags 0x2 (O_RDWR)\n@ backcardrv: closed\n"
     "/dev/backcardrv: stat chr 10:123 666 lstat chr 10:123 666 fstatat chr 10:123 666 access ok "
     "fstat chr 10:123 666\n"
     "@ vlm: open, flags 0x2 (O_RDWR)\n@ vlm: closed\n"
     "/dev/vlm: stat chr 10:125 666 lstat chr 10:125 666 fstatat chr 10:125 666 access ok "
     "fstat chr 10:125 666\n"
     "@ ttyQV4: open, flags 0x2 (O_RDWR)\n@ ttyQV4: closed\n"
     "/dev/ttyQV4: stat chr 204:64 644 lstat chr 204:64 644 fstatat chr 204:64 644 access ok "
     "fstat chr 204:64 644\n"
     "/dev/nothere: stat ENOENT lstat ENOENT fstatat ENOENT access ENOENT fopen ENOENT\n"
     "@ program: exited with status 0\n"},
    {"nodes named from /dev by openat, fstatat and the working folder",
     "driver low_power vlm\nstart from-dev\nwait exit 0\n",
     "@ program: started\nzone: fstatat chr 10:125 666\n@ vlm: open, flags 0x2 (O_RDWR)\n"
     "openat: 0\n@ vlm: closed\npower: stat chr 10:124 666 access ok\n"
     "@ low_power: open, flags 0x2 (O_RDWR)\nopen: 0\n@ low_power: closed\n"
     "@ program: exited with status 0\n"},
    {"an open that would make or empty a file leaves the zone as it is",
     "driver vlm\nzone value 0x10060 0x77\nstart truncate\nwait exit 0\n",
     "@ vlm: value 0x10060 set to 0x77\n@ program: started\n"
     "@ vlm: open, flags 0x242 (O_RDWR|O_CREAT|O_TRUNC)\n"
     "@ vlm: IOCTL_VELLUM_READ (0x220804), in 4 bytes (0x10060), out 4 bytes -> 0, data 77 00 00 "
     "00\n"
     "READ: 0\nvalue 0x77\n@ vlm: closed\n@ program: exited with status 0\n"},
    {"nor makes an absent driver's node",
     "start truncate\nwait exit 0\n",
     "@ program: started\n"
     "@ vlm: open, flags 0x242 (O_RDWR|O_CREAT|O_TRUNC) -> fails with errno 2 (ENOENT), the "
     "driver is absent\n"
     "open: -1 ENOENT\n@ program: exited with status 0\n"},
    {"absent drivers are missing nodes", "start look /dev/low_power /dev/vlm\nwait exit 0\n",
     "@ program: started\n"
     "@ low_power: open, flags 0x2 (O_RDWR) -> fails with errno 2 (ENOENT), the driver is absent\n"
     "/dev/low_power: stat ENOENT lstat ENOENT fstatat ENOENT access ENOENT fopen ENOENT\n"
     "@ vlm: open, flags 0x2 (O_RDWR) -> fails with errno 2 (ENOENT), the driver is absent\n"
     "/dev/vlm: stat ENOENT lstat ENOENT fstatat ENOENT access ENOENT fopen ENOENT\n"
     "@ program: exited with status 0\n"},
    {"requests through dup, dup2, F_DUPFD and F_DUPFD_CLOEXEC; the last close closes",
     "driver low_power\nanswer low_power LOWPOWER_OUTOF_READ 0\nstart dups\nwait exit 0\n",
     "@ program: started\n@ low_power: open, flags 0x2 (O_RDWR)\nopen /dev/low_power: ok\n"
     "close original: 0\n"
     "@ low_power: LOWPOWER_OUTOF_READ (0x4c03), no argument -> 0\nOUTOF_READ: 0\n"
     "closing copy\nclose: 0\n"
     "@ low_power: LOWPOWER_OUTOF_READ (0x4c03), no argument -> 0\nOUTOF_READ: 0\n"
     "closing copy\nclose: 0\n"
     "@ low_power: LOWPOWER_OUTOF_READ (0x4c03), no argument -> 0\nOUTOF_READ: 0\n"
     "closing copy\nclose: 0\n"
     "@ low_power: LOWPOWER_OUTOF_READ (0x4c03), no argument -> 0\nOUTOF_READ: 0\n"
     "closing copy\n@ low_power: closed\nclose: 0\n"
     "@ program: exited with status 0\n"},
    {"zone requests through copies", "driver vlm\nstart dups /dev/vlm\nwait exit 0\n",
     "@ program: started\n@ vlm: open, flags 0x2 (O_RDWR)\nopen /dev/vlm: ok\nclose original: 0\n"
     "@ vlm: IOCTL_VELLUM_READ_INFO (0x220820), in 0 bytes, out 36 bytes -> 0\nREAD_INFO: 0\n"
     "closing copy\nclose: 0\n"
     "@ vlm: IOCTL_VELLUM_READ_INFO (0x220820), in 0 bytes, out 36 bytes -> 0\nREAD_INFO: 0\n"
     "closing copy\nclose: 0\n"
     "@ vlm: IOCTL_VELLUM_READ_INFO (0x220820), in 0 bytes, out 36 bytes -> 0\nREAD_INFO: 0\n"
     "closing copy\nclose: 0\n"
     "@ vlm: IOCTL_VELLUM_READ_INFO (0x220820), in 0 bytes, out 36 bytes -> 0\nREAD_INFO: 0\n"
     "closing copy\n@ vlm: closed\nclose: 0\n"
     "@ program: exited with status 0\n"},
    {"bad addresses in the record and its buffers fail with EFAULT",
     "driver vlm\nstart bad-zone\nwait exit 0\n",
     "@ program: started\n@ vlm: open, flags 0x2 (O_RDWR)\nopen /dev/vlm: ok\n"
     "@ vlm: IOCTL_VELLUM_READ (0x220804), in 0 bytes, out 0 bytes -> -1 errno 14 (EFAULT)\n"
     "record: -1 EFAULT\n"
     "@ vlm: IOCTL_VELLUM_READ (0x220804), in 4 bytes, out 4 bytes -> -1 errno 14 (EFAULT)\n"
     "in buffer: -1 EFAULT\n"
     "@ vlm: IOCTL_VELLUM_READ (0x220804), in 4 bytes (0x10060), out 4 bytes -> -1 errno 14 "
     "(EFAULT)\n"
     "out buffer: -1 EFAULT\n"
     "@ vlm: IOCTL_VELLUM_READ (0x220804), in 4 bytes (0x10060), out 4 bytes -> -1 errno 14 "
     "(EFAULT), data 00 00 00 00\n"
     "count: -1 EFAULT\n"
     "@ vlm: IOCTL_VELLUM_WRITE (0x220808), in 8 bytes, out 0 bytes -> -1 errno 14 (EFAULT)\n"
     "write in buffer: -1 EFAULT\n"
     "@ vlm: IOCTL_VELLUM_WRITE_BINARY (0x220810), in 4 bytes (0x3), out 8 bytes -> -1 errno 14 "
     "(EFAULT)\n"
     "binary data: -1 EFAULT\n"
     // A short in-buffer shows no words, not an empty list.
     "@ vlm: IOCTL_VELLUM_READ (0x220804), in 2 bytes, out 4 bytes -> -1 errno 22 (EINVAL)\n"
     "short in buffer: -1 EINVAL\n"
     "@ vlm: IOCTL_VELLUM_READ_INFO (0x220820), in 0 bytes, out 36 bytes -> -1 errno 14 (EFAULT)\n"
     "info: -1 EFAULT\n"
     "@ vlm: IOCTL_VELLUM_READ (0x220804), in 4 bytes (0x10060), out 4 bytes -> 0, data 00 00 00 "
     "00\n"
     "good: 0\n@ vlm: closed\n@ program: exited with status 0\n"},
    {"the port keeps parity and stop bits and drives its modem lines",
     "driver ttyQV4\nstart modem\nwait exit 0\nport settings\n",
     "@ program: started\n@ ttyQV4: open, flags 0x2 (O_RDWR)\nopen /dev/ttyQV4: ok\n"
     "@ ttyQV4: settings set: speed 9600/9600 cs8 parenb cstopb cread clocal hupcl -crtscts "
     "-opost -isig -icanon -echo -iexten -brkint -inpck -istrip -icrnl -ixon vmin 1 vtime 0 "
     "(changed: parenb cstopb -opost -isig -icanon -echo -iexten -icrnl -ixon)\n"
     "tcsetattr: 0\nparity even stop bits 2 size 8 speed 9600\n"
     "TIOCMGET: 0\nlines 0x6\nTIOCMBIC: 0\nTIOCMGET: 0\nlines 0x4\nTIOCMBIS: 0\nTIOCMGET: 0\n"
     "lines 0x6\nTIOCMSET: 0\nTIOCMGET: 0\nlines 0x0\n"
     "@ ttyQV4: closed\n@ program: exited with status 0\n"
     "@ ttyQV4: settings speed 9600/9600 cs8 parenb cstopb cread clocal hupcl -crtscts -opost "
     "-isig -icanon -echo -iexten -brkint -inpck -istrip -icrnl -ixon vmin 1 vtime 0\n"},
    {"a non-blocking read with no word is no read of the driver",
     "driver low_power\nstart nonblock\nwait line ready\nsend low_power 5\nwait exit 0\n",
     "@ program: started\n@ low_power: open, flags 0x802 (O_RDWR|O_NONBLOCK)\n"
     "read: -1 EAGAIN\nready\n@ low_power: word 5 sent\npoll: 1\n"
     "@ low_power: read, waits for a word\nread: 4\nword 5\n"
     "@ low_power: closed\n@ program: exited with status 0\n"},
    {"a notification signal names its descriptor, to sigwaitinfo and to a handler",
     "driver low_power\nstart sigfd\nwait line ready\nsend low_power 1\nwait line ready\n"
     "send low_power 2\nwait exit 0\n",
     "@ program: started\n@ low_power: open, flags 0x2 (O_RDWR)\nopen /dev/low_power: ok\n"
     "ready\n@ low_power: word 1 sent\nsigwaitinfo 42: si_fd is the descriptor, si_code 1\n"
     "ready\n@ low_power: word 2 sent\nhandler: si_fd is the descriptor, si_code 1\n"
     "@ low_power: closed\n@ program: exited with status 0\n"},
    {"unplugging closes each open descriptor then",
     "driver low_power\nstart words 1\nwait line ready\nwait blocked\nunplug low_power\n"
     "wait exit 0\n",
     "@ program: started\n@ low_power: open, flags 0x2 (O_RDWR)\nopen /dev/low_power: ok\n"
     "ready\n@ low_power: read, waits for a word\n@ low_power: unplugged\n@ low_power: closed\n"
     "words: 0 sum: 0\n@ program: exited with status 0\n"},
};

TEST_P(DevsimNodes, ShowsWhatTheKernelShows) {
  // Both builds are held to the same transcripts, so a probe command must not print anything that
  // depends on the width of its offsets or times.
  for (const char *probe : {"devsim_probe", "devsim_probe_wide"}) {
    for (const Case &c : cases) {
      // Lasts for one pass of the loop, so a failure names its probe and case. The std::string is
      // needed because two char pointers cannot be added.
      SCOPED_TRACE(std::string(probe) + ": " + c.name);
      // Starts as a failure, so only a status set by play() can satisfy the check for 0.
      int status = -1;
      // EXPECT rather than ASSERT, so one mismatch does not hide the results of later cases.
      EXPECT_EQ(play(program_path(mode(), probe), c.scenario, &status), c.transcript);
      // This is the tool's own status; the program's shows in the transcript's "exited with
      // status" line.
      EXPECT_EQ(status, 0);
    }
  }
}

// A descriptor kept across exec stays the driver's. Natively only: qemu-user
// runs no ARM program that an ARM program execs.
TEST_P(DevsimNodes, KeepsTheDriverAcrossExec) {
  // GTEST_SKIP returns from the test at once, so nothing is played in the other mode.
  if (mode() != Mode::native) GTEST_SKIP() << "qemu-user does not exec ARM programs";
  int status = -1;
  // The probe copies its descriptor to 9 with dup2, which leaves close-on-exec clear, closes the
  // first one and execs itself as "kept". That run uses 9 without opening anything, hence a single
  // open and a single "closed" in the log. The process stays the same, so "started" appears once
  // too. The line " fstat" begins with a space because print_stat puts one before each result.
  EXPECT_EQ(play(program_path(mode(), "devsim_probe"),
                 "driver low_power\nanswer low_power LOWPOWER_OUTOF_READ 0\nstart exec-keep\n"
                 "wait exit 0\n",
                 &status),
            "@ program: started\n@ low_power: open, flags 0x2 (O_RDWR)\nopen /dev/low_power: ok\n"
            " fstat chr 10:124 666\n"
            "@ low_power: LOWPOWER_OUTOF_READ (0x4c03), no argument -> 0\nOUTOF_READ: 0\n"
            "@ low_power: closed\nclose: 0\n@ program: exited with status 0\n");
  EXPECT_EQ(status, 0);
}

// The tests above take their mode as a parameter, and gtest runs a TEST_P only for the values an
// instantiation supplies.
DEVSIM_BOTH_WAYS(DevsimNodes);

}  // namespace
