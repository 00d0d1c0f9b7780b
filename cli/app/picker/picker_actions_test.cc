// The picker's row actions: their texts and boxes as tables, and the verbs
// against the daemon stand-in (what they send, what the rows become).
#include "cli/app/picker/picker_actions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.h"
#include "cli/internal/boxes/box_adopt/box_adopt.h"
#include "cli/app/attach_ends/picker_returns.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"
#include "cli/internal/sessions/session_flow/session_spin.h"

namespace vantel::app::picker {
namespace picker_actions_test {
namespace {

// Spelled out again because the constants of the implementation sit in an unnamed namespace; the
// expected strings thus fix the exact bytes that reach the terminal.
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

// An entry as JoinEntries makes it for a session without a local record: found at the daemon, with
// an empty local id. Tests that need a record set local_id themselves.
vantel::picker::Entry Listed(std::string sid) {
  vantel::picker::Entry e;
  e.pty.sid = std::move(sid);
  e.pty_found = true;
  e.pty.alive = true;
  e.pty.state = "live";
  return e;
}

TEST(PickerTexts, RowLabelAndUptime) {
  vantel::picker::Entry e = Listed("0123456789ab");
  e.local_id = "local-1";
  // The local id is set but ignored while there is a sid, and twelve characters are cut to eight.
  EXPECT_EQ(RowLabel(e), "01234567");
  e.pty.sid = "abc";
  EXPECT_EQ(RowLabel(e), "abc");
  e.pty.sid.clear();
  // With the sid cleared the label falls back to the local id, uncut.
  EXPECT_EQ(RowLabel(e), "local-1");

  struct Case {
    int64_t s;
    std::string want;
  } cases[] = {{0, "under a minute"}, {59, "under a minute"}, {60, "1m"},   {3599, "59m"},
               {3600, "1h"},          {86399, "23h"},          {86400, "1d"}, {3 * 86400 + 5, "3d"}};
  for (const Case& c : cases) EXPECT_EQ(UptimeText(c.s), c.want) << c.s;
}

TEST(PickerTexts, StopConsequenceNamesTheViewers) {
  const int64_t now = 1'000'000;
  vantel::picker::Entry e = Listed("s1");
  e.pty.harness = "claude";
  e.pty.cwd = "/home/alice/src/app";
  // 7200 seconds before now, hence the "running 2h" below.
  e.pty.created_at = now - 7200;
  e.pty.viewers = 3;
  EXPECT_EQ(StopFacts("alice", now, e), "claude in ~/src/app · running 2h");
  // Compared as a whole, escape codes included: dim facts, reset, red viewers, reset, then dim
  // again for the ending. A missing second dim would fail here and could easily go unnoticed on a
  // screen.
  EXPECT_EQ(StopConsequence("alice", now, e),
            std::string(kDim) + "claude in ~/src/app · running 2h · " + std::string(kReset) +
                "\x1b[38;2;242;139;130m3 viewers attached" + std::string(kReset) + std::string(kDim) +
                " — they lose it too" + std::string(kReset));
  // One viewer takes the singular; the rest of the line was compared above, so a search is enough.
  e.pty.viewers = 1;
  EXPECT_NE(StopConsequence("alice", now, e).find("1 viewer attached"), std::string::npos);
  // Without viewers there is no red part, and facts and ending share a single dim run.
  e.pty.viewers = 0;
  EXPECT_EQ(StopConsequence("alice", now, e),
            std::string(kDim) + "claude in ~/src/app · running 2h · the session ends on the gateway" +
                std::string(kReset));

  struct Fact {
    std::string harness, cwd;
    int64_t created;
    std::string want;
  } facts[] = {
      {"", "", 0, ""},
      {"", "/home/alice", 0, "in ~"},
      {"x\x1b[2Jy", "", 0, "x?[2Jy"},   // the program name is cleaned
      {"", "", now + 5, ""},             // created in the future: no running fact
      {"", "/srv", now - 30, "in /srv · running under a minute"},
  };
  // Each row sets harness, directory and start time on a new entry, so the separator shows up just
  // where two facts meet.
  for (const Fact& f : facts) {
    vantel::picker::Entry x = Listed("s");
    x.pty.harness = f.harness;
    x.pty.cwd = f.cwd;
    x.pty.created_at = f.created;
    EXPECT_EQ(StopFacts("alice", now, x), f.want) << f.harness << "|" << f.cwd;
  }
}

TEST(PickerTexts, TakeoverQuestion) {
  // One session is built up step by step, and each expectation depends on the fields set before
  // it.
  protocol::SessionInfo s;
  EXPECT_EQ(TakeoverQuestion("fp", s), "") << "not connected";
  s.connected = true;
  EXPECT_EQ(TakeoverQuestion("fp", s), "session in use by another client — take over?");
  // Connected as before, but the fingerprint is now our own, which silences the question.
  s.attached_fp = "fp";
  EXPECT_EQ(TakeoverQuestion("fp", s), "") << "this very device";
  s.attached_fp = "other";
  s.attached_by = "laptop";
  s.attached_kind = "tui";
  EXPECT_EQ(TakeoverQuestion("fp", s), "session in use by laptop (tui) — take over?");
  // Without a kind the parentheses go away as well, so no empty pair is left.
  s.attached_kind.clear();
  EXPECT_EQ(TakeoverQuestion("fp", s), "session in use by laptop — take over?");
  // The holder is still another client here, so the empty answer comes from the listed connection
  // alone.
  s.connections.push_back({});
  EXPECT_EQ(TakeoverQuestion("fp", s), "") << "the daemon lists its connections";
}

TEST(PickerTexts, Boxes) {
  vantel::picker::Entry e = Listed("0123456789ab");
  e.pty.viewers = 0;
  // With now at 0 and no program, directory or start time there are no facts, yet the box still
  // has one panel line: the consequence.
  list_frame::FrameBox stop = StopBox("alice", 0, e);
  EXPECT_EQ(stop.title_text, "stop session 01234567");
  EXPECT_EQ(stop.bottom_label, "stop (y) · keep (esc)");
  EXPECT_EQ(stop.tone, list_frame::kAlert);
  ASSERT_EQ(stop.panel_lines.size(), 1u);

  list_frame::FrameBox restart = RestartBox(e);
  EXPECT_EQ(restart.title_text, "restart session 01234567");
  EXPECT_EQ(restart.panel_lines, std::vector<std::string>{"\x1b[2mthe program restarts in the same session\x1b[0m"});
  EXPECT_EQ(restart.bottom_label, "restart (y) · keep (esc)");
  EXPECT_EQ(restart.tone, list_frame::kAccent);

  // The question becomes the title as it stands, and the empty panel text must add no line.
  list_frame::FrameBox take = TakeoverBox("q?");
  EXPECT_EQ(take.title_text, "q?");
  EXPECT_TRUE(take.panel_lines.empty());
  EXPECT_EQ(take.bottom_label, "take over (y) · keep (esc)");

  list_frame::FrameBox adopt = AdoptBox("inst1", "work (ab12cd34)");
  EXPECT_EQ(adopt.title_text, "adopt devbox inst1");
  EXPECT_EQ(adopt.panel_lines, std::vector<std::string>{"\x1b[2minto box work (ab12cd34)\x1b[0m"});

  // A default entry has no sid, so the title carries the whole local id.
  vantel::picker::Entry local;
  local.local_id = "L1";
  EXPECT_EQ(PurgeDetachedBox(local).title_text, "purge the local record L1");

  // The first case is both in use and recorded and must read as in use, which fixes the order of
  // the tests in PurgeConsequence.
  struct Case {
    bool connected, record;
    std::string want;
  } cases[] = {
      {true, true, "it is in use by another client — ends it and forgets it"},
      {false, true, "ends it and forgets it — gateway, this device, the list"},
      {false, false, "removes it from the gateway"},
  };
  for (const Case& c : cases) {
    vantel::picker::Entry x = Listed("s");
    // Connected with no fingerprint and no listed connections, which is enough for the entry to
    // count as in use.
    x.pty.connected = c.connected;
    if (c.record) x.local_id = "L";
    EXPECT_EQ(PurgeConsequence(x), c.want);
    // The box dims the same text and adds nothing to it.
    EXPECT_EQ(PurgeBox(x).panel_lines, std::vector<std::string>{std::string(kDim) + c.want + std::string(kReset)});
  }
}

TEST(PickerTexts, RouteLine) {
  // The cases cover a missing tag, a tag without a gateway, a key of hex digits, one spoilt by its
  // last character, a key of exactly eight digits, a configured name that wins over the key, and a
  // shortened key behind a relay.
  struct Case {
    std::optional<RouteTag> tag;
    std::string want;
  } cases[] = {
      {std::nullopt, ""},
      {RouteTag{.relay_label = "r1", .gateway_key = "k", .gateway_name = "", .gateway_set = false}, ""},
      {RouteTag{.relay_label = "", .gateway_key = "0123456789abcdef", .gateway_name = "", .gateway_set = true},
       "01234567"},
      {RouteTag{.relay_label = "", .gateway_key = "0123456789abcdeg", .gateway_name = "", .gateway_set = true},
       "0123456789abcdeg"},
      {RouteTag{.relay_label = "", .gateway_key = "01234567", .gateway_name = "", .gateway_set = true}, "01234567"},
      {RouteTag{.relay_label = "eu", .gateway_key = "0123456789abcdef", .gateway_name = "desk", .gateway_set = true},
       "eu → desk"},
      {RouteTag{.relay_label = "eu", .gateway_key = "0123456789", .gateway_name = "", .gateway_set = true},
       "eu → 01234567"},
  };
  for (const Case& c : cases) EXPECT_EQ(RouteLineFor(c.tag), c.want);
}

TEST(PickerTexts, AnswersAndGone) {
  // Surrounding blanks and a final newline are trimmed, and letter case does not matter.
  for (std::string_view yes : {"y", "Y", " yes ", "YeS\n"}) EXPECT_TRUE(ConfirmAnswerIsYes(yes)) << yes;
  // The whole answer must match: neither a start such as "ye" nor extra text such as "yess" or "y
  // y" is a yes.
  for (std::string_view no : {"", "n", "yess", "ye", "y y"}) EXPECT_FALSE(ConfirmAnswerIsYes(no)) << no;
}

TEST(PickerJoin, RecordsThenUnrecordedSessions) {
  protocol::SessionInfo a, b, c;
  a.sid = "sa";
  b.sid = "sb";
  c.sid = "sc";
  a.alive = b.alive = c.alive = true;
  a.state = b.state = c.state = "live";
  // The first record points at the second session, so a join by position instead of by sid would
  // be caught.
  local_session::Meta r1{.LocalID = "L1", .Name = "one", .PtySid = "sb", .CreatedAt = 5, .LastUsedAt = 6};
  // No session carries this sid, so the record must survive with pty_found false.
  local_session::Meta r2{.LocalID = "L2", .Name = "gone", .PtySid = "sx"};
  std::vector<vantel::picker::Entry> got = JoinEntries({r1, r2}, {a, b, c});
  // Three sessions and two records with one pair joined give four entries.
  ASSERT_EQ(got.size(), 4u);
  int found = 0;
  // Entries are recognised by their ids and not by position, since the join sorts them and the
  // order is not what this test is about.
  for (const vantel::picker::Entry& e : got) {
    if (e.local_id == "L1") {
      ++found;
      EXPECT_TRUE(e.pty_found);
      EXPECT_EQ(e.pty.sid, "sb");
      EXPECT_EQ(e.name, "one");
      EXPECT_EQ(e.created_at, 5);
      EXPECT_EQ(e.last_used_at, 6);
    } else if (e.local_id == "L2") {
      ++found;
      EXPECT_FALSE(e.pty_found);
      EXPECT_EQ(e.pty.sid, "sx");
    } else {
      EXPECT_TRUE(e.pty.sid == "sa" || e.pty.sid == "sc") << e.pty.sid;
      EXPECT_TRUE(e.pty_found);
    }
  }
  // Makes sure that both records were met; the loop alone would also pass if neither were there.
  EXPECT_EQ(found, 2);
}

// The adopt key over a box that owns the route but not the instance its
// daemon reported.
class PickerAdoptTest : public ::testing::Test {
 protected:
  // The same value as gateway_fp in the configuration below; it is what makes the box the owner of
  // the route.
  static constexpr char kRoute[] = "9c2e7f0011223344556677";
  // Runs after the members are constructed, so the state directory and the replaced steps are in
  // place before the instance is remembered.
  void SetUp() override {
    ASSERT_FALSE(cfg_.UnmarshalJSON(
        R"({"boxes":{"0000000c":{"id":"0000000c","name":"work","gateway_fp":"9c2e7f0011223344556677",)"
        R"("instance_ids":["inst-a"]}}})"));
    // The box lists inst-a and the route now reports inst-new: owned route, unlisted instance,
    // which is the one state in which adoption goes ahead.
    local_session::rememberRouteInstance(kRoute, "inst-new");
  }
  client_config::Config cfg_;
  int saves_ = 0;
  int confirms_ = 0;
  ::vantel::testing::TempDir state_;
  ::vantel::testing::ScopedEnv state_env_{"VANTEL_STATE_DIR", state_.path()};
  // cfg_ plays the configuration file: load copies it out and save copies it back, so a later
  // PickerAdopt sees what an earlier one stored.
  box_adopt::ScopedAdoptSteps adopt_{box_adopt::AdoptSteps{
      .load = [this](client_config::Config& c) {
        c = cfg_;
        return base::Error();
      },
      .save = [this](client_config::Config& c) {
        ++saves_;
        cfg_ = c;
        return base::Error();
      }}};
  // Starts from the default steps and replaces confirm alone. The function is called on the spot
  // to initialise the member and uses confirms_, which is declared above it.
  ScopedPickerActionSteps steps_{[this] {
    PickerActionSteps s = DefaultPickerActionSteps();
    s.confirm = [this](const list_frame::FrameBox& box) {
      ++confirms_;
      // Checked inside the step, so each question a test raises is verified to name the new
      // instance.
      EXPECT_EQ(box.title_text, "adopt devbox inst-new");
      return true;
    };
    return s;
  }()};
};

TEST_F(PickerAdoptTest, LoopBoundRefusesWithoutABox) {
  ::vantel::testing::ScopedEnv bound("LOOP_BOUND_PROJECT", "1");
  EXPECT_EQ(PickerAdopt(kRoute), "adopt: LOOP_BOUND_PROJECT is set — a loop-bound session never changes access");
  // Neither asked nor saved: the refusal comes ahead of both.
  EXPECT_EQ(confirms_, 0);
  EXPECT_EQ(saves_, 0);
}

TEST_F(PickerAdoptTest, AdoptsIntoTheOwningBox) {
  ::vantel::testing::ScopedEnv bound("LOOP_BOUND_PROJECT", "");
  // The variable is set to empty text, which counts as unset; this also keeps a value from the
  // surrounding environment out of the test.
  EXPECT_EQ(PickerAdopt(kRoute), "adopted inst-new into work");
  EXPECT_EQ(confirms_, 1);
  EXPECT_EQ(saves_, 1);
  // The save put inst-new into the box, so the instance now resolves and a second press finds
  // nothing to do.
  EXPECT_EQ(PickerAdopt(kRoute), "this session's devbox is not unorganized — nothing to adopt") << "organized now";
  // No instance was remembered for this route, which leads to the same notice by the other half of
  // the condition.
  EXPECT_EQ(PickerAdopt("nosuchroute"), "this session's devbox is not unorganized — nothing to adopt");
}

// ---- the verbs against the stand-in

class PickerVerbs : public route::testutil::LoggedInStandin {
 protected:
  // The text lands inside the reply given to the session verbs, right after "sessions", so it may
  // carry more reply members behind the array. The extra text goes beside the "session.*" entry
  // and has to start with a comma.
  void StartWith(const std::string& sessions_json, const std::string& extra = "") {
    std::string members = R"("control":{"session.*":{"reply":{"sessions":)" + sessions_json + "}}" + extra + "}";
    Start(members);
  }

  // The fingerprint "gw" matches the store key that Record and Records use, so a purge finds the
  // records made here. keys and flush_keys keep their defaults, which covers a run without input.
  PickerActionEnv Env() {
    route::AuthState st = State();
    return PickerActionEnv{.socket = standin_->socket_path(),
                           .gw_fp = "gw",
                           .auth = client_auth::AuthState{.user = st.user, .signers = st.signers, .origin = {}},
                           .redraw = [this] { ++redraws_; }};
  }

  vantel::picker::Model ModelFromDaemon() {
    auto listed = route::listSessions(standin_->socket_path(), State());
    EXPECT_TRUE(listed.ok()) << listed.error().Text();
    vantel::picker::Model m(JoinEntries({}, listed.ok() ? *listed : std::vector<protocol::SessionInfo>{}), "", "");
    m.SetTab(vantel::picker::kTabAll);
    return m;
  }

  // The control requests the stand-in received, as "verb payload".
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    auto log = standin_->FrameLog();
    EXPECT_TRUE(log.ok());
    if (!log.ok()) return out;
    for (const auto& l : *log) {
      // Keeps control frames that came in and leaves out the login's own verbs, so the tests see
      // what the actions sent.
      if (l.dir != "in" || l.kind != "control" || l.verb.starts_with("auth")) continue;
      std::string payload;
      if (const base::json::Value* obj = l.json.Find("payload")) {
        // Encoded again from the parsed value, which gives compact text that can be compared with
        // a literal.
        base::Result<std::string> enc = base::json::Marshal(*obj);
        if (enc.ok()) payload = *enc;
      }
      out.push_back(l.verb + " " + payload);
    }
    return out;
  }

  // A local record of alice's for sid in the fixture's store.
  std::string Record(const std::string& sid) {
    // An empty sid makes a record that has no remote session, as the local-only purge needs.
    auto s = local_session::Create(local_session::sessionStoreKey("gw"), "gw", "alice", "", 1, sid, "");
    EXPECT_TRUE(s.ok());
    return s.ok() ? (*s)->meta().LocalID : "";
  }
  std::vector<local_session::Meta> Records() {
    auto l = local_session::List(local_session::sessionStoreKey("gw"));
    return l.ok() ? l->records : std::vector<local_session::Meta>{};
  }

  ::vantel::testing::TempDir state_;
  ::vantel::testing::ScopedEnv state_env_{"VANTEL_STATE_DIR", state_.path()};
  int redraws_ = 0;
  int confirms_ = 0;
  bool answer_ = true;
  // The question is answered from answer_ at the time of the call, so a test can change its mind
  // midway. The clock is fixed, and spin stays the default, so purges here go through the real
  // wait.
  ScopedPickerActionSteps steps_{[this] {
    PickerActionSteps s = DefaultPickerActionSteps();
    s.confirm = [this](const list_frame::FrameBox&) {
      ++confirms_;
      return answer_;
    };
    s.now = [] { return int64_t{1'000'000}; };
    return s;
  }()};
};

TEST_F(PickerVerbs, StopClosesTheSessionAndMarksTheRow) {
  StartWith(R"([{"sid":"aaaaaaaa1111","state":"live","alive":true,"viewers":3}])");
  vantel::picker::Model m = ModelFromDaemon();
  ASSERT_TRUE(m.SelectEntry(m.entries()[0]));
  PickerActionEnv env = Env();

  // First the refusal: no notice, and no close request among the frames.
  answer_ = false;
  EXPECT_FALSE(StopEntry(env, m)) << "declined";
  EXPECT_EQ(m.notice, "");
  for (const std::string& r : Requests()) EXPECT_FALSE(r.starts_with("session.close")) << r;

  answer_ = true;
  EXPECT_TRUE(StopEntry(env, m));
  EXPECT_EQ(m.notice, "stopped aaaaaaaa");
  // The model was not loaded again, so the closed state comes from MarkStopped acting on the row.
  EXPECT_EQ(m.entries()[0].pty.state, "closed");
  EXPECT_FALSE(m.entries()[0].pty.alive);
  std::vector<std::string> reqs = Requests();
  // The request must carry the full sid, although the notice shows eight characters.
  EXPECT_NE(std::find(reqs.begin(), reqs.end(), R"(session.close {"sid":"aaaaaaaa1111"})"), reqs.end());
}

TEST_F(PickerVerbs, StopOfAVanishedSessionDropsTheRow) {
  StartWith("[]");
  vantel::picker::Model m({Listed("bbbbbbbb2222")}, "", "");
  m.SetTab(vantel::picker::kTabAll);
  ASSERT_TRUE(m.SelectEntry(m.entries()[0]));
  PickerActionEnv env = Env();
  EXPECT_TRUE(StopEntry(env, m));
  // The notice comes from ForgetVanished: the stop turned into a clean-up and took the row along.
  EXPECT_EQ(m.notice, "bbbbbbbb session purged — the gateway no longer has it");
  EXPECT_TRUE(m.entries().empty());
}

TEST_F(PickerVerbs, UnlistedRowsAskNothing) {
  StartWith("[]");
  vantel::picker::Entry local;
  local.local_id = "L1";
  // The entry has a sid but pty_found is false, so it is that flag and not a missing sid that
  // makes the verbs refuse.
  local.pty.sid = "cccccccc3333";
  vantel::picker::Model m({local}, "", "");
  m.SetTab(vantel::picker::kTabAll);
  ASSERT_TRUE(m.SelectEntry(m.entries()[0]));
  PickerActionEnv env = Env();
  EXPECT_FALSE(StopEntry(env, m));
  EXPECT_EQ(m.notice, "no remote session to stop — p purges the local record");
  EXPECT_FALSE(RestartEntry(env, m));
  EXPECT_EQ(m.notice, "no remote session to restart — p purges the local record");
  // Both refusals came before the confirm step.
  EXPECT_EQ(confirms_, 0);
  // On the new-session row there is no entry, so even a known key does nothing; after it comes a
  // key that is no row verb.
  m.SelectNew();
  EXPECT_FALSE(RowVerb('s', env, m)) << "the new-session row";
  EXPECT_FALSE(RowVerb('x', env, m));
}

TEST_F(PickerVerbs, PurgeClosesPurgesAndForgetsTheRecord) {
  StartWith(R"([{"sid":"eeeeeeee5555","state":"live","alive":true},{"sid":"ffffffff6666","state":"live","alive":true}])");
  const std::string local = Record("eeeeeeee5555");
  ASSERT_FALSE(local.empty());
  auto listed = route::listSessions(standin_->socket_path(), State());
  ASSERT_TRUE(listed.ok());
  vantel::picker::Model m(JoinEntries(Records(), *listed), "", "");
  m.SetTab(vantel::picker::kTabAll);
  // The row is found by its local id, as its place after sorting is not assumed.
  for (const vantel::picker::Entry& e : m.entries()) {
    if (e.local_id == local) {
      ASSERT_TRUE(m.SelectEntry(e));
    }
  }
  PickerActionEnv env = Env();
  base::Chan<std::string> keys(4);
  keys.Send("s");  // typed during the purge: dropped, never a key
  // Both variables refer to one queue, which is why the length of keys can be checked after the
  // purge.
  env.keys = keys;
  int flushed = 0;
  env.flush_keys = [&] { ++flushed; };
  std::vector<std::string> frames;
  // The inner function runs before the new scope takes effect, so it copies the fixture's steps
  // with their confirm and clock and replaces just spin.
  ScopedPickerActionSteps spin([&] {
    PickerActionSteps s = ActivePickerActionSteps();
    s.spin = [&](std::function<purge::Result()> work, const std::function<void(int64_t)>& frame,
                 const base::Chan<std::string>* k) {
      purge::Result r = session_flow::spinUntilDiscarding<purge::Result>(std::move(work), frame, k);
      // Read after the wait and before PurgeWithProgress clears the purging state, the one moment
      // at which the last spinner is still there to look at.
      frames.push_back(m.purging.spinner);
      return r;
    };
    return s;
  }());
  EXPECT_TRUE(PurgeEntry(env, m));
  EXPECT_EQ(m.notice, "purged eeeeeeee");
  EXPECT_TRUE(m.purging.sid.empty()) << "the spinner is gone";
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(frames[0].find("\x1b[38;2;255;215;70m"), std::string::npos) << "the spinner was drawn";
  // A lower bound, since the number of frames depends on how long the purge takes; the first is
  // drawn at once.
  EXPECT_GE(redraws_, 1);
  EXPECT_EQ(flushed, 1);
  EXPECT_EQ(keys.Len(), 0u) << "keys typed meanwhile were taken";
  ASSERT_EQ(m.entries().size(), 1u);
  // The session next to it stays in the list.
  EXPECT_EQ(m.entries()[0].pty.sid, "ffffffff6666");
  EXPECT_TRUE(Records().empty()) << "the record folder is gone";
  std::vector<std::string> reqs = Requests();
  auto close = std::find(reqs.begin(), reqs.end(), R"(session.close {"sid":"eeeeeeee5555"})");
  auto purged = std::find(reqs.begin(), reqs.end(), R"(session.purge {"sid":"eeeeeeee5555"})");
  ASSERT_NE(close, reqs.end());
  ASSERT_NE(purged, reqs.end());
  // The session must be closed before it is purged, so the order of the two requests counts, not
  // just their presence.
  EXPECT_LT(close, purged);
}

TEST_F(PickerVerbs, PurgeOfAGoneSessionSaysSo) {
  StartWith("[]");
  const std::string local = Record("99999999aaaa");
  vantel::picker::Entry e = Listed("99999999aaaa");  // listed when the picker loaded, gone since
  // With a local id the entry has a record, so the clean-up has to remove the record on disk as
  // well as the row.
  e.local_id = local;
  vantel::picker::Model m({e}, "", "");
  m.SetTab(vantel::picker::kTabAll);
  ASSERT_TRUE(m.SelectEntry(m.entries()[0]));
  PickerActionEnv env = Env();
  EXPECT_TRUE(PurgeEntry(env, m));
  EXPECT_EQ(m.notice, "99999999 session purged — the gateway no longer has it");
  EXPECT_TRUE(m.entries().empty());
  // The record goes although the gateway had nothing left to purge.
  EXPECT_TRUE(Records().empty());
}

TEST_F(PickerVerbs, PurgeOfALocalRecordOnly) {
  StartWith("[]");
  const std::string local = Record("");
  // Neither a sid nor pty_found, so the purge takes the detached way and the row is dropped by
  // selection.
  vantel::picker::Entry e;
  e.local_id = local;
  vantel::picker::Model m({e}, "", "");
  m.SetTab(vantel::picker::kTabAll);
  ASSERT_TRUE(m.SelectEntry(m.entries()[0]));
  PickerActionEnv env = Env();
  EXPECT_TRUE(PurgeEntry(env, m));
  EXPECT_EQ(m.notice, "purged the local record " + local);
  EXPECT_TRUE(m.entries().empty());
  EXPECT_TRUE(Records().empty());
  // A purge of a record alone must not send any session verb to the gateway.
  for (const std::string& r : Requests()) EXPECT_FALSE(r.starts_with("session.")) << r;
}

TEST_F(PickerVerbs, RestartSendsTheVerb) {
  StartWith(R"([{"sid":"dddddddd4444","state":"live","alive":true}])");
  vantel::picker::Model m = ModelFromDaemon();
  ASSERT_TRUE(m.SelectEntry(m.entries()[0]));
  PickerActionEnv env = Env();
  // Goes through RowVerb, which also checks that t is bound to restart.
  EXPECT_TRUE(RowVerb('t', env, m));
  EXPECT_EQ(m.notice, "restarted dddddddd");
  EXPECT_EQ(m.entries()[0].pty.state, "live") << "restart leaves the rows to the reload";
  std::vector<std::string> reqs = Requests();
  EXPECT_NE(std::find(reqs.begin(), reqs.end(), R"(session.restart {"sid":"dddddddd4444"})"), reqs.end());
}

TEST_F(PickerVerbs, CreateFallsBackFromARefusedVudoSession) {
  StartWith(R"([],"new":[{"ok":false,"error":"vudo sessions are not supported by this daemon"}])");
  // The stand-in's login must advertise vudo first: restart it with that.
  standin_.reset();
  std::string members =
      R"("control":{"session.*":{"reply":{"sessions":[],"new":[{"ok":false,"error":"vudo sessions are not supported by this daemon"}]}}})";
  std::string scenario = Scenario(members);
  const std::string marker = R"("login":{)";
  // Inserted as the first member of the login object. The marker has to be in the scenario text,
  // because replace throws when find returns npos.
  scenario.replace(scenario.find(marker), marker.size(), R"("login":{"result":{"vudo_first":true},)");
  standin_ = client_auth::testkeys::StartStandin(scenario);
  ASSERT_TRUE(standin_);
  route::SelectRoute(route::NewLocal(standin_->socket_path()));

  PickerActionEnv env = Env();
  base::Result<CreatedSession> got = CreatePickerSession(env.socket, env.auth);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->note, attach_ends::kVudoFallbackNote);
  // The scenario holds one refusal under "new", so the second request succeeds and yields a sid.
  EXPECT_FALSE(got->sid.empty());
  std::vector<std::string> news;
  for (const std::string& r : Requests()) {
    if (r.starts_with("session.new ")) news.push_back(r);
  }
  // Exactly two requests: the refused one and a single retry.
  ASSERT_EQ(news.size(), 2u);
  EXPECT_NE(news[0].find(R"("vudo":true)"), std::string::npos) << news[0];
  // The retry must not ask for vudo again; the search accepts a false flag as well as an absent
  // one.
  EXPECT_EQ(news[1].find(R"("vudo":true)"), std::string::npos) << news[1];
}

}  // namespace
}  // namespace picker_actions_test
}  // namespace vantel::app::picker
