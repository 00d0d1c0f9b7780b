/*
 * Tests the diff and the replay mostly by their JSON text: a configuration is loaded from a
 * temporary file, changed in memory and diffed, and the operations are then replayed onto file
 * content that may have moved on. Loading has to come before the change, since the diff is taken
 * against the loaded state. Further tests feed hand-written operations to applyOps, covering
 * failures, missing targets and an object large enough to be indexed. The last two check merging
 * and equality directly.
 */
#include "cli/internal/config/client_config/diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::client_config {
namespace diff_test {
namespace {

namespace json = base::json;

// A parse failure is reported with its text and the test goes on, since gtest's ASSERT macros
// cannot be used in a function that returns a value.
json::Value Parse(const std::string& text) {
  json::Value v;
  base::Error err = json::Unmarshal(text, v);
  EXPECT_TRUE(err.ok()) << err.Text() << " in " << text;
  return v;
}

// The expected strings list object members in name order, even where a replay appended one, so
// comparisons of this text say nothing about where a member was inserted. List order does show.
std::string Text(const json::Value& v) {
  base::Result<std::string> out = json::Marshal(v);
  EXPECT_TRUE(out.ok());
  return out.ok() ? *out : "";
}

std::string OpsText(const std::vector<Op>& ops) {
  base::Result<std::string> out = json::Marshal(ops);
  EXPECT_TRUE(out.ok());
  return out.ok() ? *out : "";
}

// Loads text as a configuration file, so the record has a base.
Config Loaded(const testing::TempDir& dir, const std::string& text) {
  const std::string path = dir.Join("config.json");
  EXPECT_TRUE(base::WriteFile(path, text).ok());
  Config c;
  base::Error err = LoadFromWithEnv(path, "", c);
  EXPECT_TRUE(err.ok()) << err.Text();
  return c;
}

// Gives an empty list after a reported failure, so the caller's comparison still runs.
std::vector<Op> Diff(const Config& c) {
  base::Result<std::vector<Op>> ops = DiffConfig(c);
  EXPECT_TRUE(ops.ok()) << ops.error().Text();
  return ops.ok() ? *ops : std::vector<Op>{};
}

// Replays ops onto file text and returns the result.
std::string Replay(const std::vector<Op>& ops, const std::string& file) {
  json::Value tree = Parse(file);
  base::Error err = applyOps(tree, ops);
  EXPECT_TRUE(err.ok()) << err.Text();
  return Text(tree);
}

// Has one list of each sort, users matched by name and ssh_hosts by value, and a second box with
// neither, to be removed without touching the first.
constexpr char kTwoBoxes[] =
    R"({"boxes":{"aaaa0001":{"id":"aaaa0001","name":"one","ssh_hosts":["a","b"],)"
    R"("users":[{"name":"u1"},{"name":"u2"}]},"aaaa0002":{"id":"aaaa0002","gateway_fp":"fp2"}}})";

TEST(DiffConfig, NothingChangedGivesNoOps) {
  testing::TempDir dir;
  Config c = Loaded(dir, kTwoBoxes);
  EXPECT_TRUE(Diff(c).empty());
}

// The path goes through the users list by the name u2 rather than by position. The loaded text has
// no "paired", hence make.
TEST(DiffConfig, PairingOneUserIsOneSetReplayedOnlyOnThatUser) {
  testing::TempDir dir;
  Config c = Loaded(dir, kTwoBoxes);
  c.BoxSet["aaaa0001"].Users[1].Paired = true;
  const std::vector<Op> ops = Diff(c);
  EXPECT_EQ(OpsText(ops), R"([{"op":"set","path":["boxes","aaaa0001","users","u2","paired"],"value":true,)"
                          R"("make":true}])");
  // This file gained u3 and lost the box's name and hosts. The replay must leave u3 alone and
  // bring nothing back.
  const std::string file =
      R"({"boxes":{"aaaa0001":{"id":"aaaa0001","users":[{"name":"u1"},{"name":"u2"},{"name":"u3"}]}}})";
  EXPECT_EQ(Replay(ops, file),
            R"({"boxes":{"aaaa0001":{"id":"aaaa0001","users":[{"name":"u1"},{"name":"u2","paired":true},)"
            R"({"name":"u3"}]}}})");
}

TEST(DiffConfig, NewBoxIsMadeAndMergedIntoOneThatAppeared) {
  testing::TempDir dir;
  Config c = Loaded(dir, kTwoBoxes);
  BoxPref b;
  b.ID = "bbbb0003";
  b.Name = "mine";
  b.GatewayFP = "fp3";
  c.BoxSet[b.ID] = b;
  const std::vector<Op> ops = Diff(c);
  EXPECT_EQ(OpsText(ops),
            R"([{"op":"set","path":["boxes","bbbb0003"],"value":{"gateway_fp":"fp3","id":"bbbb0003","name":"mine"},)"
            R"("make":true}])");
  // The file gained a box of that id meanwhile: merged, this process's scalars win.
  EXPECT_EQ(Replay(ops, R"({"boxes":{"bbbb0003":{"id":"bbbb0003","name":"theirs","pinned":true}}})"),
            R"({"boxes":{"bbbb0003":{"gateway_fp":"fp3","id":"bbbb0003","name":"mine","pinned":true}}})");
  // The file has no boxes at all: the holding object is created.
  EXPECT_EQ(Replay(ops, R"({"autostart":false})"),
            R"({"autostart":false,"boxes":{"bbbb0003":{"gateway_fp":"fp3","id":"bbbb0003","name":"mine"}}})");
}

// The path holds the box's key, not its name, so the renamed box is still found and removed.
TEST(DiffConfig, RemovedBoxStaysRemovedWhateverItsName) {
  testing::TempDir dir;
  Config c = Loaded(dir, kTwoBoxes);
  c.BoxSet.erase("aaaa0002");
  const std::vector<Op> ops = Diff(c);
  EXPECT_EQ(OpsText(ops), R"([{"op":"remove","path":["boxes","aaaa0002"]}])");
  EXPECT_EQ(Replay(ops, R"({"boxes":{"aaaa0002":{"id":"aaaa0002","name":"renamed"},"x":{"id":"x"}}})"),
            R"({"boxes":{"x":{"id":"x"}}})");
}

// A set without make creates no parent: the walk stops at the missing aaaa0001, and a box deleted
// elsewhere does not return as a stub holding only a name.
TEST(DiffConfig, RenameOfAVanishedBoxDoesNothing) {
  testing::TempDir dir;
  Config c = Loaded(dir, kTwoBoxes);
  c.BoxSet["aaaa0001"].Name = "uno";
  const std::vector<Op> ops = Diff(c);
  EXPECT_EQ(OpsText(ops), R"([{"op":"set","path":["boxes","aaaa0001","name"],"value":"uno"}])");
  EXPECT_EQ(Replay(ops, R"({"boxes":{}})"), R"({"boxes":{}})");
}

TEST(DiffConfig, HostListAddsThenOrders) {
  testing::TempDir dir;
  Config c = Loaded(dir, kTwoBoxes);
  // The add alone would give a, b, c, so an order operation has to follow.
  c.BoxSet["aaaa0001"].SSHHosts = {"b", "a", "c"};
  const std::vector<Op> ops = Diff(c);
  EXPECT_EQ(OpsText(ops), R"([{"op":"add","path":["boxes","aaaa0001","ssh_hosts"],"value":"c"},)"
                          R"({"op":"order","path":["boxes","aaaa0001","ssh_hosts"],"value":["b","a","c"]}])");
  // The add turns [a,b,d] into [a,b,d,c]. Ordering then takes b, a and c, and d, unknown to this
  // process, goes last.
  EXPECT_EQ(Replay(ops, R"({"boxes":{"aaaa0001":{"ssh_hosts":["a","b","d"]}}})"),
            R"({"boxes":{"aaaa0001":{"ssh_hosts":["b","a","c","d"]}}})");
}

TEST(DiffConfig, UserAddedAndRemovedByName) {
  testing::TempDir dir;
  Config c = Loaded(dir, kTwoBoxes);
  auto& users = c.BoxSet["aaaa0001"].Users;
  // Dropping u1 and appending u9 needs no order operation: the kept u2 followed by the new u9 is
  // already the record's order.
  users.erase(users.begin());
  users.push_back(UserPref{"u9", false, "", {}});
  const std::vector<Op> ops = Diff(c);
  EXPECT_EQ(OpsText(ops), R"([{"op":"add","path":["boxes","aaaa0001","users"],"value":{"name":"u9"}},)"
                          R"({"op":"delete","path":["boxes","aaaa0001","users"],"value":{"name":"u1"}}])");
  // u1 changed meanwhile elsewhere: still deleted, by identity.
  EXPECT_EQ(Replay(ops, R"({"boxes":{"aaaa0001":{"users":[{"name":"u1","paired":true},{"name":"u2"}]}}})"),
            R"({"boxes":{"aaaa0001":{"users":[{"name":"u2"},{"name":"u9"}]}}})");
}

// Replayed onto the file as loaded, the ops give the lists in the record's
// order, new elements included.
TEST(DiffConfig, NewListElementsLandInTheRecordOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> users;
    std::vector<std::string> hosts;
  };
  // Appended users zed and amy would come out reversed if adds followed name order. Putting u9
  // between u1 and u2 needs an order operation, since the adds alone leave u1, u2, u9.
  const Case cases[] = {
      {"users appended out of name order", {"u1", "u2", "zed", "amy"}, {"a", "b"}},
      {"a user put between two", {"u1", "u9", "u2"}, {"a", "b"}},
      {"a user put first, one gone", {"u0", "u2"}, {"a", "b"}},
      {"a host put first", {"u1", "u2"}, {"z", "a", "b"}},
      {"hosts appended out of order", {"u1", "u2"}, {"a", "b", "z", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    Config cfg = Loaded(dir, kTwoBoxes);
    BoxPref& box = cfg.BoxSet["aaaa0001"];
    box.Users.clear();
    for (const std::string& u : c.users) box.Users.push_back(UserPref{u, false, "", {}});
    box.SSHHosts = c.hosts;
    // The diff is replayed onto the very text that was loaded, so the result must equal the record
    // in full. jsonEqual ignores member order but not list order, which is what this checks.
    json::Value replayed = Parse(Replay(Diff(cfg), kTwoBoxes));
    json::Value want = Parse(cfg.MarshalJSON().value());
    EXPECT_TRUE(jsonEqual(replayed, want)) << Text(replayed);
  }
}

TEST(DiffConfig, UnknownMembersAndRepeatedListsAreDiffedToo) {
  testing::TempDir dir;
  Config c = Loaded(dir, R"({"future":{"a":1},"transport_peers":["p","p"]})");
  // A member kept in unknown is diffed in depth like the others, so only the new b goes out.
  c.unknown.Set("future", json::Raw(R"({"a":1,"b":2})"));
  // The repeated "p" rules out matching by value, so the whole list is sent as one set. It was
  // present at load, hence no make.
  c.TransportPeers = std::vector<std::string>{"p", "p", "q"};
  EXPECT_EQ(OpsText(Diff(c)), R"([{"op":"set","path":["future","b"],"value":2,"make":true},)"
                              R"({"op":"set","path":["transport_peers"],"value":["p","p","q"]}])");
}

TEST(ApplyOps, Failures) {
  struct Case {
    const char* ops;
    const char* message;
  } cases[] = {
      {R"([{"op":"replace","path":["a"]}])", "config apply: unknown op \"replace\""},
      {R"([{"op":"set","path":[]}])", "config apply: op \"set\" has an empty path"},
      {R"([{"op":"order","path":["boxes","x","ssh_hosts"],"value":"a"}])",
       "config apply: order of [boxes x ssh_hosts] needs a list"},
      {R"([{"op":"set","path":["a"],"value":"{"}])", "config apply: "},
  };
  // The tree has no "boxes", so the order case also shows that a value of the wrong kind is an
  // error even when the target is missing.
  for (const Case& tc : cases) {
    std::vector<Op> ops;
    ASSERT_TRUE(json::Unmarshal(tc.ops, ops).ok()) << tc.ops;
    // Broken JSON cannot stand inside a valid operations text. There the value is the valid string
    // "{", which is swapped here for a bare brace that fails to parse.
    if (std::string(tc.ops).find(R"("value":"{")") != std::string::npos) ops[0].Value = json::Raw("{");
    json::Value tree = Parse(R"({"a":1})");
    base::Error err = applyOps(tree, ops);
    ASSERT_FALSE(err.ok()) << tc.ops;
    // Tests for a prefix, because the parser's own wording follows the fixed part in the last
    // case.
    EXPECT_EQ(err.Text().rfind(tc.message, 0), 0u) << err.Text();
  }
}

TEST(ApplyOps, MissingTargetsDoNothing) {
  const std::string file = R"({"a":{"b":[{"name":"n"}]},"s":"x"})";
  // Each entry stops at a different point: a missing parent, a missing list, a parent that is a
  // string, or a list without the named element. The last must also leave the list itself in
  // place.
  const char* lists[] = {
      R"([{"op":"set","path":["z","y","x"],"value":1,"make":true}])",  // only one level is made
      R"([{"op":"remove","path":["q","r"]}])",
      R"([{"op":"delete","path":["a","c"],"value":1}])",
      R"([{"op":"add","path":["s","t"],"value":1}])",
      R"([{"op":"order","path":["a","zz"],"value":[1]}])",
      R"([{"op":"delete","path":["a","b"],"value":{"name":"m"}}])",
  };
  for (const char* text : lists) {
    std::vector<Op> ops;
    ASSERT_TRUE(json::Unmarshal(text, ops).ok());
    EXPECT_EQ(Replay(ops, file), file) << text;
  }
}

TEST(ApplyOps, LastElementDeletedRemovesTheList) {
  // The extra x does not matter, since the element is matched by name. The emptied list goes with
  // its member b, while the object a stays.
  std::vector<Op> ops{{"delete", {"a", "b"}, json::Raw(R"({"name":"n","x":1})"), false}};
  EXPECT_EQ(Replay(ops, R"({"a":{"b":[{"name":"n"}]}})"), R"({"a":{}})");
}

// An object of many members (as the boxes are) replays a run of ops the
// same as each op alone: members removed, added back, replaced whole and
// reached into, in one run.
TEST(ApplyOps, ManyMembersReplayAsEachOpAlone) {
  // Both objects, with 40 and 36 members, are above the size from which MemberIndex keeps an
  // index, so lookups after the whole replacement use one too.
  std::string big = "{";
  for (int i = 0; i < 40; ++i) {
    if (i > 0) big += ',';
    big += "\"m" + std::to_string(i) + R"(":{"name":"n)" + std::to_string(i) + R"(","l":["a"]})";
  }
  big += "}";
  std::string other = "{";
  for (int i = 0; i < 36; ++i) {
    if (i > 0) other += ',';
    other += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  other += "}";
  // Removing m5 shifts the members after it, then m40 and m5 are appended. Later steps replace
  // "big" as a whole and go on with the k members, so positions remembered from the old object
  // must not be used.
  const std::string text = R"([
    {"op":"remove","path":["big","m5"]},
    {"op":"set","path":["big","m40"],"value":{"name":"new"}},
    {"op":"set","path":["big","m5"],"value":{"name":"back"}},
    {"op":"remove","path":["big","m0"]},
    {"op":"set","path":["big","m10","name"],"value":"renamed"},
    {"op":"add","path":["big","m30","l"],"value":"b"},
    {"op":"delete","path":["big","m31","l"],"value":"a"},
    {"op":"order","path":["big","m30","l"],"value":["b","a"]},
    {"op":"set","path":["big","m40"],"value":{"x":1},"make":true},
    {"op":"set","path":["big","m5","name"],"value":"again"},
    {"op":"set","path":["top"],"value":1},
    {"op":"remove","path":["big","m39"]},
    {"op":"set","path":["big","m0"],"value":0},
    {"op":"set","path":["big"],"value":)" + other + R"(},
    {"op":"set","path":["big","k7"],"value":70},
    {"op":"set","path":["big","m1"],"value":"m"},
    {"op":"remove","path":["big","m1"]},
    {"op":"remove","path":["big","k3"]},
    {"op":"set","path":["big","k40"],"value":40},
    {"op":"set","path":["big","k3"],"value":3},
    {"op":"set","path":["big","k35"],"value":"last"}
  ])";
  std::vector<Op> ops;
  ASSERT_TRUE(json::Unmarshal(text, ops).ok());
  json::Value run = Parse(R"({"big":)" + big + "}");
  json::Value alone = run;
  ASSERT_TRUE(applyOps(run, ops).ok());
  // Each call starts with a fresh index, whereas the run above shares one across all operations. A
  // stale entry in the shared index would show as a difference.
  for (const Op& op : ops) ASSERT_TRUE(applyOps(alone, {op}).ok());
  EXPECT_EQ(Text(run), Text(alone));
  // The expected result is also spelled out, since both ways of replaying could agree on a wrong
  // one. Here k3 was removed and added back, k7, k35 and k40 were set, and no m member remains.
  EXPECT_EQ(Text(run["big"]), Text(Parse(R"({"k0":0,"k1":1,"k10":10,"k11":11,"k12":12,"k13":13,"k14":14,)"
                                         R"("k15":15,"k16":16,"k17":17,"k18":18,"k19":19,"k2":2,"k20":20,)"
                                         R"("k21":21,"k22":22,"k23":23,"k24":24,"k25":25,"k26":26,"k27":27,)"
                                         R"("k28":28,"k29":29,"k3":3,"k30":30,"k31":31,"k32":32,"k33":33,)"
                                         R"("k34":34,"k35":"last","k4":4,"k40":40,"k5":5,"k6":6,"k7":70,"k8":8,)"
                                         R"("k9":9})")));
}

TEST(MergeUnseen, Table) {
  struct Case {
    const char* existing;
    const char* incoming;
    const char* want;
  } cases[] = {
      {R"({"a":1,"b":{"c":1}})", R"({"b":{"d":2},"e":3})", R"({"a":1,"b":{"c":1,"d":2},"e":3})"},
      {R"([{"name":"x","p":1},"s"])", R"([{"name":"x","q":2},"s","t"])", R"([{"name":"x","p":1,"q":2},"s","t"])"},
      {R"({"a":1})", "null", "null"},
      {R"("old")", R"({"n":1})", R"({"n":1})"},
      {"1", "2", "2"},
  };
  // In the list case x is matched by name and gains q while keeping p, the equal "s" is not
  // doubled, and "t" is appended.
  for (const Case& tc : cases) {
    EXPECT_EQ(Text(mergeUnseen(Parse(tc.existing), Parse(tc.incoming))), tc.want) << tc.existing;
  }
}

TEST(JsonEqual, NumbersByValueAndMembersInAnyOrder) {
  EXPECT_TRUE(jsonEqual(Parse("1.0"), Parse("1")));
  EXPECT_TRUE(jsonEqual(Parse(R"({"a":1,"b":2})"), Parse(R"({"b":2,"a":1})")));
  // The a members pair up in order; b and c are then found by name.
  EXPECT_TRUE(jsonEqual(Parse(R"({"a":1,"b":2,"c":3})"), Parse(R"({"a":1,"c":3,"b":2})")));
  // Equal sizes do not suffice: b has no counterpart on the right. In the next check b is found
  // there, but with 4 instead of 2.
  EXPECT_FALSE(jsonEqual(Parse(R"({"a":1,"b":2,"c":3})"), Parse(R"({"a":1,"c":3,"d":2})")));
  EXPECT_FALSE(jsonEqual(Parse(R"({"a":1,"b":2,"c":3})"), Parse(R"({"a":1,"c":3,"b":4})")));
  // Unlike object members, list elements are compared position by position.
  EXPECT_FALSE(jsonEqual(Parse("[1,2]"), Parse("[2,1]")));
  EXPECT_FALSE(jsonEqual(Parse(R"({"a":1})"), Parse(R"({"a":1,"b":2})")));
}

}  // namespace
}  // namespace diff_test
}  // namespace vantel::client_config
