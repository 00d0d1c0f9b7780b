#include "cli/internal/verb_support/doctor/doctor_local_state.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/fd.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/doctor/doctor_run.h"
#include "cli/internal/sessions/local_session/local_session.h"

namespace vantel::doctor {
namespace doctor_local_state_test {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Row {
  bool passed;
  std::string detail;
  bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Row& r) { return os << (r.passed ? "✓ " : "✗ ") << r.detail; }

class LocalState : public ::testing::Test {
 protected:
  LocalState() : home_("HOME", dir_.path()), state_("VANTEL_STATE_DIR", dir_.Join("state")) {}

  RowPrinter Printer() {
    return [this](bool passed, const std::string& label, const std::string& detail) {
      EXPECT_EQ(label, "local state");
      rows_.push_back({passed, detail});
    };
  }
  ConfirmFn Answer(bool yes) {
    return [this, yes](const std::string& question) {
      questions_.push_back(question);
      return yes;
    };
  }
  // A record of the "local" gateway's bucket, used at `at`.
  std::string Record(const std::string& user, const std::string& pty_sid, int64_t at) {
    auto s = local_session::Create("local", "local", user, "", at, pty_sid, "/run/x.sock");
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().Text());
    return s.ok() ? (*s)->meta().LocalID : "";
  }
  bool Exists(const std::string& id) { return IsDirectory(dir_.Join("state/local/" + id)); }
  std::string Root() const { return dir_.Join("state"); }

  vantel::testing::TempDir dir_;
  vantel::testing::ScopedEnv home_;
  vantel::testing::ScopedEnv state_;
  std::vector<Row> rows_;
  std::vector<std::string> questions_;
};

LiveSessions Live(std::set<std::string> ids, std::string user = "alice") { return {std::move(ids), std::move(user)}; }

TEST_F(LocalState, RootThatIsAFile) {
  ASSERT_FALSE(base::WriteFile(Root(), "x", 0600));
  EXPECT_FALSE(CheckLocalState(Printer(), Answer(true), true, Live({}), "local"));
  EXPECT_EQ(rows_, (std::vector<Row>{{false, Root() + " is not a directory"}}));
}

TEST_F(LocalState, MissingRoot) {
  EXPECT_FALSE(CheckLocalState(Printer(), Answer(true), false, Live({}), "local"));
  EXPECT_EQ(rows_, (std::vector<Row>{{false, Root() + " missing — vantel doctor --fix creates it (0700)"}}));
  EXPECT_FALSE(IsDirectory(Root()));

  rows_.clear();
  EXPECT_FALSE(CheckLocalState(Printer(), Answer(true), true, Live({}), "local"));
  // One row and no listing after it.
  EXPECT_EQ(rows_, (std::vector<Row>{{true, Root() + " created (0700)"}}));
  struct stat st {};
  ASSERT_EQ(::stat(Root().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LocalState, MissingRootWhoseCreationFails) {
  // The parent is a link to nowhere: the root is missing, and cannot be made.
  ASSERT_FALSE(base::Symlink(dir_.Join("nowhere/deeper"), dir_.Join("dangling")));
  vantel::testing::ScopedEnv state("VANTEL_STATE_DIR", dir_.Join("dangling/state"));
  base::Error err = CheckLocalState(Printer(), Answer(true), true, Live({}), "local");
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::strings::HasPrefix(err.Text(), "create " + dir_.Join("dangling/state") + ": ")) << err.Text();
  ASSERT_EQ(rows_.size(), 1u);
  EXPECT_FALSE(rows_[0].passed);
  EXPECT_EQ(rows_[0].detail, err.Text());
}

TEST_F(LocalState, RootThatCannotBeReadIsAFailedRowOnly) {
  ASSERT_FALSE(base::WriteFile(dir_.Join("file"), "x", 0600));
  vantel::testing::ScopedEnv state("VANTEL_STATE_DIR", dir_.Join("file/state"));
  EXPECT_FALSE(CheckLocalState(Printer(), Answer(true), true, Live({}), "local"));
  EXPECT_EQ(rows_, (std::vector<Row>{{false, "stat " + dir_.Join("file/state") + ": not a directory"}}));
}

TEST_F(LocalState, ReadOnlyRoot) {
  ASSERT_FALSE(base::MkdirAll(Root(), 0700));
  ASSERT_EQ(::chmod(Root().c_str(), 0555), 0);
  EXPECT_FALSE(CheckLocalState(Printer(), Answer(true), true, Live({}), "local"));
  EXPECT_EQ(rows_, (std::vector<Row>{{false, Root() + " not writable (-r-xr-xr-x)"}}));
  ::chmod(Root().c_str(), 0700);
}

TEST_F(LocalState, NoLiveListSkipsTheOrphanScan) {
  Record("alice", "gone1", 1);
  Record("alice", "gone2", 2);
  EXPECT_FALSE(CheckLocalState(Printer(), Answer(true), true, std::nullopt, "local"));
  EXPECT_EQ(rows_, (std::vector<Row>{
                       {true, Root() + " ok — 2 local session(s); orphan scan skipped (no live session list)"}}));
  EXPECT_TRUE(questions_.empty());
}

TEST_F(LocalState, UnboundAndOtherUsersRecordsAreNeverOrphans) {
  std::string unbound = Record("alice", "", 1);
  std::string bobs = Record("bob", "bobs-session", 2);
  std::string legacy = Record("", "old-session", 3);
  Record("alice", "live", 4);
  EXPECT_FALSE(CheckLocalState(Printer(), Answer(true), true, Live({"live"}), "local"));
  EXPECT_EQ(rows_, (std::vector<Row>{{true, Root() + " ok — 4 local session(s), no orphans"}}));
  EXPECT_TRUE(questions_.empty());
  EXPECT_TRUE(Exists(unbound) && Exists(bobs) && Exists(legacy));
}

TEST_F(LocalState, OrphansWithoutFixAreReportedAndNothingAsked) {
  Record("alice", "gone", 1);
  EXPECT_FALSE(CheckLocalState(Printer(), Answer(true), false, Live({}), "local"));
  EXPECT_EQ(rows_, (std::vector<Row>{
                       {false, "1 orphaned local session(s) (bound pty gone) — vantel doctor --fix prunes them"}}));
  EXPECT_TRUE(questions_.empty());
}

TEST_F(LocalState, OrphansPrunedAfterYes) {
  std::string a = Record("alice", "g1", 3);
  std::string b = Record("alice", "g2", 2);
  std::string bobs = Record("bob", "g3", 1);
  EXPECT_FALSE(CheckLocalState(Printer(), Answer(true), true, Live({}), "local"));
  EXPECT_EQ(questions_, (std::vector<std::string>{"prune 2 orphaned local session(s)"}));
  EXPECT_EQ(rows_, (std::vector<Row>{{true, "pruned 2 orphaned local session(s)"}}));
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(Exists(b));
  EXPECT_TRUE(Exists(bobs));
}

TEST_F(LocalState, OrphansKeptAfterNo) {
  std::string a = Record("alice", "g1", 1);
  EXPECT_FALSE(CheckLocalState(Printer(), Answer(false), true, Live({}), "local"));
  EXPECT_EQ(questions_.size(), 1u);
  EXPECT_EQ(rows_, (std::vector<Row>{
                       {false, "1 orphaned local session(s) (bound pty gone) — vantel doctor --fix prunes them"}}));
  EXPECT_TRUE(Exists(a));
}

TEST_F(LocalState, SecondRemovalFailingStopsThePrune) {
  // Listing order is newest use first.
  std::string first = Record("alice", "g1", 30);
  std::string second = Record("alice", "g2", 20);
  std::string third = Record("alice", "g3", 10);
  int calls = 0;
  ScopedRemoveRecord fail([&](std::string_view bucket, std::string_view id) {
    if (++calls == 2) return base::PathError("unlinkat", id, EACCES);
    return local_session::Remove(bucket, id);
  });
  base::Error err = CheckLocalState(Printer(), Answer(true), true, Live({}), "local");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "prune " + second + ": unlinkat " + second + ": permission denied");
  EXPECT_EQ(rows_, (std::vector<Row>{{false, err.Text()}}));
  EXPECT_FALSE(Exists(first));
  EXPECT_TRUE(Exists(second));
  EXPECT_TRUE(Exists(third));
  EXPECT_EQ(calls, 2);
}

TEST_F(LocalState, RecordRemovedMeanwhileCountsAsRemoved) {
  Record("alice", "g1", 2);
  std::string b = Record("alice", "g2", 1);
  ScopedRemoveRecord gone([&](std::string_view bucket, std::string_view id) {
    if (id == b) {
      (void)local_session::Remove(bucket, id);  // someone else was first
    }
    return local_session::Remove(bucket, id);
  });
  EXPECT_FALSE(CheckLocalState(Printer(), Answer(true), true, Live({}), "local"));
  EXPECT_EQ(rows_, (std::vector<Row>{{true, "pruned 2 orphaned local session(s)"}}));
}

TEST_F(LocalState, UnreadableRecordsAreSkipped) {
  Record("alice", "live", 1);
  ASSERT_FALSE(base::MkdirAll(dir_.Join("state/local/zz-broken"), 0700));
  ASSERT_FALSE(base::WriteFile(dir_.Join("state/local/zz-broken/meta.json"), "{not json", 0600));
  EXPECT_FALSE(CheckLocalState(Printer(), Answer(true), true, Live({"live"}), "local"));
  EXPECT_EQ(rows_, (std::vector<Row>{{false, "1 unreadable local session(s) skipped: zz-broken"},
                                     {true, Root() + " ok — 1 local session(s), no orphans"}}));
}

TEST(ConsentAnswer, Table) {
  struct Case {
    const char* answer;
    bool want;
  } cases[] = {{"y", true},   {"yes", true}, {"  YES  ", true}, {"Y\r", true}, {"ye", false},
               {"n", false},  {"", false},   {"no", false},     {"yes please", false}};
  for (const Case& c : cases) EXPECT_EQ(ConsentAnswerIsYes(c.answer), c.want) << c.answer;
}

TEST(GatewayShown, Table) {
  struct Case {
    const char* gateway;
    const char* want;
  } cases[] = {{"", "<fp|name>"},
               {"local", "local"},
               {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "01234567"},
               {"abcdef12", "abcdef12"},
               {"build-box", "build-box"},
               {"0123456789abcdefg", "0123456789abcdefg"}};
  for (const Case& c : cases) EXPECT_EQ(GatewayShown(c.gateway), c.want) << c.gateway;
}

}  // namespace
}  // namespace doctor_local_state_test
}  // namespace vantel::doctor
