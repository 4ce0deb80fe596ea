// The scenario language: one row for each command, with its forms and help.
#include "player.h"

namespace devsim {

using std::chrono::milliseconds;

// Gives the table that ties each scenario command to its forms, its help text and the Player
// method that parses it. That method gets the split line and returns an action, so a line is
// handled in two steps: words it can't accept are thrown as ScenarioError while parsing, and what
// goes wrong when the action runs is thrown as StepFailed. For example, "expect quiet 2" reaches
// parse_expect, whose action later watches the program for two seconds. The table holds no state
// of a running scenario; what the commands share lives in the Player.
const std::vector<Player::Command> &Player::commands() {
  // Each row is the name, the forms, the help and the parser, in that order. A newline in the
  // forms separates alternatives, as in the six of zone, and empty forms mean that the command
  // takes no words, as for stop. Neighbouring string literals join into one, so a comma lost
  // between forms and help would merge the two texts. Forms and help are only text: the limits are
  // enforced in the parsers. The 256 words of send stand there as Sim::kBurstWords and the 0.4 s
  // of quiet as kQuietTime, so change both places together.
  static const std::vector<Command> table = {
      {"driver", "NAME...",
       "make drivers present: low_power, backcardrv, vlm (a blank zone, its\n"
       "requests shown), ttyQV4 (a pseudo-terminal); also while the program runs",
       &Player::parse_driver},
      {"file", "NAME [TEXT]", "write a steering file in the folder", &Player::parse_file},
      {"env", "NAME=VALUE",
       "add a variable to the program's environment (before start); LD_PRELOAD\n"
       "and LD_LIBRARY_PATH are joined after devsim's own",
       &Player::parse_env},
      {"limit", "sigpending N", "the program's soft RLIMIT_SIGPENDING, at any time",
       &Player::parse_limit},
      {"start", "[ARG...]", "start the program", &Player::parse_start},
      {"send", "NODE WORD...",
       "send status words (signed 32-bit, 256 at most), each raising the signal\n"
       "once; they go as one burst",
       &Player::parse_send},
      {"send-bytes", "NODE HEX...", "send raw bytes", &Player::parse_send_bytes},
      {"reads", "NODE wait|nowait|fail|fail-once [ERRNO]",
       "how reads behave from now on (fail-once: only the next read fails)", &Player::parse_reads},
      {"unplug", "NODE",
       "take a power driver away while the program runs: opens fail, its open\n"
       "descriptors hang up; \"driver NODE\" plugs it in again",
       &Player::parse_unplug},
      {"answer", "NODE REQUEST RESULT [errno E] [word W]", "answer requests so",
       &Player::parse_answer},
      {"fail", "NODE REQUEST [ERRNO]", "fail requests (errno EIO by default)", &Player::parse_fail},
      {"hold", "NODE REQUEST [uninterruptible]", "hold requests until released",
       &Player::parse_hold},
      {"release", "NODE REQUEST [RESULT [errno E] [word W]]", "release the oldest held request",
       &Player::parse_release},
      {"timeout", "T", "the timeout of later waits", &Player::parse_timeout},
      {"wait",
       "[T] line TEXT\n"
       "[T] match REGEX\n"
       "[T] stderr line|match TEXT\n"
       "[T] request NODE|vlm REQUEST\n"
       "[T] open|close|read NODE [COUNT]\n"
       "[T] blocked [NODE|ttyQV4]\n"
       "[T] exit [STATUS]",
       "wait for: a line the program printed after the last one waited for\n"
       "(\"TEXT\" in quotes keeps blanks), or one matching an extended regular\n"
       "expression, on standard output or error; a request not waited for yet; COUNT\n"
       "opens, closes or reads in all (open also for ttyQV4); the program's main\n"
       "thread asleep in read(2), or with NODE any thread asleep in read, poll,\n"
       "select or epoll_wait on NODE, or in sigwaitinfo with NODE open; the\n"
       "program's end (with this status). A wait\n"
       "that can no longer come true fails at once",
       &Player::parse_wait},
      {"sleep", "T", "let T seconds pass", &Player::parse_sleep},
      {"signal", "SIG", "send a signal to the program", &Player::parse_signal},
      {"expect", "running | not running | quiet [T] | caught SIG... | ignored SIG...",
       "check the program; quiet: it prints nothing and calls no driver for T\n"
       "seconds (0.4 by default); under qemu every signal that would end the\n"
       "program shows as caught: qemu catches it",
       &Player::parse_expect},
      {"zone",
       "value INDEX VALUE\n"
       "binary INDEX [HEX...]\n"
       "reserved [HEX...]\n"
       "dump info|reserved\n"
       "dump value|binary INDEX",
       "store in or show the zone file", &Player::parse_zone},
      {"port", "settings | received COUNT | send HEX... | expect HEX...",
       "show the port's settings or the bytes it received (COUNT expected),\n"
       "give the program bytes to read, check the bytes received so far",
       &Player::parse_port},
      {"stop", "",
       "end the program (SIGTERM to its process group, SIGKILL after 0.5 s); devsim then exits 0",
       &Player::parse_stop},
      {"include", "FILE", "play the lines of FILE (beside this scenario) here",
       &Player::parse_include},
      {"display", "W H xrgb8888|rgb565",
       "make a display present, /dev/fb0, of that size and format (before start)",
       &Player::parse_display},
      {"camera",
       "solid R G B [FORMAT [W H [FPS]]]\n"
       "image FILE.png [FORMAT [FPS]]\n"
       "off",
       "make the camera, /dev/video0, present and give frames of one colour or\n"
       "of a picture (FORMAT xbgr32 by default, or xrgb32, rgb565, yuyv; the\n"
       "display's size; 30 frames a second), or no frames (no signal); also\n"
       "while the program runs",
       &Player::parse_camera},
      {"screen",
       "expect FILE.png [X Y W H]\n"
       "save FILE.png",
       "wait until a picture the program flushed (fsync) shows FILE.png, at X,Y;\n"
       "fails with the count and the first place of the pixels that differ and\n"
       "leaves what it saw beside the log; after one word sent to backcardrv,\n"
       "tells the latency from the word to the first flush that showed it;\n"
       "save the last picture flushed",
       &Player::parse_screen},
      {"carry", "FILE...",
       "with --kernel, put these files (the package) into the machine at the\n"
       "same path (a relative one in the scenario's working folder); here they\n"
       "are where they are, so one scenario serves both",
       &Player::parse_carry},
  };
  // The table is built on the first call and lives until the process ends, so the reference stays
  // valid and later calls return the same rows. The parsers are pointers to members and need a
  // Player object to be called on. A new command needs its row here and a parse method of the same
  // signature; the method counts the command's own name as words[0], so a command with one
  // required argument asks need_args for 2.
  return table;
}

}  // namespace devsim
