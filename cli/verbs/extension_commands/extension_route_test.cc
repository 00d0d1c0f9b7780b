/*
 * Checks the routing rules in memory, with tables made from short strings by the real table
 * builder and handed over through a loader. That loader can count its calls, which is how the
 * tests prove that some lines never read the registry. Further cases cover group pages on string
 * writers, the flag reordering and the usage rows. No extension is run, and the one home folder
 * used is empty.
 */
#include "cli/verbs/extension_commands/extension_route.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "base/testing.h"

namespace vantel::verbs::extension_commands {
namespace extension_route_test {
namespace {

using verb_kit::testing::Prog;

extension::Command Cmd(const std::string& path, const std::string& summary = "s") {
  extension::Command c;
  c.path = base::strings::Fields(path);
  c.summary = summary;
  return c;
}

// Each extension is dated a day after the one before it, so no two tie. The refusals buildTable
// reports are dropped, so a declaration it refuses would just be missing from the table.
extension::Table TableOf(const std::vector<std::pair<std::string, std::vector<extension::Command>>>& exts) {
  std::vector<extension::Declared> declared;
  int day = 1;
  for (const auto& [name, commands] : exts) declared.push_back({name, base::Time::Date(2025, 1, day++), commands});
  return extension::buildTable({"local", "sessions"}, declared, {}).table;
}

// Each call returns a copy, so one loader can serve many lines although routing moves the table
// out of its result. calls must outlive the loader.
TableLoader Loads(extension::Table t, int* calls = nullptr) {
  return [t = std::move(t), calls]() -> base::Result<extension::Table> {
    if (calls != nullptr) ++*calls;
    return t;
  };
}

// An empty string gives an empty list, which the group page cases use for "no further word".
std::vector<std::string> W(const std::string& s) { return base::strings::Fields(s); }

class ExtensionRoute : public ::testing::Test {
 protected:
  // The candidate check asks which words are verbs, so the command tree has to exist first.
  void SetUp() override { verb_kit::testing::EnsureTree(); }
};

TEST_F(ExtensionRoute, WordsThatNeverReadTheRegistry) {
  for (const char* w : {"sessions", "gw", "gateway", "local", "-h", "--ssh", "u@box", "", "-"}) {
    EXPECT_FALSE(IsExtensionCandidate(w)) << w;
  }
  // Near misses: longer words that begin with a verb or with "local" stay open to extensions.
  for (const char* w : {"demo", "mybox", "sessionsx", "localx"}) EXPECT_TRUE(IsExtensionCandidate(w)) << w;
  // The number of dashes does not matter, and a value may be joined with '='.
  for (const char* line : {"mybox --ssh host", "mybox -ssh=host", "mybox ---ssh", "mybox --ssh=h x"}) {
    EXPECT_TRUE(SelectsABoxOverSSH(W(line))) << line;
  }
  // The last line has the flag as its third word; only the second one chooses a box.
  for (const char* line : {"mybox", "mybox ssh", "mybox --sshx", "mybox -s", "mybox x --ssh"}) {
    EXPECT_FALSE(SelectsABoxOverSSH(W(line))) << line;
  }
  // The kind alone would not prove that the table was left unread, so the calls are counted. The
  // later "mybox go" shows that the same loader does count.
  int calls = 0;
  const TableLoader loader = Loads(TableOf({{"x", {Cmd("mybox go")}}}), &calls);
  for (const char* line : {"sessions list", "local", "-h", "a@b mybox", "mybox --ssh host", "mybox -ssh=host"}) {
    base::Result<Match> m = ExtensionRouteFor(W(line), loader);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->kind, Match::Kind::kNone) << line;
  }
  EXPECT_TRUE(ExtensionRouteFor({}, loader)->kind == Match::Kind::kNone);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(ExtensionRouteFor(W("mybox go"), loader)->kind, Match::Kind::kCommand);
  EXPECT_EQ(calls, 1);
}

TEST_F(ExtensionRoute, CommandsAndGroupsOfAtMostThreeWords) {
  const TableLoader loader =
      Loads(TableOf({{"foo", {Cmd("foo bar"), Cmd("foo baz")}}, {"deep", {Cmd("a b c d e")}}}));
  struct Case {
    std::string line;
    Match::Kind kind;
    std::string got;  // the route's path, or the group's prefix
    std::string rest;
  };
  // "a b c d" stops at the group "a b c" because prefixes are tried up to three words, yet the
  // full five-word command still matches. "a x" falls back to the one-word group.
  for (const Case& c : std::vector<Case>{
           {"foo bar x --y", Match::Kind::kCommand, "foo bar", "x --y"},
           {"foo", Match::Kind::kGroup, "foo", ""},
           {"foo qux", Match::Kind::kGroup, "foo", "qux"},
           {"foo --help", Match::Kind::kGroup, "foo", "--help"},
           {"a b c", Match::Kind::kGroup, "a b c", ""},
           {"a b c d", Match::Kind::kGroup, "a b c", "d"},
           {"a b c d e", Match::Kind::kCommand, "a b c d e", ""},
           {"a x", Match::Kind::kGroup, "a", "x"},
           {"other", Match::Kind::kNone, "", ""},
       }) {
    base::Result<Match> m = ExtensionRouteFor(W(c.line), loader);
    ASSERT_TRUE(m.ok()) << c.line;
    EXPECT_EQ(m->kind, c.kind) << c.line;
    // Each kind fills a different field: a command has its route's path, a group its prefix.
    const std::vector<std::string>& got = c.kind == Match::Kind::kCommand ? m->route.command.path : m->prefix;
    EXPECT_EQ(base::strings::Join(got, " "), c.got) << c.line;
    EXPECT_EQ(base::strings::Join(m->rest, " "), c.rest) << c.line;
  }
  // The loader's error must come back unchanged, as the caller prints it in its warning.
  base::Result<Match> failed =
      ExtensionRouteFor(W("foo"), [] { return base::Result<extension::Table>(base::MakeError("bad registry")); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "bad registry");
}

TEST_F(ExtensionRoute, GroupPages) {
  // Two extensions share the word foo, so the title names both. The paths differ in length to show
  // that the summaries line up.
  const extension::Table t = TableOf({{"ops", {Cmd("foo bar", "Bar it")}}, {"alt", {Cmd("foo zed qq", "Zed")}}});
  const std::string page = Prog() + " foo \u2014 commands from extension ops, alt\n\nUsage:\n  " + Prog() +
                           " foo <command>\n\nCommands:\n  bar      Bar it\n  zed qq   Zed\n\nRun '" + Prog() +
                           " foo <command> --help' for a command's own page.\n";
  EXPECT_EQ(RenderExtensionGroup(t, {"foo"}), page);
  struct Case {
    std::string rest;
    int code;
    std::string out, err;
  };
  // Just the first unmatched word is reported, "qux" and not "qux x". The page goes to one stream
  // and the other must stay empty.
  for (const Case& c : std::vector<Case>{
           {"", 2, "", Prog() + ": foo: missing command\n\n" + page},
           {"qux x", 2, "", Prog() + ": foo: unknown command \"qux\"\n\n" + page},
           {"-h", 0, page, ""},
           {"--h", 0, page, ""},
           {"-help", 0, page, ""},
           {"--help", 0, page, ""},
       }) {
    base::StringWriter out, err;
    Deps d;
    // The two writers are all the page needs from Deps; the other fields keep their defaults.
    d.print_out = &out;
    d.print_err = &err;
    Match m;
    m.kind = Match::Kind::kGroup;
    m.prefix = {"foo"};
    m.rest = W(c.rest);
    m.table = t;
    EXPECT_EQ(ExtensionGroupPage(d, m), c.code) << c.rest;
    EXPECT_EQ(out.data(), c.out) << c.rest;
    EXPECT_EQ(err.data(), c.err) << c.rest;
  }
}

TEST_F(ExtensionRoute, FlagsMoveAheadOfThePositionalWords) {
  extension::Command c = Cmd("x");
  c.flags = {{.name = "n", .type = "string"}, {.name = "v", .type = "bool"}, {.name = "count", .type = "int"}};
  struct Case {
    std::string in, out;
  };
  // In "a -- -v" the flag-like word stays positional behind the new "--". "-n" at the end has no
  // value to take. "--bogus" is undeclared, so x is not taken as its value.
  for (const Case& k : std::vector<Case>{
           {"a -n 5 b -v", "-n 5 -v -- a b"},
           {"-n=5 a", "-n=5 -- a"},
           {"a -- -v", "-- a -v"},
           {"-n", "-n --"},
           {"a --count 3 - b", "--count 3 -- a - b"},
           {"--bogus a", "--bogus -- a"},
           {"a --bogus x", "--bogus -- a x"},
           {"-v=false a", "-v=false -- a"},
       }) {
    EXPECT_EQ(base::strings::Join(HoistExtensionFlags(W(k.in), c), " "), k.out) << k.in;
  }
  EXPECT_TRUE(ExtensionFlagTakesValue("--n", c));
  // A value joined with '=' means that the next word is not needed, even for a flag that takes
  // one.
  EXPECT_FALSE(ExtensionFlagTakesValue("-n=1", c));
  EXPECT_FALSE(ExtensionFlagTakesValue("-v", c));
  EXPECT_FALSE(ExtensionFlagTakesValue("-zz", c));
}

TEST_F(ExtensionRoute, TheUsageBlockRows) {
  EXPECT_EQ(ExtensionUsageBlock(""), "");
  vantel::testing::TempDir home;
  // An empty home gives an empty block and no error, the same answer as for no home at all.
  EXPECT_EQ(ExtensionUsageBlock(home.path()), "");  // nothing installed
  // The second summary carries a terminal escape. Its escape byte is shown as '?', so the sequence
  // prints as plain text and cannot clear the screen.
  const extension::Table t = TableOf({{"ops", {Cmd("deploy status", "Show it"), Cmd("logs", "Read \x1b[2Jthem")}}});
  std::vector<const extension::Route*> routes;
  // The rows read through these pointers, so t must stay alive and unchanged until they are
  // rendered.
  for (const extension::Route& r : t.routes) routes.push_back(&r);
  EXPECT_EQ(verb_kit::RenderRows(ExtensionRows(routes, 0)), "  deploy status   Show it\n  logs            Read ?[2Jthem\n");
}

}  // namespace
}  // namespace extension_route_test
}  // namespace vantel::verbs::extension_commands
