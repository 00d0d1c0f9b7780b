// Which installed extension runs each command path. The client's own words
// are never given to an extension; a recorded decision, newest first,
// settles a collision; without one, the extension installed first keeps its
// commands. Two paths collide when one begins the other word by word
// ("deploy" and "deploy status"; not "deploy status" and "deploy logs").
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "core/extension/command.h"

namespace vantel::extension {

extern const base::Error& kErrReservedCommandPath;  // "extension: reserved command path"

// What one installed extension declares.
struct Declared {
  std::string ext;
  base::Time installed_at;        // when its current version was installed: its seniority
  std::vector<Command> commands;  // the manifest's top-level commands, in order
};

// One row of the table.
struct Route {
  std::string ext;
  Command command;
};

// A collision an extension about to be installed would bring.
struct Conflict {
  std::vector<std::string> path;  // the shorter of the two paths (the owner's when equal)
  std::string owner;              // the installed extension
  std::string candidate;          // the one being installed
};

// One recorded resolution, as the registry stores it.
struct Decision {
  std::vector<std::string> path;
  std::string winner;
  std::vector<std::string> over;
  base::Time at;  // UTC
};

VANTEL_JSON(Decision, (path, "path"), (winner, "winner"), (over, "over"), (at, "at"))

// A registry's decision record.
struct Overrides {
  int v = 1;
  std::vector<Decision> decisions;
  std::vector<Decision> box;

  // A copy with one decision appended: winner gets the conflict's path over
  // the other side, at `at` (kept in UTC).
  Overrides Decide(const Conflict& conflict, std::string_view winner, base::Time at) const;
};

VANTEL_JSON(Overrides, (v, "v"), (decisions, "decisions"), (box, "box", base::json::omitempty))

// The decision of a choice made in a conflict.
Decision decision(const Conflict& conflict, std::string_view winner, base::Time at);

struct Table {
  std::vector<Route> routes;        // sorted by path, word by word; no two collide
  std::vector<Declared> declared;   // in install order

  // The collisions installing candidate would bring against every other
  // declared extension, each owner and path once. Decisions and reserved
  // words play no part.
  std::vector<Conflict> Conflicts(const Declared& candidate) const;

  // The first route whose path is the leading words of args; how many words
  // it took in `taken`. Null when none.
  const Route* Lookup(const std::vector<std::string>& args, std::size_t* taken) const;
  // The routes whose paths are longer than prefix and begin with it, in
  // table order.
  std::vector<const Route*> Children(const std::vector<std::string>& prefix) const;
};

// One error per command of d whose first word is reserved, joined (texts on
// lines of their own); none when all are free.
base::Error CheckReserved(const std::vector<std::string>& reserved, const Declared& d);

struct BuiltTable {
  Table table;
  // The joined CheckReserved errors of every extension; the table is complete
  // apart from the refused commands all the same.
  base::Error reserved;
};

// The routing table of the installed extensions. `reserved` are the client's
// own verb words and "local".
BuiltTable buildTable(const std::vector<std::string>& reserved, const std::vector<Declared>& declared,
                      const std::vector<Decision>& decisions);

// Whether two paths collide.
bool conflicting(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace vantel::extension
