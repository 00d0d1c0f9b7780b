/*
 * Checks how declared extensions and recorded decisions turn into a routing table, and how
 * lookups, conflicts and new decisions behave. The helpers at the top build extensions and
 * decisions from space-separated paths and a day number, and Routes flattens a table back into
 * strings, so expectations read as plain text. The tests share no state: those that need a table
 * build it through buildTable, while the last one works on a decision record alone and also pins
 * its JSON form.
 */
#include "core/extension/routing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"

namespace vantel::extension {
namespace routing_test {
namespace {

// Month and hour are fixed, so the day alone orders things: a lower day makes an extension more
// senior and a decision older.
base::Time At(int day) { return base::Time::Date(2025, 3, day, 10); }

// Splits each path into words, so "deploy status" becomes a two-word path. Nothing but the path is
// set on a command.
Declared Ext(std::string name, int day, std::vector<std::string> paths) {
  Declared d{std::move(name), At(day), {}};
  for (const std::string& p : paths) {
    Command c;
    c.path = base::strings::Fields(p);
    d.commands.push_back(std::move(c));
  }
  return d;
}

// Keeps the table's order, so comparing the result checks the sorting as well as the owners. A row
// reads path first, then extension: "deploy status X".
std::vector<std::string> Routes(const Table& t) {
  std::vector<std::string> out;
  for (const Route& r : t.routes) out.push_back(base::strings::Join(r.command.path, " ") + " " + r.ext);
  return out;
}

// Leaves `over` empty, so the cases built with it rest on path, winner and time.
Decision Chose(std::string path, std::string winner, int day) {
  return Decision{base::strings::Fields(path), std::move(winner), {}, At(day)};
}

// In the second case Y is senior, yet the decision on "deploy logs" also brings X its "deploy
// status", which the decision does not name. In the third, the newest decision names Z, which is
// not installed, so the older one for Y settles the collision.
TEST(BuildTable, Collisions) {
  struct Case {
    const char* what;
    std::vector<Declared> declared;
    std::vector<Decision> decisions;
    std::vector<std::string> want;
  } cases[] = {
      {"a prefix collides", {Ext("X", 1, {"deploy"}), Ext("Y", 2, {"deploy status"})}, {}, {"deploy X"}},
      {"the winner keeps every command of the component",
       {Ext("X", 2, {"deploy status", "deploy logs"}), Ext("Y", 1, {"deploy"})},
       {Chose("deploy logs", "X", 3)},
       {"deploy logs X", "deploy status X"}},
      {"a decision for another extension is skipped",
       {Ext("X", 1, {"deploy"}), Ext("Y", 2, {"deploy"})},
       {Chose("deploy", "Y", 3), Chose("deploy", "Z", 4)},
       {"deploy Y"}},
      {"a decision on a path nobody declares is skipped",
       {Ext("X", 1, {"deploy"}), Ext("Y", 2, {"deploy"})},
       {Chose("build", "Y", 3)},
       {"deploy X"}},
      {"paths apart both route", {Ext("X", 1, {"d status"}), Ext("Y", 2, {"d logs", "other"})}, {}, {"d logs Y", "d status X", "other Y"}},
      {"nothing installed", {}, {}, {}},
  };
  for (const Case& c : cases) {
    BuiltTable b = buildTable({"local", "sessions"}, c.declared, c.decisions);
    EXPECT_TRUE(b.reserved.ok()) << c.what;
    EXPECT_EQ(Routes(b.table), c.want) << c.what;
  }
}

TEST(Table, LookupAndChildren) {
  const Table t = buildTable({}, {Ext("X", 1, {"foo bar", "foo baz", "a b c d e"}), Ext("Y", 2, {"solo"})}, {}).table;
  struct Case {
    std::string args;
    std::string route;  // path and extension, or empty
    std::size_t taken = 0;
  };
  // A path must match in full: "foo" is too short for "foo bar", and "a b c d" lacks the last word
  // of "a b c d e". Words after the path are left over, so "solo --x" takes 1.
  for (const Case& c : std::vector<Case>{{"foo bar x y", "foo bar X", 2},
                                         {"foo baz", "foo baz X", 2},
                                         {"solo", "solo Y", 1},
                                         {"solo --x", "solo Y", 1},
                                         {"foo", ""},
                                         {"foo qux", ""},
                                         {"a b c d", ""},
                                         {"", ""}}) {
    // 99 is no expected count, so a hit that failed to set `taken` would show up.
    std::size_t taken = 99;
    const Route* r = t.Lookup(base::strings::Fields(c.args), &taken);
    if (c.route.empty()) {
      EXPECT_EQ(r, nullptr) << c.args;
      continue;
    }
    ASSERT_NE(r, nullptr) << c.args;
    EXPECT_EQ(base::strings::Join(r->command.path, " ") + " " + r->ext, c.route) << c.args;
    EXPECT_EQ(taken, c.taken) << c.args;
  }
  auto children = [&](const std::string& prefix) {
    std::vector<std::string> out;
    for (const Route* r : t.Children(base::strings::Fields(prefix))) out.push_back(base::strings::Join(r->command.path, " "));
    return out;
  };
  EXPECT_EQ(children("foo"), (std::vector<std::string>{"foo bar", "foo baz"}));
  // Children are not limited to the next word: "a b c" yields the five-word path. The empty prefix
  // is shorter than all four paths and yields them all.
  EXPECT_EQ(children("a b c"), (std::vector<std::string>{"a b c d e"}));
  EXPECT_TRUE(children("foo bar").empty());
  EXPECT_TRUE(children("solo").empty());
  EXPECT_EQ(children("").size(), 4u);
}

TEST(BuildTable, ReservedWordsJoined) {
  BuiltTable b = buildTable({"local", "sessions"},
                            {Ext("a", 1, {"local x", "ok"}), Ext("b", 2, {"sessions list y", "fine"})}, {});
  // The refused commands drop out while the other commands of the same extensions still route.
  EXPECT_EQ(Routes(b.table), (std::vector<std::string>{"fine b", "ok a"}));
  EXPECT_TRUE(base::Is(b.reserved, kErrReservedCommandPath));
  EXPECT_EQ(b.reserved.Text(),
            "extension: reserved command path: a declares \"local x\"\n"
            "extension: reserved command path: b declares \"sessions list y\"");
  // The comparison is by whole word and looks at the first word alone, so "locals" and "x local"
  // both pass.
  EXPECT_TRUE(CheckReserved({"local"}, Ext("c", 1, {"locals", "x local"})).ok());
  // The table lists the declarations in install order.
  EXPECT_EQ(b.table.declared.front().ext, "a");
}

// Y's "deploy" collides with both of X's paths, but the shorter path is "deploy" each time, so X
// is reported once. W has no route, having lost "deploy" to the older X, and is still reported
// because conflicts are sought among declarations, not routes.
TEST(Conflicts, OnePerOwnerAndPath) {
  Table t = buildTable({}, {Ext("X", 1, {"deploy status", "deploy logs"}), Ext("W", 2, {"deploy"})}, {}).table;
  std::vector<Conflict> got = t.Conflicts(Ext("Y", 3, {"deploy", "build"}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, std::vector<std::string>{"deploy"});
  EXPECT_EQ(got[0].owner, "X");
  EXPECT_EQ(got[1].owner, "W");
  EXPECT_EQ(got[1].candidate, "Y");
  // Its own earlier version is no conflict.
  got = t.Conflicts(Ext("W", 3, {"deploy"}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].owner, "X");
}

TEST(Decide, RecordsTheLoser) {
  const Conflict c{{"deploy"}, "X", "Y"};
  Overrides o;
  o.box = {Chose("box", "Z", 1)};
  // The time is given one hour ahead of UTC, so 12:00 is stored as 11:00 and its quarter second is
  // written as ".25".
  const Overrides a = o.Decide(c, "Y", base::Time::Date(2025, 3, 4, 12, 0, 0, 250000000, 3600));
  EXPECT_TRUE(o.decisions.empty());
  ASSERT_EQ(a.decisions.size(), 1u);
  EXPECT_EQ(a.decisions[0].over, std::vector<std::string>{"X"});
  EXPECT_EQ(a.box.size(), 1u);
  // The loser is whichever side did not win, so choosing X now records Y. The earlier, opposite
  // decision stays in the record.
  const Overrides b = a.Decide(c, "X", At(5));
  ASSERT_EQ(b.decisions.size(), 2u);
  EXPECT_EQ(b.decisions[1].over, std::vector<std::string>{"Y"});
  base::Result<std::string> text = base::json::Marshal(a.decisions[0]);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"path":["deploy"],"winner":"Y","over":["X"],"at":"2025-03-04T11:00:00.25Z"})");
  Overrides none;
  // An empty `decisions` is written as null, while an empty `box` is left out.
  EXPECT_EQ(*base::json::Marshal(none), R"({"v":1,"decisions":null})");
}

}  // namespace
}  // namespace routing_test
}  // namespace vantel::extension
