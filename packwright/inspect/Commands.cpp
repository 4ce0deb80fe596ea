// The command table of packinspect: the one list of commands that the help
// text, the parser and the dispatch read.
#include "Commands.h"

#include <charconv>
#include <string_view>
#include <variant>

#include "CommandSupport.h"

namespace inspect {

namespace {

// The options a command takes.
enum OptionSet : unsigned {
  kNoOptions = 0,
  // Each value is a bit of its own, so a row of kCommands joins them with | and Parse tests them
  // with &: extract holds 2 | 4 = 6, which lets --id and -o through but not --json (1).
  kJsonOption = 1 << 0,     // --json
  kIdOption = 1 << 1,       // --id N
  kOutputOption = 1 << 2,   // -o PATH
  kStrictOption = 1 << 3,   // --strict
  kSheetOption = 1 << 4,    // --sheet FILE
  // One bit for two options: Parse takes both under it and then insists on both or neither.
  kDepfileOption = 1 << 5,  // --depfile FILE --target PKG
};

// A name the command takes from the command line, after its options: what
// the help shows and what a usage error names.
struct Operand {
  std::string_view noun;
};

// One row of kCommands, filled by position: moving a field here means moving it in every row.
struct Command {
  std::string_view name;
  // OptionSet bits. Plain unsigned, because | on two enumerators gives an unsigned, which would
  // not convert back to the enum without a cast.
  unsigned options;
  // Read in this order into Options::operands.
  std::vector<Operand> operands;
  // Called only with Options that Parse has accepted, so the operands are there in full number;
  // what it returns becomes the result of RunInspect.
  int (*run)(const Options& options, std::ostream& out, std::ostream& err);
  // Its lines in the help text.
  std::string_view help;
};

const Operand kPackage{"package"};
const Operand kScript{"script"};

// The help shows the rows in this order, and FindCommand takes the first row whose name fits, so
// names must differ. Help texts are written out one after another, so each has to end its own last
// line.
const Command kCommands[] = {
    {"list",
     kJsonOption,
     {kPackage},
     List,
     "  list [--json]        one row per entry: index, header offset, kind, ResourceId,\n"
     "                       DataOffset, DataSize, and for images width x height and\n"
     "                       pixel format\n"},
    {"verify",
     kStrictOption | kJsonOption,
     {kPackage},
     Verify,
     "  verify [--strict] [--json]\n"
     "                       checks every layout rule a loader relies on and prints\n"
     "                       one line per problem; --strict also warns of what is\n"
     "                       legal but likely a mistake (images of no pixels,\n"
     "                       ResourceIds used twice, raw entries of 0 bytes) and\n"
     "                       fails on it\n"},
    {"extract",
     kIdOption | kOutputOption,
     {kPackage},
     Extract,
     "  extract [--id N] [-o DIR]\n"
     "                       writes every entry, or those with ResourceId N, into DIR\n"
     "                       (default: the current folder): images as ID.png, binary\n"
     "                       entries as ID.bin, sound entries as ID.wav\n"},
    {"sheet",
     kOutputOption,
     {kPackage},
     Sheet,
     "  sheet [-o FILE]      writes one PNG showing every image entry on a\n"
     "                       checkerboard, labelled with its ResourceId, size and\n"
     "                       pixel format; images too large for the sheet are\n"
     "                       scaled down\n"
     "                       (default: NAME-sheet.png for a package NAME.EXT)\n"},
    {"deps",
     kDepfileOption,
     {kScript},
     Deps,
     "  deps [--depfile FILE --target PKG] SCRIPT\n"
     "                       lists the files the resource script SCRIPT names, one\n"
     "                       full path per line, found as Packwright finds them from\n"
     "                       the current folder; with --depfile, writes instead a\n"
     "                       make-style depfile: PKG depends on SCRIPT and those files\n"},
    {"check",
     kNoOptions,
     {kScript},
     Check,
     "  check SCRIPT         reports what Packwright would say of the resource script\n"
     "                       SCRIPT, and what it would pass over, without building:\n"
     "                       unknown type words, lines without their three parts,\n"
     "                       files missing, not regular or not images where images\n"
     "                       are named, identifiers that are no decimal numbers, out\n"
     "                       of range or used twice, stray byte order marks, carriage\n"
     "                       returns and NUL bytes, UTF-8 without its byte order mark;\n"
     "                       one line each, as the builder writes them\n"},
    {"diff",
     kJsonOption | kSheetOption,
     {{"old package"}, {"new package"}},
     Diff,
     "  diff [--json] [--sheet FILE] OLD NEW\n"
     "                       which entries, matched by ResourceId, were added,\n"
     "                       removed or changed from package OLD to package NEW:\n"
     "                       images by size, pixel format or the pixels that\n"
     "                       differ, raw entries by byte count or contents;\n"
     "                       --sheet writes a PNG of each changed image, before on\n"
     "                       the left and after on the right\n"},
};

// Written by hand, unlike the command list: the usage lines do not follow from the rows. It ends
// right after "Commands:" because the first row's help comes next.
constexpr std::string_view kHelpHead =
    "Usage: packinspect COMMAND [options] PACKAGE\n"
    "       packinspect deps [options] SCRIPT\n"
    "       packinspect check SCRIPT\n"
    "\n"
    "Looks inside a resource package, or reads a resource script: the files it\n"
    "names (deps), what is wrong with it (check).\n"
    "\n"
    "Commands:\n";

constexpr std::string_view kHelpTail =
    "\n"
    "Options:\n"
    "  -h, --help           shows this text\n"
    "  --version            prints the version of packinspect\n"
    "\n"
    "Exit status: 0 done; 1 the package is damaged, the script has problems, or\n"
    "what was asked for could not be done; 2 wrong usage. For diff: 0 the\n"
    "packages are equal, 1 they differ, 2 trouble (wrong usage, a package that\n"
    "cannot be read or is damaged, a sheet that cannot be written).\n";

void WriteHelp(std::ostream& out) {
  out << kHelpHead;
  for (const Command& command : kCommands) out << command.help;
  out << kHelpTail;
}

// Matches the whole name, case included; null when there is none. The pointer leads into
// kCommands, which lives as long as the program, so Parsed can keep it.
const Command* FindCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// The bare message: RunInspect puts the program name before it and the line end and the hint after
// it.
struct UsageError {
  std::string text;
};

struct Parsed {
  const Command* command;
  Options options;
};

// Takes digits only: from_chars skips no spaces and accepts no plus sign, nor a minus for an
// unsigned type. "12x" stops at the x, short of `end`, and 4294967296 is out of range for 32 bits;
// both give nullopt. "007" is 7.
std::optional<uint32_t> ParseId(const std::string& text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (text.empty() || result.ec != std::errc{} || result.ptr != end) return std::nullopt;
  return value;
}

// Returns the command and its options, or a UsageError describing what is
// wrong.
std::variant<Parsed, UsageError> Parse(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError{"no command given"};
  const Command* command = FindCommand(args[0]);
  if (command == nullptr) return UsageError{"unknown command '" + args[0] + "'"};
  Options options;
  options.command = args[0];
  std::vector<std::string> operands;
  // Starts after the command name, so options must follow it: "--json list" fails as an unknown
  // command. Options and operands may be mixed, and a repeated option with a value keeps the last
  // one.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Has to be known before a branch steps `i` on to the value. The value is taken as it stands,
    // even with a leading dash: "-o -x" names the path "-x".
    const bool hasValue = i + 1 < args.size();
    // An option the command does not take fails the mask test in its branch and falls through to
    // the unknown option error, as in "verify --id 5".
    if (arg == "--json" && (command->options & kJsonOption)) {
      options.json = true;
    } else if (arg == "--strict" && (command->options & kStrictOption)) {
      options.strict = true;
    } else if (arg == "--id" && (command->options & kIdOption)) {
      if (!hasValue) return UsageError{"--id needs a ResourceId"};
      options.id = ParseId(args[++i]);
      // `i` already stands on the value here, so the message quotes that and not "--id".
      if (!options.id) return UsageError{"--id takes a decimal ResourceId, not '" + args[i] + "'"};
    } else if (arg == "-o" && (command->options & kOutputOption)) {
      if (!hasValue) return UsageError{"-o needs a path"};
      options.output = std::filesystem::path(args[++i]);
    } else if (arg == "--depfile" && (command->options & kDepfileOption)) {
      if (!hasValue) return UsageError{"--depfile needs a path"};
      options.depfile = args[++i];
    } else if (arg == "--target" && (command->options & kDepfileOption)) {
      if (!hasValue) return UsageError{"--target needs the package the depfile is for"};
      options.target = args[++i];
    } else if (arg == "--sheet" && (command->options & kSheetOption)) {
      if (!hasValue) return UsageError{"--sheet needs a path"};
      options.sheet = std::filesystem::path(args[++i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is too short to get here and counts as an operand. A name that begins with a
      // dash can be given as "./-name".
      return UsageError{"unknown option '" + arg + "' for " + options.command};
    } else if (operands.size() == command->operands.size()) {
      // The command has all its operands already. With a single one its noun says enough; diff,
      // which takes two, names the surplus argument instead.
      if (operands.size() == 1) {
        return UsageError{"more than one " + std::string(command->operands[0].noun) + " given"};
      }
      return UsageError{"'" + arg + "' is one more than " + options.command + " takes"};
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() < command->operands.size()) {
    // The number of operands read is also the index of the first one missing: "diff a.pkg" has
    // one, so operands[1] gives "no new package given".
    return UsageError{"no " + std::string(command->operands[operands.size()].noun) + " given"};
  }
  if (options.depfile.has_value() != options.target.has_value()) {
    return UsageError{"--depfile and --target go together"};
  }
  for (const std::string& operand : operands) options.operands.emplace_back(operand);
  options.operandTexts = operands;
  // Set for every command, so for deps and check it holds the script and for diff the old package;
  // Diff puts each side's own path into a copy.
  if (!options.operands.empty()) options.package = options.operands[0];
  return Parsed{command, options};
}

}  // namespace

int RunInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Looked for before parsing and at any place, so help and version answer even when the rest of
  // the line is wrong, and even where the word stands as an option's value. The first of them
  // wins.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      WriteHelp(out);
      return kExitOk;
    }
    if (arg == "--version") {
      out << "packinspect " << PACKINSPECT_VERSION << "\n";
      return kExitOk;
    }
  }
  auto parsed = Parse(args);
  if (auto* usage = std::get_if<UsageError>(&parsed)) {
    Complain(err) << usage->text << "\n"
                  << "Try 'packinspect --help' for more information.\n";
    return kExitUsage;
  }
  // Parse gave no UsageError, so this get cannot throw. `run` refers into `parsed`, which outlives
  // the command's run.
  const Parsed& run = std::get<Parsed>(parsed);
  return run.command->run(run.options, out, err);
}

}  // namespace inspect
