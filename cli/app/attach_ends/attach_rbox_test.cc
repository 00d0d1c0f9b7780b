// The reconnect box's session side on a real attach record: the state
// record, the choices by login refusal, the model, the reconnect keys, the
// re-pair through a replaced step, and the locks it takes while the
// terminal write lock is held.
#include "cli/app/attach_ends/attach_rbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/testing.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/app/attach/attach_refresh.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/routes/pairing/pairing.h"
#include "cli/internal/sessions/picker_cause/picker_cause.h"
#include "core/screen/screen_testutil.h"

namespace vantel::app::attach_ends {
using attach::composerState;

namespace attach_rbox_test {
namespace {

using namespace std::chrono_literals;

std::string Keys(const std::vector<reconnect_box::Option>& opts) {
  std::string out;
  for (const auto& o : opts) out += static_cast<char>(o.Key);
  return out;
}

key_filter::Event Ev(key_filter::Kind kind, int n = 0, char32_t key = 0) {
  key_filter::Event e;
  e.Kind = kind;
  e.N = n;
  e.Key = key;
  return e;
}

// A record whose screen is a pipe the test reads back.
struct Rig {
  std::shared_ptr<attach::AttachSession> s = std::make_shared<attach::AttachSession>();
  int rd = -1;
  int wr = -1;

  Rig() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    rd = fds[0];
    wr = fds[1];
    s->out.out_fd = wr;
    ::fcntl(rd, F_SETFL, O_NONBLOCK);
  }
  ~Rig() {
    ::close(rd);
    ::close(wr);
  }
  std::string Drain() {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(rd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  void Refuse(const base::Error& err) { s->auth.noteAuthRefusal(err); }
  std::optional<int> Verdict() {
    auto v = s->run.verdict.TryRecv();
    if (!v) return std::nullopt;
    return *v;
  }
};

TEST(ReconnectBoxState, MoveAndSnapshot) {
  struct Case {
    int start_moves;  // Right presses before the move (−1: none, nothing highlighted)
    int delta;
    int count;
    int want;
  };
  const Case cases[] = {
      {-1, +1, 3, 0},  // nothing highlighted: Right takes the first
      {-1, -1, 3, 2},  // and Left the last
      {0, +1, 3, 1},   {2, +1, 3, 2},  // Right on the last stays there
      {0, -1, 3, 0},   // Left on the first stays there
      {1, +5, 3, 2},   {1, -5, 3, 0},
  };
  for (const Case& c : cases) {
    session::ReconnectBoxState st;
    st.show("reconnecting…");
    for (int i = 0; i <= c.start_moves; ++i) st.move(+1, c.count);
    st.move(c.delta, c.count);
    EXPECT_EQ(st.snapshot(c.count).second, c.want) << c.start_moves << " " << c.delta;
  }

  session::ReconnectBoxState st;
  st.show("reconnecting…");
  EXPECT_EQ(st.snapshot(3), (std::pair<std::string, int>{"reconnecting…", -1}));
  st.move(-1, 4);
  EXPECT_EQ(st.snapshot(4).second, 3);
  EXPECT_EQ(st.snapshot(2).second, 1);  // held below the count asked with
  st.noteRouteOffer(true);
  EXPECT_EQ(st.routeOffer(), session::RouteOffer::kYes);

  // A new showing starts with no highlight and no route answer.
  st.show("connecting…");
  EXPECT_EQ(st.snapshot(4), (std::pair<std::string, int>{"connecting…", -1}));
  EXPECT_EQ(st.routeOffer(), session::RouteOffer::kUnasked);
  EXPECT_TRUE(st.take());
  EXPECT_FALSE(st.isUp());
  EXPECT_FALSE(st.take());
  st.setStatus("x");
  EXPECT_EQ(st.snapshot(1).first, "x");
}

TEST(ReconnectBox, ChoicesAndTitleByRefusal) {
  struct Case {
    base::Error refusal;
    std::string keys;
    std::string detail;
  };
  const Case cases[] = {
      {base::Error(), "dq", ""},
      {client_auth::PendingApprovalError(), "dqp", "waiting for approval"},
      {client_auth::ErrServerRefused, "dqp", "not paired"},
      {client_auth::TenantRefusedError(), "dq", "user refused"},
  };
  for (const Case& c : cases) {
    Rig r;
    r.Refuse(c.refusal);
    const std::string title = c.detail.empty() ? "reconnecting…" : "reconnecting… — " + c.detail;
    r.s->rbox.state.show(title);
    EXPECT_EQ(Keys(reconnectOptions(*r.s)), c.keys) << c.detail;
    const reconnect_box::Model m = reconnectBoxModel(*r.s, 80, 24);
    EXPECT_EQ(m.Status, "reconnecting…") << c.detail;
    EXPECT_EQ(m.Detail, c.detail);
    EXPECT_EQ(Keys(m.Options), c.keys);
    EXPECT_EQ(m.Width, 80);
    EXPECT_EQ(m.Height, 24);
  }

  // With a route on offer, t leads; the answer is asked once per showing.
  Rig r;
  int asked = 0;
  r.s->rbox.wire.offersTransport = [&](attach::AttachSession&) {
    ++asked;
    return true;
  };
  r.s->rbox.state.show("reconnecting…");
  EXPECT_EQ(Keys(reconnectOptions(*r.s)), "tdq");
  EXPECT_EQ(Keys(reconnectOptions(*r.s)), "tdq");
  EXPECT_EQ(asked, 1);
  r.s->rbox.state.show("reconnecting…");
  (void)reconnectOptions(*r.s);
  EXPECT_EQ(asked, 2);
}

TEST(ReconnectBox, ModelSpinnerAndDrafting) {
  Rig r;
  r.s->rbox.state.show("reconnecting… (2 · retry 2s)");
  r.s->spin_frame = 14;
  r.s->spin_state = 0;
  EXPECT_EQ(reconnectBoxModel(*r.s, 80, 24).Spinner, "");
  r.s->spin_state = 2;
  EXPECT_EQ(reconnectBoxModel(*r.s, 80, 24).Spinner, "✻");
  r.s->spin_state = 8;
  EXPECT_EQ(reconnectBoxModel(*r.s, 80, 24).Spinner, "");
  // A status without the refusal's suffix keeps it whole.
  r.Refuse(client_auth::PendingApprovalError());
  EXPECT_EQ(reconnectBoxModel(*r.s, 80, 24).Detail, "");
  EXPECT_EQ(reconnectBoxModel(*r.s, 80, 24).Status, "reconnecting… (2 · retry 2s)");
  EXPECT_FALSE(reconnectBoxModel(*r.s, 80, 24).Drafting);
  {
    std::lock_guard lk(r.s->keys.filterMu);
    r.s->keys.filter.ForceComposer();
  }
  EXPECT_TRUE(reconnectBoxModel(*r.s, 80, 24).Drafting);
  // A note from outside in the status cannot write escapes.
  r.s->rbox.state.setStatus("reconnecting… — relay \x1b[2Jsays\x07");
  EXPECT_EQ(reconnectBoxModel(*r.s, 80, 24).Status, "reconnecting… — relay ?[2Jsays?");
}

TEST(ReconnectBox, RouteStatus) {
  Rig r;
  // Down: every status goes back to the compose box.
  EXPECT_EQ(routeStatus(*r.s, "reconnecting… (1 · retry 1s)"), "reconnecting… (1 · retry 1s)");
  r.s->rbox.state.show("reconnecting…");
  struct Case {
    std::string text;
    std::optional<std::string> want;
    std::string title;
  };
  const Case cases[] = {
      {"switching carrier… (3)", std::nullopt, "switching carrier… (3)"},
      {"finding a working carrier…", std::nullopt, "finding a working carrier…"},
      {"starting…", std::nullopt, "starting…"},
      {"sent", "sent", "starting…"},               // not a route status
      {" reconnecting…", " reconnecting…", "starting…"},  // only at the start
  };
  for (const Case& c : cases) {
    EXPECT_EQ(routeStatus(*r.s, c.text), c.want) << c.text;
    EXPECT_EQ(r.s->rbox.state.snapshot(3).first, c.title) << c.text;
  }
}

TEST(ReconnectBox, Keys) {
  Rig r;
  r.s->rbox.state.show("reconnecting…");
  // Return with nothing highlighted does nothing.
  EXPECT_TRUE(applyReconnectEvent(*r.s, Ev(key_filter::KindReconnectChoose)));
  EXPECT_EQ(r.Verdict(), std::nullopt);
  // Left highlights the last choice (q), Return runs it.
  EXPECT_TRUE(applyReconnectEvent(*r.s, Ev(key_filter::KindReconnectMove, -1)));
  EXPECT_EQ(r.s->rbox.state.snapshot(2).second, 1);
  // The move repainted the strip with q highlighted.
  const std::string moved = reconnect_box::StripSGR(r.Drain());
  EXPECT_NE(moved.find("│  d detach  [q quit]"), std::string::npos) << moved.size();
  EXPECT_TRUE(applyReconnectEvent(*r.s, Ev(key_filter::KindReconnectChoose)));
  EXPECT_EQ(r.Verdict(), picker_cause::kVerdictQuit);
  EXPECT_EQ(r.s->spin_state.load(), attach::kSpinQuit);  // the verdict box is armed
  // A letter runs its choice, in either case.
  EXPECT_TRUE(applyReconnectEvent(*r.s, Ev(key_filter::KindReconnectOption, 0, U'D')));
  EXPECT_EQ(r.Verdict(), picker_cause::kVerdictDetach);
  // A full verdict queue drops the post.
  EXPECT_TRUE(applyReconnectEvent(*r.s, Ev(key_filter::KindReconnectOption, 0, U'q')));
  EXPECT_TRUE(applyReconnectEvent(*r.s, Ev(key_filter::KindReconnectOption, 0, U'd')));
  EXPECT_EQ(r.Verdict(), picker_cause::kVerdictQuit);
  EXPECT_EQ(r.Verdict(), std::nullopt);
  // The verdict box took each verdict's text as its title.
  EXPECT_NE(r.Drain().find("detaching…"), std::string::npos);
  // p and t are not offered: nothing happens.
  bool repaired = false;
  r.s->rbox.wire.repair = [&](const std::string&, std::string_view, const client_auth::AuthState&) {
    repaired = true;
    return base::Result<bool>(true);
  };
  EXPECT_TRUE(applyReconnectEvent(*r.s, Ev(key_filter::KindReconnectOption, 0, U'p')));
  EXPECT_TRUE(applyReconnectEvent(*r.s, Ev(key_filter::KindReconnectOption, 0, U't')));
  EXPECT_FALSE(repaired);
  EXPECT_EQ(r.Verdict(), std::nullopt);
  EXPECT_EQ(r.Drain(), "");
  // Typing starts a draft in the composer below the box; no choice runs.
  key_filter::Event type = Ev(key_filter::KindReconnectType);
  type.Bytes = "ls";
  EXPECT_TRUE(applyReconnectEvent(*r.s, type));
  EXPECT_EQ(r.Verdict(), std::nullopt);
  EXPECT_TRUE(composerState(*r.s).open);
  EXPECT_EQ(composerState(*r.s).line, "ls");
  const std::string drafted = reconnect_box::StripSGR(r.Drain());
  EXPECT_NE(drafted.find("❯ ls"), std::string::npos);
  EXPECT_NE(drafted.find("d detach"), std::string::npos) << "the box stays above the composer";
  attach::CloseComposerBoxDiscard(*r.s, /*discard=*/false);
  (void)r.Drain();
  // Any other event is not the box's.
  EXPECT_FALSE(applyReconnectEvent(*r.s, Ev(key_filter::KindBytes)));
  EXPECT_FALSE(applyReconnectEvent(*r.s, Ev(key_filter::KindRefresh)));
}

TEST(ReconnectBox, RepairFromBox) {
  struct Case {
    base::Result<bool> answer;
    bool redial;
  };
  const Case cases[] = {
      {base::Result<bool>(true), true},
      {base::Result<bool>(false), false},
      {base::Result<bool>(base::MakeError("gate broke")), false},
  };
  for (const Case& c : cases) {
    Rig r;
    r.s->args.socket = "/run/relay.sock";
    r.Refuse(client_auth::PendingApprovalError());
    r.s->rbox.state.show("reconnecting… — waiting for approval");
    std::string socket_seen;
    bool modal_during = false;
    r.s->rbox.wire.repair = [&](const std::string& socket, std::string_view, const client_auth::AuthState&) {
      socket_seen = socket;
      modal_during = r.s->pager_open.load();
      return c.answer;
    };
    EXPECT_TRUE(applyReconnectEvent(*r.s, Ev(key_filter::KindReconnectOption, 0, U'p')));
    EXPECT_EQ(socket_seen, "/run/relay.sock");
    EXPECT_TRUE(modal_during);
    EXPECT_FALSE(r.s->pager_open.load());  // the modal screen was left
    const std::string screen = r.Drain();
    EXPECT_EQ(screen.find("\x1b[?1049h\x1b[?25l"), 0u) << screen;
    EXPECT_NE(screen.find("\x1b[?25h\x1b[?1049l"), std::string::npos) << screen;
    EXPECT_EQ(r.s->run.force_redial.TryRecv().has_value(), c.redial);
    EXPECT_EQ(r.Verdict(), std::nullopt);
  }
}

TEST(ReconnectBox, ShowAndRetireCaptureTheKeys) {
  Rig r;
  {
    std::lock_guard lk(r.s->keys.filterMu);
    r.s->keys.filter.ForceComposer();
    r.s->keys.filter.SetLockReason(key_filter::LockConnecting);
  }
  attach::setComposer(*r.s, true, "", 0);
  showReconnectBoxWith(*r.s, "reconnecting…");
  EXPECT_TRUE(r.s->rbox.state.isUp());
  EXPECT_EQ(r.s->spin_state.load(), 2);
  {
    std::lock_guard lk(r.s->keys.filterMu);
    EXPECT_TRUE(r.s->keys.filter.IsCaptive());
    EXPECT_EQ(r.s->keys.filter.LockReason(), key_filter::LockNone);
    EXPECT_FALSE(r.s->keys.filter.InComposer());  // the empty connecting composer went
  }
  EXPECT_FALSE(composerState(*r.s).open);

  retireReconnectBox(*r.s);
  EXPECT_FALSE(r.s->rbox.state.isUp());
  EXPECT_EQ(r.s->spin_state.load(), 0);
  std::lock_guard lk(r.s->keys.filterMu);
  EXPECT_FALSE(r.s->keys.filter.IsCaptive());
}

TEST(ReconnectBox, HalfTypedConnectingLineStays) {
  Rig r;
  {
    std::lock_guard lk(r.s->keys.filterMu);
    r.s->keys.filter.ForceComposer();
    r.s->keys.filter.SetLockReason(key_filter::LockConnecting);
  }
  attach::setComposer(*r.s, true, "git st", 6);
  showReconnectBoxWith(*r.s, "reconnecting…");
  EXPECT_TRUE(composerState(*r.s).open);
  EXPECT_EQ(composerState(*r.s).line, "git st");
  std::lock_guard lk(r.s->keys.filterMu);
  EXPECT_TRUE(r.s->keys.filter.InComposer());
}

std::string RowText(const screen::Row& row) {
  std::string out;
  for (const screen::Cell& c : row) out += c.Text();
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Shown on an 80 × 24 terminal, the box takes the four bottom rows: a
// blank spacer, the title with the status, the choices and the hint.
TEST(ReconnectBox, ShownOnTheBottomRows) {
  Rig r;
  r.s->stream.hooks.terminal_size = [] { return session::WireSize{80, 24}; };
  auto term = screen::testutil::Fed(80, 24, "");
  r.s->spin_frame = 4;
  showReconnectBoxWith(*r.s, "reconnecting… (1 · retry 1s)");
  term->Feed(r.Drain());
  const std::vector<screen::Row> rows = term->Screen();
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(RowText(rows[20]), "");
  EXPECT_EQ(RowText(rows[21]), "╭─ ✻ reconnecting… (1 · retry 1s) " + std::string() +
                                   [] {
                                     std::string d;
                                     for (int i = 0; i < 45; ++i) d += "─";
                                     return d;
                                   }() +
                                   "╮");
  EXPECT_EQ(RowText(rows[22]), "│  d detach   q quit" + std::string(59, ' ') + "│");
  EXPECT_TRUE(RowText(rows[23]).starts_with("╰─")) << RowText(rows[23]);
  EXPECT_TRUE(RowText(rows[23]).ends_with("─ ←/→ select · ⏎ or letter runs · typing starts draft ─╯")) << RowText(rows[23]);
}

// Taking the box down gives its rows back and writes the output held
// under it, or drops it when the replay is to be discarded.
TEST(ReconnectBox, HideKeepsOrDiscardsHeldOutput) {
  for (const bool discard : {false, true}) {
    SCOPED_TRACE(discard ? "discard" : "keep");
    Rig r;
    r.s->stream.hooks.terminal_size = [] { return session::WireSize{80, 24}; };
    showReconnectBoxWith(*r.s, "reconnecting…");
    {
      std::lock_guard lk(r.s->stdout_mu);
      r.s->out.box_buf = "HELD-OUTPUT";
    }
    (void)r.Drain();
    hideReconnectBox(*r.s, discard);
    EXPECT_FALSE(r.s->rbox.state.isUp());
    const std::string out = r.Drain();
    EXPECT_EQ(out.find("HELD-OUTPUT") != std::string::npos, !discard);
    EXPECT_NE(out.find("\x1b[r"), std::string::npos);  // the scroll region given back
    {
      std::lock_guard lk(r.s->stdout_mu);
      EXPECT_EQ(r.s->out.box_buf, "");
    }
    // Down already: a second hide does nothing.
    hideReconnectBox(*r.s, discard);
    EXPECT_EQ(r.Drain(), "");
    // The caller ends the key capture.
    std::lock_guard lk(r.s->keys.filterMu);
    EXPECT_TRUE(r.s->keys.filter.IsCaptive());
  }

  // With the composer open the compose box keeps its area and what it holds.
  Rig r;
  r.s->stream.hooks.terminal_size = [] { return session::WireSize{80, 24}; };
  attach::setComposer(*r.s, true, "draft", 5);
  showReconnectBoxWith(*r.s, "reconnecting…");
  {
    std::lock_guard lk(r.s->stdout_mu);
    r.s->out.box_buf = "HELD-OUTPUT";
  }
  (void)r.Drain();
  hideReconnectBox(*r.s, false);
  EXPECT_FALSE(r.s->rbox.state.isUp());
  EXPECT_EQ(r.Drain().find("HELD-OUTPUT"), std::string::npos);
  std::lock_guard lk(r.s->stdout_mu);
  EXPECT_EQ(r.s->out.box_buf, "HELD-OUTPUT");
}

// A question drawn in the same box: its own title, options and hint.
TEST(ReconnectBox, QuestionBox) {
  const reconnect_box::Model m = questionBoxModel("session in use by lap (tui) — take over?",
                                                  {{U'y', "take over"}, {U'n', "leave it"}}, 60, 24, "y or n", "y/n");
  const std::vector<std::string> rows = [&] {
    std::vector<std::string> out;
    for (const std::string& row : reconnect_box::Lines(m)) out.push_back(reconnect_box::StripSGR(row));
    return out;
  }();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[1].starts_with("╭─ session in use by lap (tui) — take over? ─")) << rows[1];
  EXPECT_TRUE(rows[2].starts_with("│  y take over   n leave it ")) << rows[2];
  EXPECT_TRUE(rows[3].ends_with("─ y or n ─╯")) << rows[3];
  EXPECT_EQ(m.Selected, -1);
  EXPECT_EQ(m.Spinner, "");
}

// The default re-pair step answers with the gate's verdict; a box return
// passes through, any other failure means "not paired".
TEST(ReconnectBox, RepairPairingStep) {
  vantel::testing::TempDir home;
  vantel::testing::ScopedEnv env("HOME", home.path());
  struct Case {
    base::Result<bool> gate;
    std::optional<bool> paired;  // none: an error comes back
  };
  const Case cases[] = {
      {base::Result<bool>(true), true},
      {base::Result<bool>(false), false},
      {base::Result<bool>(base::MakeError("probe failed")), false},
      {base::Result<bool>(flow_errors::BoxReturnError({"gw", "alice"})), std::nullopt},
  };
  for (const Case& c : cases) {
    pairing::GateSteps steps = pairing::DefaultGateSteps();
    std::string seen;
    steps.gate = [&](const std::string& socket, std::string_view gateway, const client_auth::AuthState& auth,
                     const client_config::Config&) {
      seen = socket + " " + std::string(gateway) + " " + auth.user;
      return c.gate;
    };
    pairing::ScopedGateSteps scoped(std::move(steps));
    client_auth::AuthState auth;
    auth.user = "alice";
    const base::Result<bool> got = RepairPairing("/run/relay.sock", "gw", auth);
    EXPECT_EQ(seen, "/run/relay.sock gw alice");
    if (c.paired) {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, *c.paired);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(base::As<flow_errors::BoxReturn>(got.error()), nullptr);
    }
  }
}

// The drop part reaches the box through its hooks.
TEST(ReconnectBox, DropHooksDriveTheBox) {
  Rig r;
  WireReconnectBox(*r.s);
  attach::DropHooks& h = r.s->drop.hooks;
  h.show_reconnect_box_with("reconnecting…");
  EXPECT_TRUE(h.reconnect_box_up());
  EXPECT_EQ(h.route_status("switching carrier… (2 · retry 2s)"), std::nullopt);
  EXPECT_EQ(r.s->rbox.state.snapshot(2).first, "switching carrier… (2 · retry 2s)");
  h.retire_reconnect_box();
  EXPECT_FALSE(h.reconnect_box_up());
  EXPECT_EQ(h.route_status("switching carrier…"), "switching carrier…");
}

TEST(ReconnectBox, CoveredShowingIsOwed) {
  Rig r;
  r.s->pager_open = true;
  showReconnectBoxWith(*r.s, "reconnecting…");
  std::shared_ptr<const attach::SwapTail> tail;
  {
    std::lock_guard lk(r.s->drop.mu);
    tail = r.s->drop.owed_tail;
  }
  ASSERT_NE(tail, nullptr);
  EXPECT_TRUE(tail->reconnect_box);
  EXPECT_EQ(r.Drain(), "");

  // The view closes: the box is painted once.
  r.s->pager_open = false;
  EXPECT_TRUE(payOwedReconnectBox(*r.s));
  EXPECT_NE(reconnect_box::StripSGR(r.Drain()).find("╭─ · reconnecting…"), std::string::npos);
  EXPECT_FALSE(payOwedReconnectBox(*r.s));
  EXPECT_EQ(r.Drain(), "");

  // A stream came back while the view was open: nothing is painted.
  Rig back;
  back.s->pager_open = true;
  showReconnectBoxWith(*back.s, "reconnecting…");
  {
    std::lock_guard lk(back.s->stream.connMu);
    back.s->stream.connected = true;
  }
  back.s->pager_open = false;
  EXPECT_TRUE(payOwedReconnectBox(*back.s));
  EXPECT_EQ(back.Drain(), "");
  // Nor after the keys stopped being captive (the box was retired).
  Rig retired;
  retired.s->pager_open = true;
  showReconnectBoxWith(*retired.s, "reconnecting…");
  endReconnectKeys(*retired.s);
  retired.s->pager_open = false;
  EXPECT_TRUE(payOwedReconnectBox(*retired.s));
  EXPECT_EQ(retired.Drain(), "");
}

// While the terminal write lock is held by a write that cannot finish (the
// screen's pipe is full), the box's other locks stay free: nothing here
// takes a lock after stdout_mu.
TEST(ReconnectBox, NothingTakenUnderStdoutLock) {
  Rig r;
  ::fcntl(r.wr, F_SETPIPE_SZ, 4096);
  const std::string fill(65536, 'x');
  ::fcntl(r.wr, F_SETFL, O_NONBLOCK);
  while (::write(r.wr, fill.data(), fill.size()) > 0) {
  }
  ::fcntl(r.wr, F_SETFL, 0);
  r.Refuse(client_auth::PendingApprovalError());
  r.s->rbox.state.show("reconnecting…");
  r.s->rbox.wire.repair = [](const std::string&, std::string_view, const client_auth::AuthState&) {
    return base::Result<bool>(true);
  };
  std::atomic<bool> done{false};
  std::thread t([&] {
    runReconnectOption(*r.s, U'p');
    done = true;
  });
  // Wait until the write under stdout_mu is blocked: the lock is taken.
  for (int i = 0; i < 2000 && r.s->stdout_mu.try_lock(); ++i) {
    r.s->stdout_mu.unlock();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(done.load());
  ASSERT_TRUE(r.s->keys.filterMu.try_lock());
  r.s->keys.filterMu.unlock();
  ASSERT_TRUE(r.s->composer.boxPaintMu.try_lock());
  r.s->composer.boxPaintMu.unlock();
  EXPECT_TRUE(r.s->rbox.state.isUp());
  EXPECT_EQ(reconnectBoxModel(*r.s, 80, 24).Options.size(), 3u);
  (void)r.Drain();
  // Draining frees the writer; keep draining until the re-pair is through.
  for (int i = 0; i < 20000 && !done.load(); ++i) {
    (void)r.Drain();
    std::this_thread::sleep_for(1ms);
  }
  t.join();
  EXPECT_TRUE(r.s->run.force_redial.TryRecv().has_value());
}

// The painters, the keys and the status path running together finish: the
// box's locks are always taken in one order.
TEST(ReconnectBox, ConcurrentPaintKeysAndStatus) {
  Rig r;
  std::thread drain([&] {
    while (r.s->rbox.state.isUp() || r.s->spin_state.load() != -1) {
      (void)r.Drain();
      std::this_thread::sleep_for(1ms);
    }
  });
  showReconnectBoxWith(*r.s, "reconnecting…");
  std::atomic<bool> stop{false};
  std::vector<std::thread> ts;
  ts.emplace_back([&] {
    for (int i = 0; i < 500; ++i) (void)applyReconnectEvent(*r.s, Ev(key_filter::KindReconnectMove, i % 2 ? 1 : -1));
  });
  ts.emplace_back([&] {
    for (int i = 0; i < 500; ++i) paintReconnectStrip(*r.s);
  });
  ts.emplace_back([&] {
    for (int i = 0; i < 500; ++i) (void)routeStatus(*r.s, "switching carrier… (" + std::to_string(i) + ")");
  });
  ts.emplace_back([&] {
    for (int i = 0; i < 500; ++i) {
      std::lock_guard lk(r.s->stdout_mu);
      attach::WriteThrough(*r.s, "y");
    }
  });
  for (auto& t : ts) t.join();
  retireReconnectBox(*r.s);
  r.s->spin_state = -1;
  drain.join();
  EXPECT_FALSE(r.s->rbox.state.isUp());
}

}  // namespace
}  // namespace attach_rbox_test
}  // namespace vantel::app::attach_ends
