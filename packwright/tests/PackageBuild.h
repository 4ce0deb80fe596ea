// The check that runs the built Packwright on a script and compares
// everything it gives: its output, its diagnostics and the package byte for
// byte.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "PackageBytes.h"

// Exit status -1 as the shell sees it.
constexpr int kFailureStatus = 255;

// The line the builder prints before each entry it writes at `offset`.
std::string OffsetLine(int offset);

using Files = std::vector<std::pair<std::string, std::string>>;

// One run of `Packwright main.rc out.pkg` in a fresh folder holding the script
// and `files`.
struct Build {
  const char* what;
  std::string script;
  Files files;
  std::string package;
  std::string out;  // as the program writes it
  int status = 0;
  // Standard error, one diagnostic a line; a line ending in "*" stands for
  // any line that begins with the text before the star (a system's error text).
  std::vector<std::string> err = {};
};

// Runs the build; expects its status, its output, its standard error, and the
// package byte for byte.
void ExpectBuild(const Build& build);

// Whether the lines of `text`, as the program wrote them to a console stream,
// are `expected`, with the stars of Build::err.
bool LinesMatch(const std::string& text, const std::vector<std::string>& expected);
