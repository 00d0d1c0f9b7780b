/*
 * Pins the identity rules, the trait table and the submission decision through their public
 * functions. Apart from the JSON test, each test loops over a table of cases, and the non-fatal
 * EXPECT checks let later cases run after a mismatch. Error texts and the default profile's note
 * are compared whole, so rewording one in the code means changing it here.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/json.h"
#include "core/shell/identity.h"
#include "core/shell/profile.h"

namespace vantel::shell {
namespace shell_test {
namespace {

Identity Shell(std::string name, std::string version) {
  return Identity{std::string(kKindShell), std::move(name), std::move(version), ""};
}

// 5.2 shows a missing patch read as 0, and 0.0.1 that one non-zero part is enough, while 0.0 is
// refused as the zero version. 12345.1.0 breaks the four-digit limit.
TEST(Version, Parse) {
  struct Case {
    std::string text;
    bool ok;
    Version want;
  } cases[] = {
      {"5.2.1", true, {5, 2, 1}},   {"5.2", true, {5, 2, 0}},     {"0.0.1", true, {0, 0, 1}},
      {"12345.1.0", false, {}},     {"0.0", false, {}},           {"1.2.3.4", false, {}},
      {"1", false, {}},             {"a.b.c", false, {}},         {"1..2", false, {}},
      {"", false, {}},              {"1.2.-3", false, {}},
  };
  for (const Case& c : cases) {
    Version v;
    EXPECT_EQ(ParseVersion(c.text, v), c.ok) << c.text;
    // The output is compared only after success; what a refused text leaves in v is not pinned.
    if (c.ok) {
      EXPECT_EQ(v, c.want) << c.text;
    }
  }
  EXPECT_EQ(Version{}.String(), "");
  EXPECT_EQ((Version{4, 10, 0}).String(), "4.10.0");
}

TEST(Identity, Validate) {
  struct Case {
    Identity id;
    std::string err;  // empty: valid
  } cases[] = {
      {Identity{}, ""},
      {Shell("bash", "5.2.0"), ""},
      {Identity{"other", "", "", ""}, ""},
      {Shell("usr/bin/bash", ""), "shell: invalid identity: name holds a path separator"},
      {Shell("bash", "5.2"), "shell: invalid identity: version \"5.2\" is not canonical major.minor.patch"},
      {Shell("bash", "05.2.1"), "shell: invalid identity: version \"05.2.1\" is not canonical major.minor.patch"},
      {Shell("bash", "11111.2222.3333"), "shell: invalid identity: version is 15 bytes"},
      {Shell("", ""), "shell: invalid identity: kind \"shell\" with no name"},
      {Identity{"program", "", "", ""}, "shell: invalid identity: kind \"program\" with no name"},
      {Identity{std::string(33, 'k'), "", "", ""}, "shell: invalid identity: kind is 33 bytes, limit 32"},
      {Shell("ba\x01sh", ""), "shell: invalid identity: name holds control character U+0001"},
      {Shell("ba\xc2\x85sh", ""), "shell: invalid identity: name holds control character U+0085"},
      {Shell("ba\xffsh", ""), "shell: invalid identity: name is not valid UTF-8"},
      {Identity{"shell", "bash", "", std::string(4097, 'p')}, "shell: invalid identity: path is 4097 bytes, limit 4096"},
  };
  for (const Case& c : cases) {
    base::Error err = c.id.Validate();
    if (c.err.empty()) {
      EXPECT_TRUE(err.ok()) << err.Text();
    } else {
      EXPECT_EQ(err.Text(), c.err);
      // Matching text does not prove that the sentinel is in the error chain, so that is checked
      // apart.
      EXPECT_TRUE(base::Is(err, kErrInvalidIdentity));
    }
  }
}

TEST(Identity, JsonOmitsEmptyMembers) {
  auto text = base::json::Marshal(Identity{"shell", "bash", "", ""});
  ASSERT_TRUE(text.ok());
  // The exact string also fixes the member order, kind before name.
  EXPECT_EQ(*text, R"({"kind":"shell","name":"bash"})");
}

// Versions sit on and between row boundaries: 5.1.0 lands on its own row, while 5.0.18 stays on
// 4.4.0. Bash with a capital and a program called bash both fall back, as name and kind must match
// exactly.
TEST(Lookup, PicksTraitRowByVersion) {
  struct Case {
    Identity id;
    bool fallback;
    Version since;
    int paste;
    int queries;
  } cases[] = {
      {Shell("bash", "5.0.18"), false, {4, 4, 0}, 1, 1},
      {Shell("bash", "5.1.0"), false, {5, 1, 0}, 2, 1},
      {Shell("bash", "4.3.48"), false, {0, 0, 0}, 0, 1},
      {Shell("fish", "4.1.2"), false, {4, 1, 0}, 2, 2},
      {Shell("fish", "4.10.0"), false, {4, 2, 0}, 2, 3},
      {Shell("dash", "0.5.12"), false, {0, 0, 0}, 0, 1},
      {Shell("bash", ""), true, {}, 0, 0},
      {Shell("Bash", "5.2.0"), true, {}, 0, 0},
      {Identity{"program", "bash", "5.2.0", ""}, true, {}, 0, 0},
  };
  for (const Case& c : cases) {
    const Profile p = Lookup(c.id);
    EXPECT_EQ(p.fallback, c.fallback) << c.id.name << " " << c.id.version;
    EXPECT_EQ(p.since, c.since) << c.id.name << " " << c.id.version;
    EXPECT_EQ(p.caps.paste, c.paste) << c.id.name << " " << c.id.version;
    EXPECT_EQ(p.caps.queries, c.queries) << c.id.name << " " << c.id.version;
    EXPECT_TRUE(p.caps.enter_apart);
  }
  // 3.7.1 falls between the 2.6.0 and 4.0.0 rows; dialect and posix come from the shell's entry,
  // whatever the row.
  const Profile fish = Lookup(Shell("fish", "3.7.1"));
  EXPECT_EQ(fish.name, "fish");
  EXPECT_EQ(fish.dialect, 3);
  EXPECT_FALSE(fish.posix);
  const Profile def = Lookup(Identity{});
  EXPECT_EQ(def.note, "safe default: unknown program, unknown shell or unknown version (see defaultCapabilities)");
  EXPECT_TRUE(def.posix);
}

// bash 4.3.48 appears twice to show an announcement turning wrapping on where the table says no;
// vim is wrapped without one because its kind is program.
TEST(Submit, Table) {
  using A = Announcement;
  struct Case {
    Identity id;
    A announced;
    Submission want;
  } cases[] = {
      {Shell("bash", "5.0.18"), A::kNone, {true, true, true}},   // table: markers understood
      {Shell("bash", "4.3.48"), A::kNone, {false, true, true}},
      {Shell("bash", "4.3.48"), A::kOn, {true, true, true}},
      {Shell("bash", "5.2.0"), A::kOff, {false, true, true}},    // announcement beats the table
      {Identity{"program", "vim", "", ""}, A::kNone, {true, false, false}},
      {Identity{}, A::kOn, {true, false, false}},
      // Without a kind nothing is wrapped unless the program announced it.
      {Identity{}, A::kNone, {false, true, true}},
      {Identity{"other", "x", "", ""}, A::kOff, {false, true, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Submit(c.id, c.announced), c.want) << c.id.kind << "/" << c.id.name << " " << static_cast<int>(c.announced);
  }
}

}  // namespace
}  // namespace shell_test
}  // namespace vantel::shell
