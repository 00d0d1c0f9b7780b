// The AI agent programs ("harnesses") the skill verbs prepare, in the order
// of every loop and report, and where each keeps its configuration folder.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vantel::skill {

struct Harness {
  std::string_view id;    // what --agent names and reports print
  std::string_view env;   // the variable that moves the folder; empty for none
  std::string_view home;  // the folder relative to the home folder

  // The variable's value when it is set and non-empty, unchanged; else the
  // home folder ($HOME) joined with home; empty without a home folder.
  std::string Dir() const;
  // Dir is an absolute path; a relative variable never falls back to HOME.
  bool Usable() const;
  // Usable, and the folder is a directory (links followed).
  bool Exists() const;
};

// claude, codex, grok, cursor, opencode.
std::span<const Harness> Harnesses();
// The harness of an id, or null.
const Harness* FindHarness(std::string_view id);
// The ids in table order joined with ", ".
std::string HarnessIDs();

}  // namespace vantel::skill
