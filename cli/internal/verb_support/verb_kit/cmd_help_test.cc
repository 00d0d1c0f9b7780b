/*
 * Pins the shape of the command tree and the exact text of the help pages drawn from it. The first
 * tests count nodes, verbs and flag registrars and follow words down to a node; the middle ones
 * feed small inputs to the wrapping and column functions; the last compare pages of real nodes,
 * literally or by telling fragments. Expected pages take the program name from Prog, and a change
 * to a summary, flag or node in the tree can call for new expectations here.
 */
#include "cli/internal/verb_support/verb_kit/cmd_help.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/testing.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"

namespace vantel::verb_kit {
namespace cmd_help_test {
namespace {

using testing::EnsureTree;
using testing::Prog;

class Help : public ::testing::Test {
 protected:
  // The tests look nodes up in the shared command tree, so it has to be in place before each body.
  void SetUp() override { EnsureTree(); }
};

// The totals are exact on purpose: adding or dropping a node must be matched here. There are more
// verb words than top-level nodes, and a node can answer to several words: `gw` and `gateway` both
// lead to `gateways`.
TEST_F(Help, TreeShape) {
  std::size_t nodes = 0;
  std::set<std::string> paths;
  ForEachNode(Root(), [&](const CmdNode& n) {
    ++nodes;
    // The insert reports false for a path already seen, so two nodes sharing a path fail with that
    // path named.
    EXPECT_TRUE(paths.insert(n.path).second) << n.path;
  });
  EXPECT_EQ(nodes, 124u);
  EXPECT_EQ(Root().children.size(), 30u);
  EXPECT_EQ(VerbWords().size(), 32u);
  EXPECT_TRUE(IsVerbWord("gw"));
  EXPECT_TRUE(IsVerbWord("gateway"));
  EXPECT_FALSE(IsVerbWord("new"));
  EXPECT_EQ(HelpNode({"sessions", "new"}).path, Prog() + " sessions new");
  EXPECT_EQ(RelativePath(HelpNode({"ext", "socket", "list"})), "ext socket list");
  EXPECT_EQ(Root().path, Prog());
}

// The extension model's routing fixtures hold the same list, so a verb
// added to the tree shows up there too.
TEST_F(Help, ExtensionReservedWords) {
  const std::vector<std::string> words = ExtensionReservedWords();
  // The reserved list is one word longer than the verb words.
  EXPECT_EQ(words.size(), VerbWords().size() + 1);
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
  EXPECT_THAT(words, ::testing::IsSupersetOf({"local", "sessions", "gw", "ext", "extension"}));
  std::string listed;
  for (const std::string& w : words) listed += w + "\n";
  // Compared as one text with a newline after each word, so order counts as well as content, and
  // the fixture must be sorted in the same way.
  EXPECT_EQ(listed, vantel::testing::ReadFileOrEmpty(vantel::testing::SourceDir() +
                                                     "/core/extension/testdata/route/reserved_words.txt"));
}

// The walk counts the nodes that have a registrar, and the total counts the registrars themselves.
// Since paths are unique, equal numbers mean that no registrar hangs on a path without a node; a
// mistyped path would raise the total but not the walk's count.
TEST_F(Help, EveryRegistrarPathIsANode) {
  std::size_t found = 0;
  ForEachNode(Root(), [&](const CmdNode& n) {
    if (FindFlagRegistrar(RelativePath(n)) != nullptr) ++found;
  });
  EXPECT_EQ(FlagRegistrarCount(), 82u);
  EXPECT_EQ(found, 82u);
  // rename takes --auto after the route flags.
  auto rename = NewVerbFlagSet(HelpNode({"sessions", "rename"}));
  ASSERT_NE(rename, nullptr);
  for (const char* name : {"ssh", "quillane", "auto"}) EXPECT_NE(rename->Lookup(name), nullptr) << name;
  auto fs = NewVerbFlagSet(HelpNode({"sessions", "stop"}));
  ASSERT_NE(fs, nullptr);
  // The set carries the full command path, program name included.
  EXPECT_EQ(fs->Name(), Prog() + " sessions stop");
}

// Words are followed downwards while they match a child, and whatever is left comes back as the
// rest. In {foo, new} the descent ends at `foo`, although `new` alone would match. Other names of
// a node work at each level shown, so `relays gw x` reaches `relays gateway` with x left over. An
// unknown or empty verb gives no node.
TEST_F(Help, HelpTarget) {
  struct Case {
    std::string verb;
    std::vector<std::string> words;
    std::string node;  // relative path, "" for none
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {"gw", {}, "gateways", {}},
      {"gateway", {"list", "--json"}, "gateways list", {"--json"}},
      {"relays", {"gw", "x"}, "relays gateway", {"x"}},
      {"relays", {"prio", "a"}, "relays priority", {"a"}},
      {"sessions", {"foo", "new"}, "sessions", {"foo", "new"}},
      {"sessions", {"new", "--help"}, "sessions new", {"--help"}},
      {"ext", {"socket", "list", "e"}, "ext socket list", {"e"}},
      {"mybox", {"new"}, "", {}},
      {"", {}, "", {}},
  };
  for (const Case& c : cases) {
    HelpTargetResult r = HelpTarget(c.verb, c.words);
    if (c.node.empty()) {
      EXPECT_EQ(r.node, nullptr) << c.verb;
      continue;
    }
    ASSERT_NE(r.node, nullptr) << c.verb;
    EXPECT_EQ(RelativePath(*r.node), c.node);
    EXPECT_EQ(r.rest, c.rest) << c.node;
  }
}

TEST_F(Help, HelpNodeOfAMissingPathStops) {
  // The lookup ends the process, so it runs in a death test; the brackets are escaped because the
  // expected message is a pattern.
  EXPECT_DEATH(HelpNode({"sessions", "nope"}), "help tree has no node \\[sessions nope\\]");
}

TEST_F(Help, WrapSummary) {
  EXPECT_EQ(WrapSummary("", 40), std::vector<std::string>{""});
  // Text of blanks alone is returned untouched, while the next case shows that blanks and tabs
  // between words shrink to one blank.
  EXPECT_EQ(WrapSummary("   ", 40), std::vector<std::string>{"   "});
  EXPECT_EQ(WrapSummary("a  b\tc", 40), std::vector<std::string>{"a b c"});
  // The width never drops below 30.
  std::vector<std::string> lines = WrapSummary("aaaa bbbb cccc dddd eeee ffff gggg", 5);
  // Six words and five blanks make 29; the seventh would bring the line to 29 + 4 + 1 = 34, past
  // the minimum of 30.
  EXPECT_EQ(lines, (std::vector<std::string>{"aaaa bbbb cccc dddd eeee ffff", "gggg"}));
  // A word longer than the width stands alone, unbroken.
  std::string word(45, 'x');
  // Neighbours do not join the long word: 1 + 45 + 1 = 47 is too wide on either side.
  EXPECT_EQ(WrapSummary("a " + word + " b", 30), (std::vector<std::string>{"a", word, "b"}));
  // Widths count characters, not bytes.
  std::string wide = "éééééééééé ééééééééé ééééééééé";  // 10 + 1 + 9 + 1 + 9 = 30 characters
  // Counted in bytes the text would be 58 long and would wrap; at exactly 30 characters it still
  // fits on one line.
  EXPECT_EQ(WrapSummary(wide, 30).size(), 1u);
}

TEST_F(Help, AlignedRow) {
  EXPECT_EQ(AlignedRow("  stop", "", 10), "  stop\n");
  // The prefix is padded by two blanks to reach 4, and the gap adds three, which makes the five
  // blanks seen here.
  EXPECT_EQ(AlignedRow("ab", "one two", 4), "ab     one two\n");
  std::string long_summary;
  // A left width of 67 leaves 30 columns. Six words take 29, so the twenty words split as 6, 6, 6
  // and 2, and the later lines start after 67 + 3 = 70 blanks. The trailing blank of the input
  // disappears.
  for (int i = 0; i < 20; ++i) long_summary += "word ";
  std::string row = AlignedRow("x", long_summary, 67);
  EXPECT_EQ(row, std::string("x") + std::string(66, ' ') + "   word word word word word word\n" +
                     std::string(70, ' ') + "word word word word word word\n" + std::string(70, ' ') +
                     "word word word word word word\n" + std::string(70, ' ') + "word word\n");
}

TEST_F(Help, RenderRowsColumnRules) {
  std::vector<HelpRow> rows = {
      {"  list", "the list", false},
      {"  lengthy", "", false},
      {"<a>", "an argument", true},
      {"[--json]", "", true},
  };
  // W = 9 ("  lengthy"), argument rows indented by 12; D = 12 + 3 = 15, the
  // widest row that has a summary: `[--json]` has none and stands past it.
  EXPECT_EQ(RenderRows(rows),
            "  list            the list\n"
            "  lengthy\n"
            "            <a>   an argument\n"
            "            [--json]\n");
}

// A row too wide for the summaries to end by column 100 stands alone; its
// summary goes below it, in the column the other rows set.
TEST_F(Help, ARowPastTheWidestColumnHasItsSummaryBelow) {
  const std::string wide(70, 'w');
  std::vector<HelpRow> rows = {
      {"  list", "the list", false},
      {wide, "its own summary", true},
  };
  // The wide row measures 70 + 6 + 3 = 79, over the limit of 67, so it does not count for the left
  // width, which stays 6 from `  list`. Its indent and the summary column are therefore both 9.
  EXPECT_EQ(RenderRows(rows), "  list   the list\n" + std::string(9, ' ') + wide + "\n" + std::string(9, ' ') +
                                  "its own summary\n");
}

// The flags are registered out of order and must come back sorted by name. Without a backquoted
// word the value name follows the flag's type, and a function flag shows `<value>`.
TEST_F(Help, FlagRows) {
  base::FlagSet fs("x");
  fs.String("n", "50", "lines: `N`, or all");
  fs.Bool("json", false, "print JSON");
  fs.Duration("since", base::Duration(0), "how far back");
  fs.Int("limit", 0, "at most");
  fs.Uint("cols", 0, "width");
  fs.Float64("ratio", 0, "ratio");
  fs.String("name", "", "plain text");
  fs.Func("each", "repeat", [](std::string_view) { return base::Error(); });
  std::vector<std::string> prefixes;
  std::vector<std::string> summaries;
  for (const HelpRow& r : FlagRows(&fs)) {
    // Flag rows must be argument rows, or they would be measured as commands and widen the indent.
    EXPECT_TRUE(r.arg_row);
    prefixes.push_back(r.prefix);
    summaries.push_back(r.summary);
  }
  EXPECT_EQ(prefixes, (std::vector<std::string>{"[--cols <uint>]", "[--each <value>]", "[--json]", "[--limit <int>]",
                                                "[-n <N>]", "[--name <string>]", "[--ratio <float>]",
                                                "[--since <duration>]"}));
  // Index 4 is the `-n` row: sorted by name, `n` comes right before `name`.
  EXPECT_EQ(summaries[4], "lines: N, or all");
  EXPECT_TRUE(FlagRows(nullptr).empty());
}

// The whole page is spelled out to pin the spacing. `  stop` is 6 wide, so arguments start after 9
// blanks; `[--ssh <host>]` ends at 23, which puts summaries after 26 blanks and wraps them at 97 -
// 23 = 74. The first line of the --quillane summary is exactly 74 long.
TEST_F(Help, SessionsStopPage) {
  const CmdNode& n = HelpNode({"sessions", "stop"});
  auto fs = NewVerbFlagSet(n);
  const std::string p = Prog();
  EXPECT_EQ(RenderVerbHelp(n, fs.get()),
            p + " sessions stop — close a live session — the picker's s, no confirm; never purges\n"
                "\n"
                "Usage:\n"
                "  " + p + " sessions stop <addr> [flags]\n"
                "\n"
                "  stop\n"
                "         <addr>\n"
                "         [--json]         print {sid, state} instead of a plain \"stopped <sid>\" line\n"
                "         [--quillane]     force the relayed quillane route, even when this box also has an ssh route\n"
                "                          configured\n"
                "         [--ssh <host>]   force the ssh route at this host (must already be in vantel's ssh_config —\n"
                "                          see vantel ssh add)\n"
                "\n"
                "Prints `stopped <sid>`, or `already stopped <sid>` when the session was not live\n"
                "(no close is sent); --json prints {sid, state}, state stopped or already_stopped.\n"
                "Both exit 0. Records stay: `sessions purge` removes them. An unknown session exits 1\n"
                "(`no such session <addr>`); a bad or ambiguous address exits 2.\n");
}

TEST_F(Help, PagesOfOtherShapes) {
  const std::string p = Prog();
  // docs and version: the path line, "Usage:" and the usage line only.
  EXPECT_EQ(RenderVerbHelp(HelpNode({"version"}), nullptr),
            p + " version — print the vantel version (also --version)\n\nUsage:\n  " + p + " version\n");
  EXPECT_EQ(RenderVerbHelp(HelpNode({"docs"}), nullptr),
            p + " docs — print the full CLI reference as markdown (docs sites, AI agents)\n\nUsage:\n  " + p +
                " docs\n");
  // A leaf with forms lists them instead of its arguments.
  std::string route = RenderVerbHelp(HelpNode({"route"}), NewVerbFlagSet(HelpNode({"route"})).get());
  // The synopsis still stands in the usage line even though the listing shows the forms.
  EXPECT_THAT(route, ::testing::HasSubstr("  " + p + " route <ssh <host>|relay [<id|face>]|local|auto|list> [flags]\n"));
  // Ten blanks are the 7 of `  route` plus 3.
  EXPECT_THAT(route, ::testing::HasSubstr("\n          ssh <host>          move the clients"));
  EXPECT_THAT(route, ::testing::HasSubstr("\n          list                list the clients"));
  EXPECT_THAT(route, ::testing::Not(::testing::HasSubstr("          <ssh <host>|")));
  // Children and no flags: no header row, the listing starts with the first
  // child.
  std::string policy = RenderVerbHelp(HelpNode({"policy"}), nullptr);
  // `<from> <to|topic> <kind>` would reach column 34 but has no summary, so `[--ssh <host>]` sets
  // the left width at 10 + 14 = 24. Summaries then wrap at 73, one less than on the `sessions
  // stop` page, which is why `route` moves to the next line in the --quillane text.
  EXPECT_EQ(policy, p + " policy — dry-run ravudid's reach rules\n\nUsage:\n  " + p +
                        " policy <command>\n\nCommands:\n"
                        "  check                    say whether <from> may <kind> <to> and the rule or grant that decides\n"
                        "          <from> <to|topic> <kind>\n"
                        "          [--box <box>]    reach the ravudid on this box: [<user>@]<name|ravudid fp> (default: this\n"
                        "                           machine's)\n"
                        "          [--json]         print the daemon's answer as JSON\n"
                        "          [--quillane]     force the relayed quillane route, even when this box also has an ssh\n"
                        "                           route configured\n"
                        "          [--ssh <host>]   force the ssh route at this host (must already be in vantel's ssh_config\n"
                        "                           — see vantel ssh add)\n");
  // With flags and children: a header row of the node's own name first.
  std::string grant = RenderVerbHelp(HelpNode({"grant"}), NewVerbFlagSet(HelpNode({"grant"})).get());
  // The header has no summary, so the line ends right after the name, without padding.
  EXPECT_THAT(grant, ::testing::HasSubstr("\nCommands:\n  grant\n"));
  EXPECT_THAT(grant, ::testing::HasSubstr("\n  ls "));
}

}  // namespace
}  // namespace cmd_help_test
}  // namespace vantel::verb_kit
