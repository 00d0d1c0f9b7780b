// The `config` verb: `config apply` reads a JSON list of ops on standard
// input, shows them to the operator on /dev/tty (standard input carries the
// ops) and, once confirmed, merges them into the configuration file under
// its lock, so members the ops do not name are never written. It needs no
// identity.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "cli/internal/config/client_config/diff.h"

namespace vantel::verbs::config {

// The words after `config`; the exit code (help 0, usage 2, refused or
// failed 1).
int runConfig(const std::vector<std::string>& words, base::Writer& out);
// Applies the ops read from in to the file at path: the new revision and a
// line end on out, exit 0; every failure is one "<program> config apply:
// <error>" line on standard error, exit 1.
int runConfigApply(base::Reader& in, base::Writer& out, const std::string& path);
// "unknown op %q" for the first op whose name is not one of the five.
base::Error checkApplyOps(const std::vector<client_config::Op>& ops);
// The text the operator confirms: "apply to the config", then one line per
// op: two spaces, the op quoted, the path's steps quoted and joined with
// dots, and " = " with the value's JSON text quoted when it has one (over
// 60 bytes: its first 60, then "…[+<rest> bytes]", inside the quotes).
std::string applyChange(const std::vector<client_config::Op>& ops);

}  // namespace vantel::verbs::config
