#include "cli/internal/sessions/purge/purge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/history/history_cache/history_cache.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"

namespace vantel::purge {
namespace purge_test {
namespace {

// A control operation that records each verb with its payload and answers
// from a table (verb → error text; absent: acknowledged).
struct Daemon {
  std::vector<std::string> sent;
  std::vector<std::pair<std::string, std::string>> refusals;

  ControlFn Fn() {
    return [this](std::string_view verb, const base::json::Raw& payload) -> base::Error {
      sent.push_back(std::string(verb) + " " + payload);
      for (const auto& [v, text] : refusals) {
        if (v == verb) return route::refusalError(verb, text);
      }
      return {};
    };
  }
};

class Purge : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::ScopedEnv env_{"VANTEL_STATE_DIR", dir_.path()};

  std::string Record(const std::string& user, const std::string& sid, const std::string& gateway = "gw") {
    auto s = local_session::Create(local_session::sessionStoreKey(gateway), gateway, user, "", 1, sid, "");
    EXPECT_TRUE(s.ok());
    return s.ok() ? (*s)->meta().LocalID : "";
  }
  std::vector<std::string> Left(const std::string& gateway = "gw") {
    std::vector<std::string> ids;
    auto l = local_session::List(local_session::sessionStoreKey(gateway));
    EXPECT_TRUE(l.ok());
    if (l.ok()) {
      for (const auto& m : l->records) ids.push_back(m.LocalID);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  static picker::Entry Listed(const std::string& sid, const std::string& local_id, bool live) {
    picker::Entry e;
    e.local_id = local_id;
    e.pty.sid = sid;
    e.pty.alive = live;
    e.pty.state = live ? "live" : "closed";
    e.pty_found = true;
    return e;
  }
};

TEST_F(Purge, StepsOfAListedSession) {
  const std::string close = R"(session.close {"sid":"s1"})";
  const std::string purge = R"(session.purge {"sid":"s1"})";
  struct Case {
    const char* name;
    bool live;
    std::vector<std::pair<std::string, std::string>> refusals;
    std::vector<std::string> sent;
    Result want;
    bool records_removed;
  } cases[] = {
      {"live, both acknowledged", true, {}, {close, purge},
       {.Sid = "s1", .ClosePassed = true, .Purged = true, .RecordsPassed = true}, true},
      {"not live: no close", false, {}, {purge},
       {.Sid = "s1", .ClosePassed = true, .Purged = true, .RecordsPassed = true}, true},
      {"close answers gone", true, {{"session.close", "session not found"}}, {close},
       {.Sid = "s1", .Gone = true}, false},
      {"purge answers gone", false, {{"session.purge", "session not found"}}, {purge},
       {.Sid = "s1", .Gone = true}, false},
      {"close refused", true, {{"session.close", "busy"}}, {close},
       {.Sid = "s1", .FailedStep = "close"}, false},
      {"purge refused after the close", true, {{"session.purge", "busy"}}, {close, purge},
       {.Sid = "s1", .ClosePassed = true, .FailedStep = "purge"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mine = Record("alice", "s1");
    const std::string twin = Record("alice", "s1");
    const std::string other = Record("alice", "s2");
    const std::string bobs = Record("bob", "s1");
    Daemon d{.sent = {}, .refusals = c.refusals};
    Result r = PurgeSessionSteps(d.Fn(), "gw", "alice", Listed("s1", mine, c.live));
    EXPECT_EQ(d.sent, c.sent);
    EXPECT_EQ(r.Sid, c.want.Sid);
    EXPECT_EQ(r.Detached, c.want.Detached);
    EXPECT_EQ(r.Gone, c.want.Gone);
    EXPECT_EQ(r.ClosePassed, c.want.ClosePassed);
    EXPECT_EQ(r.Purged, c.want.Purged);
    EXPECT_EQ(r.RecordsPassed, c.want.RecordsPassed);
    EXPECT_EQ(r.FailedStep, c.want.FailedStep);
    EXPECT_EQ(bool(r.Err), !c.want.FailedStep.empty());
    if (r.Err) {
      EXPECT_NE(r.Err.Text().find("busy"), std::string::npos) << r.Err.Text();
    }
    std::vector<std::string> want = c.records_removed ? std::vector<std::string>{other, bobs}
                                                      : std::vector<std::string>{mine, twin, other, bobs};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Left(), want);
    for (const std::string& id : Left()) {
      ASSERT_FALSE(local_session::Remove(local_session::sessionStoreKey("gw"), id));
    }
  }
}

TEST_F(Purge, AListedSessionWithoutALocalRecordKeepsTheRecordsOfOthers) {
  const std::string kept = Record("alice", "s1");
  Daemon d;
  picker::Entry e = Listed("s1", "", true);
  Result r = PurgeSessionSteps(d.Fn(), "gw", "alice", e);
  EXPECT_TRUE(r.Purged && r.RecordsPassed) << r.Err.Text();
  EXPECT_EQ(Left(), std::vector<std::string>{kept});
}

TEST_F(Purge, ARecordThatCannotBeRemovedFailsTheRecordsStepAfterThePurge) {
  Daemon d;
  Result r = PurgeSessionSteps(d.Fn(), "gw", "alice", Listed("s1", "zzzz", false));
  EXPECT_TRUE(r.ClosePassed);
  EXPECT_TRUE(r.Purged);
  EXPECT_FALSE(r.RecordsPassed);
  EXPECT_EQ(r.FailedStep, "records");
  EXPECT_NE(r.Err.Text().find("no session \"zzzz\""), std::string::npos) << r.Err.Text();
}

TEST_F(Purge, AnUnlistedEntryOnlyLosesItsRecords) {
  const std::string mine = Record("alice", "gone-1");
  const std::string twin = Record("alice", "gone-1");
  const std::string other = Record("alice", "s2");
  Daemon d;
  picker::Entry e;
  e.local_id = mine;
  e.pty.sid = "gone-1";
  Result r = PurgeSession(d.Fn(), "gw", "alice", e);
  EXPECT_TRUE(d.sent.empty());
  EXPECT_EQ(r.Sid, "gone-1");
  EXPECT_TRUE(r.Detached);
  EXPECT_TRUE(r.RecordsPassed);
  EXPECT_EQ(r.FailedStep, "");
  EXPECT_EQ(Left(), std::vector<std::string>{other});

  // An unreadable bucket fails before anything is removed.
  const std::string bucket = local_session::sessionStoreKey("gw2");
  ASSERT_FALSE(base::WriteFile(base::filepath::Join(dir_.path(), bucket), "not a folder"));
  e.local_id = "";
  Result bad = PurgeDetachedRecords("gw2", "alice", e);
  EXPECT_TRUE(bad.Detached);
  EXPECT_FALSE(bad.RecordsPassed);
  EXPECT_EQ(bad.FailedStep, "records");
  EXPECT_TRUE(bad.Err);
}

TEST_F(Purge, TheHistoryCacheIsForgottenOnlyForASafeSidThatIsGonePurgedOrRecordless) {
  struct Case {
    const char* name;
    std::string sid;
    bool listed;
    std::vector<std::pair<std::string, std::string>> refusals;
    bool forgotten;
  } cases[] = {
      {"purged", "s1", true, {}, true},
      {"gone", "s1", true, {{"session.purge", "session not found"}}, true},
      {"records of an unlisted session", "s1", false, {}, true},
      {"purge refused", "s1", true, {{"session.purge", "busy"}}, false},
      {"a sid naming a parent folder", "../x", true, {}, false},
      {"a sid with a slash", "a/b", true, {}, false},
      {"an empty sid", "", false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> forgot;
    history_cache::ScopedForgetStep spy([&](std::string_view sid) { forgot.emplace_back(sid); });
    Daemon d{.sent = {}, .refusals = c.refusals};
    picker::Entry e = Listed(c.sid, "", false);
    e.pty_found = c.listed;
    Result r = PurgeSession(d.Fn(), "gw", "alice", e);
    EXPECT_EQ(r.Sid, c.sid);
    EXPECT_EQ(forgot, c.forgotten ? std::vector<std::string>{c.sid} : std::vector<std::string>{});
  }
}

// The picker's control operation against the daemon stand-in: each verb on
// a fresh logged-in stream of the selected route.
class PinnedPurge : public route::testutil::LoggedInStandin {
 protected:
  testing::TempDir state_dir_;
  testing::ScopedEnv state_{"VANTEL_STATE_DIR", state_dir_.path()};
};

TEST_F(PinnedPurge, APurgeThroughTheDaemonAndAPurgeOfWhatIsGone) {
  Start(R"("control":{"session.*":{"reply":{"sessions":[{"sid":"s1","name":"w1","state":"live","alive":true}]}}})");
  ControlFn control = PinnedControl("", State());
  picker::Entry e;
  e.pty.sid = "s1";
  e.pty.alive = true;
  e.pty.state = "live";
  e.pty_found = true;
  Result r = PurgeSession(control, "local", "alice", e);
  EXPECT_TRUE(r.ClosePassed && r.Purged && r.RecordsPassed) << r.Err.Text();
  std::vector<std::pair<std::string, std::int64_t>> sent;  // verb, connection
  auto log = standin_->FrameLog();
  ASSERT_TRUE(log.ok());
  for (const auto& l : *log) {
    if (l.dir == "in" && l.kind == "control") sent.emplace_back(l.verb, l.conn);
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "session.close");
  EXPECT_EQ(sent[1].first, "session.purge");
  EXPECT_NE(sent[0].second, sent[1].second);  // a fresh stream per verb

  Result again = PurgeSession(control, "local", "alice", e);
  EXPECT_TRUE(again.Gone);
  EXPECT_EQ(again.FailedStep, "");
}

TEST(PurgeText, SessionGoneIsReadFromTheAnswersText) {
  EXPECT_TRUE(IsSessionGone(route::refusalError("session.close", "session not found")));
  EXPECT_FALSE(IsSessionGone(route::refusalError("session.close", "session busy")));
  EXPECT_FALSE(IsSessionGone(base::Error()));
  EXPECT_EQ(SidPayload("a\"b"), R"({"sid":"a\"b"})");
  EXPECT_EQ(SidPayload(""), R"({"sid":""})");
}

}  // namespace
}  // namespace purge_test
}  // namespace vantel::purge
