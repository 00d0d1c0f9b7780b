// The help tree: one static node per verb and sub-verb of the command line.
//
// Dispatch finds verbs in it, every verb looks up its own node to parse its
// flags and to fail with its page, --help prints a node's page, `docs`
// prints the whole tree and the top-level usage lists it. The node contents
// are constant data; start-up only names the root after the release channel
// and fills the paths (WireHelpPaths), before any other use.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::verb_kit {

// An alternative argument form of a node, with its own summary.
struct HelpEntry {
  std::string_view name;
  std::string_view summary;
};

struct CmdNode {
  std::string_view name;                 // the word under its parent
  std::string_view alias;                // a second word, or empty
  std::span<const std::string_view> also;  // further accepted words
  std::string_view summary;              // one line, may be empty
  std::string_view args;                 // argument grammar of the usage line
  std::string_view note;                 // free text ending the page
  std::span<const HelpEntry> forms;
  std::span<CmdNode> children;           // sub-verbs in help order
  std::string path;                      // full command words, set at start

  // Whether the word names this node: its name, its alias or another word.
  bool Answers(std::string_view word) const;
};

// The root: named after the release channel's client program.
CmdNode& Root();

// Names the root and fills every path; run once at start.
void InitHelpTree(std::string_view program_name);
// Fills the paths below node: parent path, a blank and the node's name.
void WireHelpPaths(CmdNode& node, std::string_view parent_path);

// The program name of the release channel (the root's name).
std::string_view ProgramName();

// The first child of parent that answers to the word, or null.
const CmdNode* FindChild(const CmdNode& parent, std::string_view word);
// The verb (root child) for a word, or null.
const CmdNode* FindVerb(std::string_view word);

// The node at the words below the root. A path that is not in the tree is a
// defect of the caller: the program stops with "help tree has no node [a b]".
const CmdNode& HelpNode(std::initializer_list<std::string_view> words);
const CmdNode& HelpNode(const std::vector<std::string>& words);

// The verb for the word, then down the remaining words while they name
// children; the deepest node (null when the verb word names none) and the
// words after it.
struct HelpTargetResult {
  const CmdNode* node = nullptr;
  std::vector<std::string> rest;
};
HelpTargetResult HelpTarget(std::string_view verb, const std::vector<std::string>& words);

// The node's path without the program name ("sessions stop").
std::string RelativePath(const CmdNode& node);

// Every name, alias and other word of the root's children (32 words).
const std::vector<std::string_view>& VerbWords();
bool IsVerbWord(std::string_view word);
// The words no extension command may begin with: every verb word and
// "local", sorted.
std::vector<std::string> ExtensionReservedWords();

// Calls fn for every node below the root, depth first in help order.
template <class F>
void ForEachNode(const CmdNode& node, F&& fn) {
  for (const CmdNode& c : node.children) {
    fn(c);
    ForEachNode(c, fn);
  }
}

}  // namespace vantel::verb_kit
