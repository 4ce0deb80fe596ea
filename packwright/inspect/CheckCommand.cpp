// packinspect check: what the builder would say of a resource script, and
// what it would pass over in silence, found without building: one line per
// problem in the builder's own words, read by the builder's own reader.
#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "CommandSupport.h"
#include "Diagnostics.h"
#include "FileKinds.h"
#include "Imaging.h"
#include "Packwright.h"
#include "RCFile.h"
#include "Text.h"

namespace inspect {

namespace {

// What the file of one entry gives the builder; empty when it packs as meant.
std::string FileProblem(const ResourceEntry& entry, const TypeWord& row) {
  const std::string name = NativeText(entry.fileName);
  if (row.format != nullptr) {
    const ImageRead read = ReadImageFile(entry.fileName);
    if (read.outOfMemory) return OutOfMemoryDecodingText(name);
    if (!read.problem.empty()) return StoredAsNothingText(name, read.problem);
    return {};
  }
  ResourceFile file;
  if (!file.Open(name)) return LeftOutText(name, file.Error());
  uint64_t size = 0;
  if (!file.Size(&size)) return CannotReadFileText(name, file.Error());
  if (size >= kResourceFileLimit) return FileTooLargeText(name, size);
  return {};
}

// Every problem of the script, in line order: the reader's first, then those
// of the entry on that line.
std::vector<ScriptNote> ScriptProblems(const ResourceScript& script) {
  std::vector<ScriptNote> problems = script.hints;
  problems.insert(problems.end(), script.refusals.begin(), script.refusals.end());
  std::map<uint32_t, uint32_t> firstLineOfId;
  for (const ResourceEntry& entry : script.entries) {
    const TypeWord* row = FindTypeWord(entry.type);
    if (row == nullptr) {
      problems.push_back(
          {entry.line, UnknownTypeWordText(NativeText(entry.type), entry.remarkNotAtLineStart)});
    } else if (std::string problem = FileProblem(entry, *row); !problem.empty()) {
      problems.push_back({entry.line, std::move(problem)});
    }
    const auto [first, isNew] = firstLineOfId.try_emplace(entry.id, entry.line);
    if (!isNew) problems.push_back({entry.line, DuplicateIdentifierText(entry.id, first->second)});
  }
  std::stable_sort(problems.begin(), problems.end(),
                   [](const ScriptNote& a, const ScriptNote& b) { return a.line < b.line; });
  return problems;
}

int CheckScript(const std::string& scriptPath, std::ostream& out, std::ostream& err) {
  ResourceScript script;
  script.readPastShortLines = true;
  try {
    script.Load(scriptPath);
  } catch (const NORException&) {
    Complain(err) << ScriptPlace(scriptPath, 0) << CannotOpenScriptText(script.openError) << "\n";
    return kExitBad;
  }
  const std::vector<ScriptNote> problems = ScriptProblems(script);
  for (const ScriptNote& problem : problems) {
    out << ScriptPlace(scriptPath, problem.line) << problem.text << "\n";
  }
  out << scriptPath << ": ";
  if (problems.empty()) {
    out << "ok, " << Plural(script.entries.size(), "entry", "entries") << "\n";
    return kExitOk;
  }
  out << Plural(problems.size(), "problem") << "\n";
  return kExitBad;
}

}  // namespace

int Check(const Options& options, std::ostream& out, std::ostream& err) {
  const std::string& scriptPath = options.operandTexts[0];
  try {
    return CheckScript(scriptPath, out, err);
  } catch (const std::bad_alloc&) {
    Complain(err) << "out of memory checking the script '" << scriptPath << "'\n";
    return kExitBad;
  }
}

}  // namespace inspect
