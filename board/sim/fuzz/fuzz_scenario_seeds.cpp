// Writes the seeds of the scenario reader's fuzz run into the folder given as
// argument: the shipped scenarios and a few lines of each command's forms.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_scenario_seeds DIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  for (const auto &e : fs::directory_iterator(DEVSIM_SCENARIOS))
    if (e.path().extension() == ".scn") fs::copy_file(e.path(), dir / e.path().filename());
  std::ofstream(dir / "forms.scn")
      << "driver low_power backcardrv vlm ttyQV4\n"
         "env A=1\nlimit sigpending 3\nfile vlm.refuse 220808\n"
         "start a b\nsend low_power 1 -1 0x7fffffff\nsend-bytes backcardrv 01 ff\n"
         "reads low_power fail EIO\nanswer backcardrv IOCTL_BC_GPIOINIT 0 errno EIO word 7\n"
         "fail low_power LOWPOWER_OUTOF_READ ENOENT\nhold backcardrv IOCTL_ZEP_OUTOF_READ "
         "uninterruptible\nrelease backcardrv IOCTL_ZEP_OUTOF_READ -1 errno 5\n"
         "timeout 0.5\nwait 1 line \"a b\"\nwait match ^x+$\nwait stderr line e\n"
         "wait request low_power 0x4c03\nwait open ttyQV4 2\nwait blocked\nwait exit 3\n"
         "sleep 0.1\nsignal SIGRTMIN+2\nexpect caught 42 SIGIO\nexpect running\n"
         "zone value 0x10 0x1234\nzone binary 63 7f\nzone reserved 01 02\n"
         "zone dump binary 1\nzone dump info\nport settings\nport received 10\n"
         "include other.scn\nstop\n";
  std::ofstream(dir / "more.scn")
      << "driver low_power ttyQV4 vlm\nreads low_power fail-once EAGAIN\nunplug low_power\n"
         "driver low_power\nfail vlm IOCTL_VELLUM_READ\nstart\nwait request vlm 0x220804\n"
         "wait stderr match ^e+\nport send 01 ff\nport expect a0 55\nexpect quiet 0.1\n"
         "expect not running\nlimit sigpending 0\nsignal SIGRTMAX-3\n";
  // Lines refused for what they could mean: numbers with leading zeros,
  // quotes, another driver's request, a file no driver reads, no start.
  std::ofstream(dir / "quotes.scn")
      << "driver low_power backcardrv\nsend low_power 0100 09 0xffffffff\n"
         "start \"a b\" c \"\"\nwait line \"x y\"\nwait 0100 exit 010\n";
  std::ofstream(dir / "refused.scn") << "start \"a b\nwait match\nwait line\n";
  std::ofstream(dir / "other-node.scn")
      << "driver backcardrv\nanswer backcardrv LOWPOWER_OUTOF_READ 0\nstart\n";
  std::ofstream(dir / "no-start.scn") << "driver vlm\nfile vlm.refuze 1\n";
  return 0;
}
