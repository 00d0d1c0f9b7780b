// The harness group of the reach verbs and the frame its leaves share: each
// leaf's help node and flag set, the reading of its flags, and the one
// harness reference that most leaves take.
//
// A leaf runs twice: without an environment it only checks its words and
// gives -1 to go on (or the code of help, 0, or of a usage failure, 2);
// with one it does its work.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/flag.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/verbs/reach/reach_verb.h"

namespace vantel::verbs::harness {

// Puts this family's handlers into the reach group harness (ls, start,
// agents, quota, read, status, wait, end, stream; attach is the harness
// attach component's, installed beside it).
// Called once at start, before anything is dispatched.
void InstallHarnessVerbs();

// The help node of a leaf ("ls" is "harness ls").
const verb_kit::CmdNode& LeafNode(std::string_view leaf);
// The leaf's flag set, named after its path; parse errors are returned.
std::unique_ptr<base::FlagSet> LeafFlagSet(const verb_kit::CmdNode& node);
// The node's path without the program name ("harness ls").
std::string LeafName(const verb_kit::CmdNode& node);

// A parsed flag's value.
std::string FlagText(const base::FlagSet& fs, std::string_view name);
bool FlagOn(const base::FlagSet& fs, std::string_view name);
base::Duration FlagDuration(const base::FlagSet& fs, std::string_view name);

// The flags and exactly one argument, a harness reference: the reference
// and -1 to go on, or the code of help (0) or of a usage failure (2).
struct RefLeaf {
  std::string ref;
  int code = -1;
};
RefLeaf ParseHarnessRefLeaf(const verb_kit::CmdNode& node, base::FlagSet& fs, reach::BoxFlagValues* box,
                            const std::vector<std::string>& args);

}  // namespace vantel::verbs::harness
