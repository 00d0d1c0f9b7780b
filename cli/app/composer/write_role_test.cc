/*
 * Drives the write role the way an attach's key loop does: a test feeds in keys, stream frames or
 * room events, then serves the queue one event at a time. Rig replaces the screen, the stream and
 * the daemon with callbacks that write down what they were asked to do. Tasks run on real threads,
 * so a test has to serve as many events as its steps post before it looks at the result. The table
 * tests then compare the gate's final state with the exact list of effects or with the lost band.
 */
#include "cli/app/composer/write_role.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/view_core/readonly_box.h"

namespace vantel::app::composer {
namespace write_role_test {
namespace {

using write_gate::State;

// A fixed clock keeps input ages exact, so the cases can sit one nanosecond either side of a
// limit.
const base::Time kNow = base::Time::FromUnix(1'800'000'000);

// The writer is raw JSON and the input time plain text, so a case can pass an empty writer, a null
// one or a time that does not parse.
protocol::ModeFrame Mode(std::string mode, std::string writer_json, std::string input_at) {
  protocol::ModeFrame f;
  f.mode = std::move(mode);
  f.writer = base::json::Raw(std::move(writer_json));
  f.writer_input_at = std::move(input_at);
  return f;
}

// The same frame as the encoded bytes notePaneMode takes. If encoding fails, the test is marked
// failed and goes on with an empty payload.
std::string ModePayload(std::string mode, std::string writer_json, std::string input_at) {
  base::Result<std::string> out = base::json::Marshal(Mode(std::move(mode), std::move(writer_json), std::move(input_at)));
  EXPECT_TRUE(out.ok());
  return out.ok() ? *out : std::string();
}

TEST(WriteRole, InstantTake) {
  const std::string laptop = R"({"device":"laptop","kind":"tui","mode":"write"})";
  struct Case {
    std::string name;
    std::optional<protocol::ModeFrame> frame;
    bool want;
  };
  // Two rules meet here: without a writer the answer is false however old the input is (100 s in
  // the second row), and with one the age must exceed 30 s. An empty time counts as unknown and
  // skips the question, while a time that does not parse still asks.
  const Case cases[] = {
      {"no mode frame", std::nullopt, false},
      {"no writer", Mode("view", "", kNow.Add(-100 * base::kSecond).FormatRFC3339()), false},
      {"null writer", Mode("view", "null", ""), false},
      {"exactly 30 s", Mode("view", laptop, kNow.Add(-30 * base::kSecond).FormatRFC3339Nano()), false},
      {"30 s and 1 ns", Mode("view", laptop, kNow.Add(-30 * base::kSecond - base::kNanosecond).FormatRFC3339Nano()),
       true},
      {"recent input", Mode("view", laptop, kNow.Add(-2 * base::kSecond).FormatRFC3339Nano()), false},
      {"input unknown", Mode("view", laptop, ""), true},
      {"unparsable time", Mode("view", laptop, "soon"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(takeIsInstant(c.frame, kNow), c.want) << c.name;
}

TEST(WriteRole, StagedKeyAndLostModeText) {
  EXPECT_EQ(stagedKeyFor("ls"), "ls");
  // A two-byte UTF-8 character is kept whole, although neither byte is ASCII.
  EXPECT_EQ(stagedKeyFor("h\xc3\xa9"), "h\xc3\xa9");
  // One control byte empties the whole chunk; the printable "l" before it is not staged alone.
  EXPECT_EQ(stagedKeyFor("l\r"), "");
  EXPECT_EQ(stagedKeyFor("\x7f"), "");
  EXPECT_EQ(lostModeText(std::nullopt), "");
  EXPECT_EQ(lostModeText(Mode("view", R"({"device":"a","mode":"auto write"})", "")), "auto write");
  // Plain "write" is spelled out as "write mode", other modes are shown as they come, and a writer
  // without a mode gives no text.
  EXPECT_EQ(lostModeText(Mode("view", R"({"device":"a","mode":"write"})", "")), "write mode");
  EXPECT_EQ(lostModeText(Mode("view", R"({"device":"a"})", "")), "");
  EXPECT_EQ(lostModeText(Mode("view", "", "")), "");
}

// One attach's write role with every effect written down. Tasks run on
// threads joined before the record goes.
struct Rig {
  // The role keeps references to the gate and the box, so both are declared before it and outlive
  // it.
  write_gate::Gate gate;
  view_core::readOnlyBoxState box;
  // Nothing is sent here; closing it is the signal that the attach has ended.
  base::Chan<std::monostate> done{0};
  std::vector<std::thread> tasks;
  std::vector<std::string> effects;
  bool confirm = true;
  bool pane = false;
  // Checked before take_hold: a set error fails the take at once. With neither set, the take
  // succeeds at once.
  base::Error take_result;
  // A channel rather than an entry in effects, so a test can wait for the cancel with a time
  // limit.
  base::Chan<int> cancels{8};
  base::Time now = kNow;
  std::optional<WriteRole> role;

  Rig() {
    WriteRoleSteps st;
    st.now = [this] { return now; };
    st.ask_take_box = [this](const write_gate::Writer&) {
      effects.push_back("box");
      box.answered(confirm);  // as the take box does
      return confirm;
    };
    st.pane_take_fits = [this] { return pane; };
    st.write_pane_take = [this] { effects.push_back("frame 8"); };
    st.tio.take = [this](take_io::StopMark stop) -> base::Error {
      if (take_result) return take_result;
      if (!take_hold) return {};
      (void)stop.Recv();  // held until cancelled
      return take_io::kErrTakeCancelled;
    };
    st.tio.cancel = [this]() -> base::Error {
      (void)cancels.TrySend(1);
      return {};
    };
    // The list of threads has no lock, so go may be called only from the test's own thread.
    st.go = [this](std::function<void()> fn) { tasks.emplace_back(std::move(fn)); };
    st.became_writer = [this] { effects.push_back("became writer"); };
    st.repaint_live = [this] { effects.push_back("repaint"); };
    st.status_once = [this](const std::string& t) { effects.push_back("status " + t); };
    st.verdict = [this](int a) { effects.push_back("verdict " + std::to_string(a)); };
    // False means the view draft does not claim the failure, which is why a refused take records
    // both a draft and a status effect.
    st.draft_take_ended = [this](const base::Error& e) {
      effects.push_back("draft " + e.Text());
      return false;
    };
    // Built last, because the steps must all be filled in before they are moved into the role.
    role.emplace(gate, box, done, std::move(st));
  }
  ~Rig() {
    // Must come before the joins: a task waiting to post to a full queue gives up only once this
    // is closed, and joining first would hang. A held take does not wait on this channel, so the
    // cases that set take_hold cancel it themselves.
    done.Close();
    for (std::thread& t : tasks) t.join();
  }
  bool take_hold = false;

  // The key loop: serves one room event, waiting for it with a generous bound.
  bool Serve() {
    // The time limit turns an event that does not arrive into a failed assertion instead of a
    // hang.
    std::optional<roomEvent> ev = role->events().RecvFor(30 * base::kSecond);
    if (!ev) return false;
    EXPECT_TRUE(role->handleLocalRoomEvent(*ev));
    return true;
  }
  // On a pane that takes by frame, a role frame that views, then a typed
  // key that asks for write; false when either went unserved.
  bool AskPaneTake() {
    pane = true;
    // The payload is one byte, 0 for viewing and 1 for writing. The count constructor is needed
    // because a "\0" literal would make an empty string.
    role->notePaneRole(std::string(1, '\0'));
    if (!Serve()) return false;
    EXPECT_FALSE(role->admitInput("ls"));
    return Serve();
  }
  // Demotes the gate directly, without an event, so the setup leaves nothing in effects or in the
  // queue.
  void ViewUnder(std::string device) {
    write_gate::Writer w;
    w.device = std::move(device);
    w.kind = "tui";
    (void)gate.Demote(w);
  }
};

// Every case starts as a viewer under "laptop (tui)". The effects are compared as a whole, so an
// extra repaint or a second grant fails a case just as a missing one does.
TEST(WriteRole, GateTransitions) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> run;
    State want;
    std::vector<std::string> want_effects;
  };
  const Case cases[] = {
      {"viewer input asks, confirm no declines",
       [](Rig& r) {
         r.confirm = false;
         EXPECT_FALSE(r.role->admitInput("ls"));
         // The gate leaves viewing as soon as the key is typed, before the ask is served. That is
         // why the next key posts no second ask and one Serve is enough.
         EXPECT_EQ(r.gate.state(), State::kAsking);
         EXPECT_FALSE(r.role->admitInput("x"));  // dropped while asking
         ASSERT_TRUE(r.Serve());
       },
       State::kViewing,
       {"box", "repaint"}},
      {"confirm yes takes and writes",
       [](Rig& r) {
         EXPECT_FALSE(r.role->admitInput("ls"));
         ASSERT_TRUE(r.Serve());  // the ask
         ASSERT_TRUE(r.Serve());  // the take done
         // The chunk that raised the question is not lost: "ls" is kept through the take and
         // handed over with the grant.
         EXPECT_EQ(r.box.takeGrant(), (std::pair<std::string, bool>{"ls", true}));
       },
       State::kWriting,
       {"box", "became writer"}},
      {"a role frame read before the take's answer: write is granted once",
       [](Rig& r) {
         EXPECT_FALSE(r.role->admitInput("ls"));
         ASSERT_TRUE(r.Serve());  // the ask: the session take starts
         r.role->notePaneRole(std::string(1, '\1'));
         r.role->serveInOrder();  // the grant's role frame, served first
         ASSERT_TRUE(r.Serve());  // the take's answer and the frame's mark,
         ASSERT_TRUE(r.Serve());  // in either order
       },
       State::kWriting,
       {"box", "became writer"}},
      {"idle writer takes without the box",
       [](Rig& r) {
         // Input 31 s old is past the 30 s limit, so "box" is absent from the expected effects.
         // Three events are served: the mode frame, the ask and the take's answer.
         r.role->notePaneMode(ModePayload("view", R"({"device":"laptop","kind":"tui"})",
                                          kNow.Add(-31 * base::kSecond).FormatRFC3339Nano()));
         ASSERT_TRUE(r.Serve());  // the pane mode: already viewing the same writer, nothing
         EXPECT_FALSE(r.role->admitInput("ls"));
         ASSERT_TRUE(r.Serve());
         ASSERT_TRUE(r.Serve());
         EXPECT_EQ(r.box.takeGrant(), (std::pair<std::string, bool>{"ls", true}));
       },
       State::kWriting,
       {"became writer"}},
      {"a viewer learns the writer from a mode frame",
       [](Rig& r) {
         r.gate.Demote(write_gate::Writer{});  // attached before anyone was known to write
         r.role->notePaneMode(ModePayload("view", R"({"device":"phone","kind":"tui"})", ""));
         ASSERT_TRUE(r.Serve());
         EXPECT_EQ(r.gate.writer().Label(), "phone (tui)");
         r.role->notePaneMode(ModePayload("view", R"({"device":"phone","kind":"tui"})", ""));
         ASSERT_TRUE(r.Serve());  // the same writer again: no repaint
       },
       State::kViewing,
       {"repaint"}},
      {"a viewer learns the writer from a role sync after its role frame",
       [](Rig& r) {
         r.gate.Demote(write_gate::Writer{});
         // An older daemon sends no mode frame: the role frame views under
         // nobody, and the listing behind the role sync names the writer.
         r.role->notePaneRole(std::string(1, '\0'));
         ASSERT_TRUE(r.Serve());
         // A role frame carries no name, so the writer stays empty until the sync below supplies
         // one.
         EXPECT_EQ(r.gate.writer(), write_gate::Writer{});
         roomEvent ev;
         ev.kind = kRoomRoleSync;
         ev.readOnly = true;
         ev.writer.device = "phone";
         ev.writer.kind = "tui";
         EXPECT_TRUE(r.role->postRoom(ev));
         ASSERT_TRUE(r.Serve());
         EXPECT_EQ(r.gate.writer().Label(), "phone (tui)");
         EXPECT_TRUE(r.role->postRoom(ev));
         ASSERT_TRUE(r.Serve());  // the same writer again: no repaint
         EXPECT_EQ(r.role->lostBandNow(), std::nullopt);  // write was never held
       },
       State::kViewing,
       {"repaint"}},
      {"refused take views again with the reason",
       [](Rig& r) {
         r.take_result = base::Error::New("writer refused");
         EXPECT_FALSE(r.role->admitInput("ls"));
         ASSERT_TRUE(r.Serve());
         ASSERT_TRUE(r.Serve());
         // A refusal drops the staged chunk, so keys typed for a take that failed are not handed
         // over later.
         EXPECT_EQ(r.box.takeGrant().first, "");
       },
       State::kViewing,
       {"box", "draft writer refused", "status take: the current writer refused the take-over"}},
      {"esc while pending cancels quietly",
       [](Rig& r) {
         r.take_hold = true;
         EXPECT_FALSE(r.role->admitInput("ls"));
         ASSERT_TRUE(r.Serve());
         EXPECT_EQ(r.gate.state(), State::kTakePending);
         EXPECT_FALSE(r.role->admitInput("ab"));  // more than one byte: ignored
         EXPECT_FALSE(r.role->admitInput("\x1b"));
         // Serves the take's end, which Esc brought about by releasing the held take. It is
         // reported to the draft but adds no status line.
         ASSERT_TRUE(r.Serve());
         EXPECT_TRUE(r.cancels.RecvFor(30 * base::kSecond).has_value());
       },
       State::kViewing,
       {"box", "draft take cancelled"}},
      {"q while pending cancels and quits",
       [](Rig& r) {
         r.take_hold = true;
         EXPECT_FALSE(r.role->admitInput("ls"));
         ASSERT_TRUE(r.Serve());
         EXPECT_FALSE(r.role->admitInput("q"));
         // The quit verdict is recorded by the key itself, before the take's end is served, hence
         // its place ahead of the draft entry.
         ASSERT_TRUE(r.Serve());
       },
       State::kViewing,
       {"box", "verdict " + std::to_string(session::kActionQuit), "draft take cancelled"}},
      {"pane take answered with viewing",
       [](Rig& r) {
         ASSERT_TRUE(r.AskPaneTake());
         EXPECT_TRUE(r.role->paneTakePending());
         // While a pane take is pending, a new role frame is its answer, and viewing means
         // refused.
         r.role->notePaneRole(std::string(1, '\0'));
         ASSERT_TRUE(r.Serve());
       },
       State::kViewing,
       {"box", "frame 8", "draft the other device kept write mode"}},
      {"pane role event before any answer leaves the take pending",
       [](Rig& r) {
         r.pane = true;
         r.role->notePaneRole(std::string(1, '\0'));
         EXPECT_FALSE(r.role->admitInput("ls"));
         ASSERT_TRUE(r.Serve());  // one of the two is the role, the other the ask
         ASSERT_TRUE(r.Serve());
         // The role frame was read before the take was sent, so even applying it once more must
         // not count as the answer.
         r.role->applyPaneRole();
         EXPECT_TRUE(r.role->paneTakePending());
       },
       State::kTakePending,
       {"box", "frame 8"}},
      {"cancelled pane take sends nothing; a later write role grants",
       [](Rig& r) {
         ASSERT_TRUE(r.AskPaneTake());
         EXPECT_FALSE(r.role->admitInput("\x1b"));
         ASSERT_TRUE(r.Serve());
         // The cancel put no second frame on the stream, so a grant may still arrive, and the
         // attach has to follow it.
         r.role->notePaneRole(std::string(1, '\1'));
         ASSERT_TRUE(r.Serve());
       },
       State::kWriting,
       {"box", "frame 8", "draft take cancelled", "became writer"}},
      {"role sync: this principal writes",
       [](Rig& r) {
         // With readOnly left false, the sync says this principal holds write, so no writer needs
         // naming.
         roomEvent ev;
         ev.kind = kRoomRoleSync;
         EXPECT_TRUE(r.role->postRoom(ev));
         ASSERT_TRUE(r.Serve());
       },
       State::kWriting,
       {"became writer"}},
  };
  // A failed ASSERT inside run leaves only that lambda, so the state and effects below are still
  // checked. Each case gets a fresh Rig.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.ViewUnder("laptop");
    c.run(r);
    EXPECT_EQ(r.gate.state(), c.want);
    EXPECT_EQ(r.effects, c.want_effects);
  }
}

// A band needs write to have been held and a writer to name. A bare role frame names nobody, so
// that case demotes without a band.
TEST(WriteRole, LosingWrite) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> lose;
    std::optional<LostNote> want;
  };
  const Case cases[] = {
      {"role sync: another writes",
       [](Rig& r) {
         roomEvent ev;
         ev.kind = kRoomRoleSync;
         ev.readOnly = true;
         ev.writer.device = "phone";
         ev.writer.kind = "tui";
         EXPECT_TRUE(r.role->postRoom(ev));
         ASSERT_TRUE(r.Serve());
       },
       LostNote{"phone (tui)", "write mode"}},
      {"mode frame view",
       [](Rig& r) {
         r.role->notePaneMode(ModePayload("view", R"({"device":"phone","kind":"tui","mode":"auto write"})", ""));
         ASSERT_TRUE(r.Serve());
       },
       LostNote{"phone (tui)", "auto write"}},
      {"role frame views shows no band",
       [](Rig& r) {
         r.role->notePaneRole(std::string(1, '\0'));
         ASSERT_TRUE(r.Serve());
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    // Write held: a mode frame that is not view marks it.
    r.role->notePaneMode(ModePayload("write", R"({"device":"laptop","kind":"tui","mode":"write"})", ""));
    ASSERT_TRUE(r.Serve());
    c.lose(r);
    EXPECT_EQ(r.gate.state(), State::kViewing);
    EXPECT_EQ(r.role->lostBandNow(), c.want);
    if (!c.want) continue;
    // The end is exclusive: at exactly 10 s the band is already gone.
    r.now = r.now.Add(10 * base::kSecond);
    EXPECT_EQ(r.role->lostBandNow(), std::nullopt) << "the band lasts 10 s";
    // Turning the clock back shows the expired read did not discard the record: the first clear
    // still finds a band, the second does not.
    r.now = kNow;
    EXPECT_TRUE(r.role->clearLostBand());
    EXPECT_FALSE(r.role->clearLostBand());
  }
}

TEST(WriteRole, SecondLossWithoutGrantShowsNoBand) {
  Rig r;
  // Marks write as held, which the first loss then uses up.
  r.role->becameWriter();
  roomEvent ev;
  ev.kind = kRoomRoleSync;
  ev.readOnly = true;
  ev.writer.device = "phone";
  EXPECT_TRUE(r.role->postRoom(ev));
  ASSERT_TRUE(r.Serve());
  EXPECT_TRUE(r.role->clearLostBand());
  (void)r.gate.Grant();
  // Grant was called on the gate alone, so the role has no new hold on record. This sync demotes
  // again but shows no band.
  EXPECT_TRUE(r.role->postRoom(ev));
  ASSERT_TRUE(r.Serve());
  EXPECT_EQ(r.role->lostBandNow(), std::nullopt);
}

// The listing behind a role sync may be asked before a take is answered and
// come back after: the stale sync leaves the writer writing; one asked after
// the take still counts.
TEST(WriteRole, ARoleSyncOlderThanTheTakeAnswerIsDropped) {
  Rig r;
  r.ViewUnder("laptop");
  roomEvent sync;
  sync.kind = kRoomRoleSync;
  sync.readOnly = true;
  sync.writer.device = "laptop";
  sync.writer.kind = "tui";
  // Read before the take's answer, as when a listing is asked first and comes back late.
  sync.roleEpoch = r.role->roleEpoch();
  roomEvent done;
  done.kind = kRoomTakeDone;
  // An event with an empty error is a successful take. Serving it moves the count past the value
  // saved in sync.
  EXPECT_TRUE(r.role->postRoom(done));
  ASSERT_TRUE(r.Serve());
  ASSERT_EQ(r.gate.state(), State::kWriting);
  EXPECT_TRUE(r.role->postRoom(sync));
  ASSERT_TRUE(r.Serve());
  EXPECT_EQ(r.gate.state(), State::kWriting);
  EXPECT_EQ(r.role->lostBandNow(), std::nullopt);
  // The same event with a fresh count is no longer stale, so this time it demotes the writer.
  sync.roleEpoch = r.role->roleEpoch();
  EXPECT_TRUE(r.role->postRoom(sync));
  ASSERT_TRUE(r.Serve());
  EXPECT_EQ(r.gate.state(), State::kViewing);
  const std::optional<LostNote> lost = r.role->lostBandNow();
  ASSERT_TRUE(lost.has_value());
  EXPECT_EQ(lost->device, "laptop (tui)");
}

TEST(WriteRole, FullQueueTakeAskLeavesTheGateViewing) {
  Rig r;
  r.ViewUnder("laptop");
  // Nothing serves the queue in this test, so the four fillers keep it full.
  for (std::size_t i = 0; i < kRoomEventsCap; ++i) {
    roomEvent filler;
    filler.kind = kRoomReload;
    ASSERT_TRUE(r.role->tryPost(filler));
  }
  EXPECT_FALSE(r.role->admitInput("ls"));
  // With the ask not posted, a gate left in asking would drop further keys while no event was
  // coming to settle it.
  EXPECT_EQ(r.gate.state(), State::kViewing);
  EXPECT_EQ(r.role->takeFromComposer(), "");
  EXPECT_EQ(r.gate.state(), State::kViewing);
}

// A wake's held keys go once its output is drawn, with the role frame read
// ahead of that output applied: the key loop serves it at once, though the
// mark its task posts is stuck behind a full queue.
TEST(WriteRole, ARoleFrameReadIsServedBeforeItsMarkReachesTheQueue) {
  Rig r;
  r.ViewUnder("laptop");
  for (std::size_t i = 0; i < kRoomEventsCap; ++i) {
    roomEvent filler;
    filler.kind = kRoomReload;
    ASSERT_TRUE(r.role->tryPost(filler));
  }
  // Returns although the queue is full, since the waiting is left to the task that carries the
  // mark.
  r.role->notePaneRole(std::string(1, '\1'));
  r.role->serveInOrder();
  EXPECT_EQ(r.gate.state(), State::kWriting);
  EXPECT_EQ(r.effects, std::vector<std::string>{"became writer"});
  // The mark, once in the queue, finds nothing left to do.
  for (std::size_t i = 0; i < kRoomEventsCap; ++i) ASSERT_TRUE(r.role->events().RecvFor(30 * base::kSecond));
  ASSERT_TRUE(r.Serve());
  EXPECT_EQ(r.gate.state(), State::kWriting);
  EXPECT_EQ(r.effects, std::vector<std::string>{"became writer"});
}

TEST(WriteRole, ComposerTakeCommand) {
  Rig r;
  // A fresh gate starts out writing, so there is nothing to take.
  EXPECT_EQ(r.role->takeFromComposer(), "you are attached — this client is already in write mode");
  r.ViewUnder("laptop");
  // An empty reply means the ask was posted. The next call is told a take is pending although that
  // ask has not been served yet.
  EXPECT_EQ(r.role->takeFromComposer(), "");
  EXPECT_EQ(r.role->takeFromComposer(), "a take is already pending — Esc cancels");
}

TEST(WriteRole, LossBanner) {
  Rig r;
  // The general wording stands until a role event names the taker.
  EXPECT_EQ(r.role->lossBanner(), "another device took write — viewing");
  protocol::SessionEvent ev;
  ev.event = "role";
  ev.role = "viewer";
  ev.by_device = "phone";
  ev.by_kind = "tui";
  r.role->noteTaker(ev);
  EXPECT_EQ(r.role->lossBanner(), "phone (tui) took write — viewing");
}

}  // namespace
}  // namespace write_role_test
}  // namespace vantel::app::composer
