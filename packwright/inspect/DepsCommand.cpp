// packinspect deps: the files a resource script names, read by the builder's
// own reader and found under the names the builder opens them by.
#include <new>
#include <set>
#include <string_view>

#include "CommandSupport.h"
#include "File.h"
#include "FileKinds.h"
#include "Packwright.h"
#include "RCFile.h"

namespace inspect {

namespace {

// A name as make and ninja read it back from a depfile, escaped as compilers
// write them: a space or tab after a backslash, with the backslashes before it
// doubled; '#' after a backslash; '$' doubled. False for a line end, which no
// depfile name can hold.
bool DepfileName(std::string_view name, std::string* escaped) {
  escaped->clear();
  size_t backslashes = 0;
  for (const char c : name) {
    if (c == '\n' || c == '\r') return false;
    if (c == ' ' || c == '\t') {
      escaped->append(backslashes, '\\');
      escaped->push_back('\\');
    } else if (c == '#') {
      escaped->push_back('\\');
    } else if (c == '$') {
      escaped->push_back('$');
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
    escaped->push_back(c);
  }
  return true;
}

// "TARGET: SCRIPT FILE...", one name a line.
bool DepfileText(const std::string& target, const std::vector<std::string>& prerequisites,
                 std::string* text, std::string* unwritable) {
  std::string name;
  if (!DepfileName(target, &name)) {
    *unwritable = target;
    return false;
  }
  *text = name + ":";
  for (const std::string& prerequisite : prerequisites) {
    if (!DepfileName(prerequisite, &name)) {
      *unwritable = prerequisite;
      return false;
    }
    *text += " \\\n  " + name;
  }
  *text += "\n";
  return true;
}

int ListDeps(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace

int Deps(const Options& options, std::ostream& out, std::ostream& err) {
  try {
    return ListDeps(options, out, err);
  } catch (const std::bad_alloc&) {
    Complain(err) << "out of memory reading the script '" << options.operandTexts[0] << "'\n";
    return kExitBad;
  }
}

namespace {

int ListDeps(const Options& options, std::ostream& out, std::ostream& err) {
  const std::string& scriptPath = options.operandTexts[0];
  ResourceScript script;
  try {
    script.Load(scriptPath);
  } catch (const NORException&) {
    Complain(err) << "cannot open the script '" << scriptPath << "': " << script.openError << "\n";
    return kExitBad;
  }
  // A script the builder refuses lists nothing, as it packs nothing.
  if (!script.Error().empty()) {
    Complain(err) << script.Error() << "\n";
    return kExitBad;
  }

  // Every file an entry names, once, in script order: also those that do not
  // exist, whose appearing changes the package.
  std::vector<std::string> files;
  std::set<std::string> seen;
  std::string error;
  for (const ResourceEntry& entry : script.entries) {
    std::string full;
    if (!FullFileName(ResourceFileName(entry.fileName), &full, &error)) {
      Complain(err) << error << "\n";
      return kExitBad;
    }
    if (seen.insert(full).second) files.push_back(full);
  }

  if (!options.depfile) {
    for (const std::string& file : files) out << file << "\n";
    return kExitOk;
  }
  std::vector<std::string> prerequisites(1);
  if (!FullFileName(scriptPath, &prerequisites[0], &error)) {
    Complain(err) << error << "\n";
    return kExitBad;
  }
  prerequisites.insert(prerequisites.end(), files.begin(), files.end());
  if (const std::string refused = OverwrittenInput("the depfile " + *options.depfile,
                                                   *options.depfile, script.path, script.entries);
      !refused.empty()) {
    Complain(err) << refused << "\n";
    return kExitBad;
  }
  std::string text;
  std::string unwritable;
  if (!DepfileText(*options.target, prerequisites, &text, &unwritable)) {
    Complain(err) << "a depfile cannot name '" << unwritable << "', which holds a line end\n";
    return kExitBad;
  }
  // Replaced whole, or left as it was.
  OutputFile depfile;
  if (!depfile.Create(*options.depfile) || !depfile.Write(text.data(), text.size()) ||
      !depfile.Commit()) {
    Complain(err) << "cannot write the depfile '" << *options.depfile << "': " << depfile.Error()
                  << "\n";
    return kExitBad;
  }
  return kExitOk;
}

}  // namespace

}  // namespace inspect
