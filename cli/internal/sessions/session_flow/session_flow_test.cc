// The run loop and session flow driven by what each attach returns. The
// attach proper, the picker, the take-over question and the pairing gate's
// verdicts are replaced; the attach step, the flow, the re-authentication
// and the local session store are the real ones, on a private state folder.
#include "cli/internal/sessions/session_flow/session_flow.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/testing.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/routes/pairing/pairing.h"
#include "cli/internal/routes/route/control_exchange.h"

namespace vantel::session_flow {
namespace session_flow_test {
namespace {

constexpr const char* kGateway = "gw1";
constexpr const char* kUser = "alice";

// The store's record of sid for the test user, found or made.
std::shared_ptr<local_session::Session> MakeSession(const std::string& sid) {
  auto ls = findOrCreateLocal("/nonexistent.sock", kGateway, kUser, sid);
  EXPECT_TRUE(ls.ok()) << ls.error().Text();
  return ls.ok() ? *ls : nullptr;
}

// A configuration in which the test user is cached as paired on the gateway.
std::shared_ptr<client_config::Config> PairedConfig() {
  auto cfg = std::make_shared<client_config::Config>();
  EXPECT_FALSE(cfg->AddGatewayUser(kGateway, kUser));
  cfg->SetGatewayUserPaired(kGateway, kUser, "SHA256:abc");
  return cfg;
}

std::string Client() { return std::string(build_channel::Names().Client); }

class FlowTest;
using ErrMaker = std::function<base::Error(FlowTest&)>;

// One pick of the replaced picker: a session by sid, a quit, or an error.
struct Pick {
  std::string sid;   // a session of this sid (made in the store)
  bool quit = false;
  ErrMaker err;      // else this error
};

struct Row {
  const char* name;
  std::string sid;                    // the -s value
  int takeover = 0;                   // what the take-over question answers
  std::vector<ErrMaker> attaches;     // what each attach returns, in order
  std::vector<bool> gates;            // the pairing gate's answers; true past the end
  bool cached_pair = false;           // the user starts marked paired
  std::vector<Pick> picks;            // what each pick gives, in order
  std::string self_sid;               // $VANTEL_SID
  bool view_writes = false;           // the viewer asks to attach for writing
  bool view_flag = false;             // --view
  // Expected:
  std::string want_err;               // Run's error text; "" for none
  std::vector<std::string> want_attached;
  std::vector<std::string> want_notices;  // the notice each pick was given
  std::vector<bool> want_entered;         // entered_after_attach at each pick
  std::vector<std::string> want_events;   // "<sid>|<reason>"
  std::vector<std::string> want_viewed;   // "<gateway>|<sid>" of each view
  int want_gates = 1;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class FlowTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    row_ = GetParam();
    if (!row_.self_sid.empty()) self_.emplace("VANTEL_SID", row_.self_sid);
    pairing::GateSteps steps = pairing::DefaultGateSteps();
    steps.gate = [this](const std::string&, std::string_view, const client_auth::AuthState&,
                        const client_config::Config&) -> base::Result<bool> {
      size_t n = gates_++;
      return n < row_.gates.size() ? row_.gates[n] : true;
    };
    gate_steps_.emplace(std::move(steps));
  }

  base::Error RunRow() {
    ScopedStep<AttachSessionFn> attach(AttachSession(), [this](AttachSessionArgs a) {
      attached_.push_back(a.sid);
      size_t n = attached_.size() - 1;
      return n < row_.attaches.size() ? row_.attaches[n](*this) : flow_errors::Quit();
    });
    ScopedStep<DirectTakeoverFn> takeover(DirectTakeoverOK(),
                                          [this](const std::string&, const std::string&, const std::string&,
                                                 RunRecord&) { return row_.takeover; });
    ScopedStep<PickLocalFn> pick(PickLocal(), [this](const PickArgs& a, RunRecord&) {
      notices_.push_back(a.notice);
      entered_.push_back(a.entered_after_attach);
      size_t n = notices_.size() - 1;
      PickResult r;
      if (n >= row_.picks.size()) {
        r.quit = true;
        return r;
      }
      const Pick& p = row_.picks[n];
      r.gateway = kGateway;
      r.quit = p.quit;
      if (p.err) r.err = p.err(*this);
      if (!p.sid.empty()) r.session = MakeSession(p.sid);
      return r;
    });
    ScopedStep<ViewSessionFn> view(ViewSession(), [this](const std::string&, const std::string& gw,
                                                         const flow_errors::ViewRequest& req, RunRecord&) {
      viewed_.push_back(gw + "|" + req.sid);
      return row_.view_writes;
    });
    ScopedStep<PickerEventFn> events(PickerEvent(), [this](std::string_view sid, std::string_view reason) {
      events_.push_back(std::string(sid) + "|" + std::string(reason));
    });
    RunArgs args;
    args.socket = "/nonexistent.sock";
    args.sid = row_.sid;
    args.view = row_.view_flag;
    args.gateway = kGateway;
    args.record.auth.user = kUser;
    args.record.cfg = row_.cached_pair ? PairedConfig() : std::make_shared<client_config::Config>();
    return session_flow::Run(std::move(args));
  }

  Row row_;
  testing::TempDir home_;
  testing::ScopedEnv home_env_{"HOME", home_.path()};
  testing::ScopedEnv state_env_{"VANTEL_STATE_DIR", home_.Join("state")};
  testing::ScopedEnv no_sid_{"VANTEL_SID", std::nullopt};
  std::optional<testing::ScopedEnv> self_;
  std::optional<pairing::ScopedGateSteps> gate_steps_;
  size_t gates_ = 0;
  std::vector<std::string> attached_;
  std::vector<std::string> notices_;
  std::vector<bool> entered_;
  std::vector<std::string> events_;
  std::vector<std::string> viewed_;
};

ErrMaker None() {
  return [](FlowTest&) { return base::Error(); };
}
ErrMaker Is(const base::Error& e) {
  return [e](FlowTest&) { return e; };
}

// An attach whose result switches to the session of sid.
ErrMaker SwitchTo(std::string sid) {
  return [sid](FlowTest&) { return flow_errors::SwitchToError(MakeSession(sid)); };
}

const std::string kFailed = "attach failed: boom — pick again to retry";
const std::string kAbandoned(kAuthAbandonedNotice);

TEST_P(FlowTest, AttachResultSteersTheFlow) {
  base::Error err = RunRow();
  EXPECT_EQ(err ? err.Text() : "", row_.want_err);
  EXPECT_EQ(attached_, row_.want_attached);
  EXPECT_EQ(notices_, row_.want_notices);
  EXPECT_EQ(entered_, row_.want_entered);
  EXPECT_EQ(events_, row_.want_events);
  EXPECT_EQ(viewed_, row_.want_viewed);
  EXPECT_EQ(static_cast<int>(gates_), row_.want_gates);
}

INSTANTIATE_TEST_SUITE_P(
    Results, FlowTest,
    ::testing::Values(
        Row{.name = "direct_no_error_ends",
            .sid = "s-direct",
            .attaches = {None()},
            .want_attached = {"s-direct"}},
        Row{.name = "picked_no_error_shows_picker_again",
            .attaches = {None()},
            .picks = {{.sid = "s-pick"}, {.quit = true}},
            .want_attached = {"s-pick"},
            .want_notices = {"", ""},
            .want_entered = {false, false}},
        Row{.name = "direct_quit_ends",
            .sid = "s-direct",
            .attaches = {Is(flow_errors::Quit())},
            .want_attached = {"s-direct"}},
        Row{.name = "picked_quit_ends",
            .attaches = {Is(flow_errors::Quit())},
            .picks = {{.sid = "s-pick"}},
            .want_attached = {"s-pick"},
            .want_notices = {""},
            .want_entered = {false}},
        Row{.name = "return_to_picker",
            .sid = "s-direct",
            .attaches = {Is(flow_errors::ReturnToPicker())},
            .picks = {{.quit = true}},
            .want_attached = {"s-direct"},
            .want_notices = {""},
            .want_entered = {true}},
        Row{.name = "auth_abandoned_direct",
            .sid = "s-direct",
            .attaches = {Is(client_auth::PendingApprovalError())},
            .gates = {true, false},  // the run's gate, then the re-authentication's
            .picks = {{.quit = true}},
            .want_attached = {"s-direct"},
            .want_notices = {kAbandoned},
            .want_entered = {true},
            .want_events = {"s-direct|auth_abandoned_direct"},
            .want_gates = 2},
        Row{.name = "reauthenticated_attach_runs_again",
            .attaches = {Is(client_auth::PendingApprovalError()), None()},
            .picks = {{.sid = "s-pick"}, {.quit = true}},
            .want_attached = {"s-pick", "s-pick"},
            .want_notices = {"", ""},
            .want_entered = {false, false},
            .want_gates = 2},
        Row{.name = "switch_to_attaches_the_target",
            .sid = "s-direct",
            .attaches = {SwitchTo("s-next"), Is(flow_errors::Quit())},
            .want_attached = {"s-direct", "s-next"}},
        Row{.name = "view_request_then_picker",
            .sid = "s-direct",
            .attaches = {Is(flow_errors::ViewRequestError({.sid = "s-view", .gw_fp = "", .banner = ""}))},
            .picks = {{.quit = true}},
            .want_attached = {"s-direct"},
            .want_notices = {""},
            .want_entered = {true},
            .want_viewed = {"gw1|s-view"}},
        Row{.name = "view_asking_to_write_attaches_directly",
            .sid = "s-direct",
            .attaches = {Is(flow_errors::ViewRequestError({.sid = "s-view", .gw_fp = "gw2", .banner = ""})),
                         Is(flow_errors::Quit())},
            .view_writes = true,
            .want_attached = {"s-direct", "s-view"},
            .want_viewed = {"gw2|s-view"}},
        Row{.name = "view_flag_views_the_named_session",
            .sid = "s-named",
            .picks = {{.quit = true}},
            .view_flag = true,
            .want_notices = {""},
            .want_entered = {false},
            .want_viewed = {"gw1|s-named"}},
        Row{.name = "view_flag_view_asking_to_write_attaches",
            .sid = "s-named",
            .attaches = {Is(flow_errors::Quit())},
            .view_writes = true,
            .view_flag = true,
            .want_attached = {"s-named"},
            .want_viewed = {"gw1|s-named"}},
        Row{.name = "self_view_refused_in_picker",
            .sid = "s-direct",
            .attaches = {Is(flow_errors::ViewRequestError({.sid = "s-self", .gw_fp = "", .banner = ""}))},
            .picks = {{.quit = true}},
            .self_sid = "s-self",
            .want_attached = {"s-direct"},
            .want_notices = {flow_errors::SelfAttachText("s-self")},
            .want_entered = {true},
            .want_events = {"s-direct|self_view"}},
        Row{.name = "user_refused_box_return_ends_run",
            .sid = "s-direct",
            .attaches = {Is(client_auth::TenantRefusedError())},
            .want_err = "the gateway refused the user alice",
            .want_attached = {"s-direct"},
            .want_events = {"s-direct|user_refused_direct"}},
        Row{.name = "box_return_from_picker_ends_run",
            .picks = {{.err = Is(flow_errors::BoxReturnError({.gw_fp = "gw2", .user = "bob"}))}},
            .want_err = "the gateway refused the user bob",
            .want_notices = {""},
            .want_entered = {false}},
        Row{.name = "self_attach_direct_refused_at_once",
            .sid = "s-self",
            .self_sid = "s-self",
            .want_err = flow_errors::SelfAttachText("s-self")},
        Row{.name = "self_attach_picked_stays_in_picker",
            .picks = {{.sid = "s-self-long-sid"}, {.quit = true}},
            .self_sid = "s-self-long-sid",
            .want_notices = {"", flow_errors::SelfAttachText("s-self-long-sid")},
            .want_entered = {false, true},
            .want_events = {"s-self-long-sid|self_attach"}},
        Row{.name = "other_failure_direct_stays",
            .sid = "s-direct",
            .attaches = {Is(base::Error::New("boom"))},
            .picks = {{.quit = true}},
            .want_attached = {"s-direct"},
            .want_notices = {kFailed},
            .want_entered = {true},
            .want_events = {"s-direct|attach_failed_direct"}},
        Row{.name = "other_failure_picked_stays",
            .attaches = {Is(base::Error::New("boom"))},
            .picks = {{.sid = "s-pick"}, {.quit = true}},
            .want_attached = {"s-pick"},
            .want_notices = {"", kFailed},
            .want_entered = {false, true},
            .want_events = {"s-pick|attach_failed"}},
        Row{.name = "takeover_declined_ends",
            .sid = "s-direct",
            .takeover = 1},
        Row{.name = "direct_missing_goes_to_picker",
            .sid = "s-missing1",
            .takeover = 2,
            .picks = {{.quit = true}},
            .want_notices = {"no session s-missin for alice — another user's? " + Client() + " -s s-missing1 --user <user>"},
            .want_entered = {true},
            .want_events = {"|direct_missing"}},
        Row{.name = "pending_without_cached_pair_ends_with_it",
            .sid = "s-direct",
            .attaches = {Is(client_auth::PendingApprovalError()), Is(client_auth::PendingApprovalError())},
            .want_err = "client_auth: key pending approval",
            .want_attached = {"s-direct", "s-direct"},
            .want_gates = 2},
        Row{.name = "pending_after_cached_pair_gates_again",
            .sid = "s-direct",
            .attaches = {Is(client_auth::PendingApprovalError()), Is(client_auth::PendingApprovalError()), None()},
            .cached_pair = true,
            .want_attached = {"s-direct", "s-direct", "s-direct"},
            .want_events = {"|pair_revoked"},
            .want_gates = 3}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A record whose daemon session id is empty is never attached: the picker
// shows why and the daemon is not asked.
TEST(FlowEdges, EmptyPtySidIsANoticeAndNothingIsSent) {
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path());
  testing::ScopedEnv state_env("VANTEL_STATE_DIR", home.Join("state"));
  auto ls = local_session::Create(local_session::sessionStoreKey(kGateway), kGateway, kUser, "", 1, "", "/x.sock");
  ASSERT_TRUE(ls.ok()) << ls.error().Text();
  int attached = 0;
  std::vector<std::string> notices;
  std::vector<std::string> events;
  ScopedStep<AttachSessionFn> attach(AttachSession(), [&](AttachSessionArgs) {
    ++attached;
    return base::Error();
  });
  ScopedStep<PickLocalFn> pick(PickLocal(), [&](const PickArgs& a, RunRecord&) {
    notices.push_back(a.notice);
    PickResult r;
    if (notices.size() == 1) {
      r.session = *ls;
      r.gateway = kGateway;
    } else {
      r.quit = true;
    }
    return r;
  });
  ScopedStep<PickerEventFn> ev(PickerEvent(), [&](std::string_view, std::string_view reason) {
    events.push_back(std::string(reason));
  });
  RunArgs args;
  args.gateway = kGateway;
  args.record.auth.user = kUser;
  args.record.cfg = PairedConfig();
  EXPECT_FALSE(session_flow::Run(std::move(args)));
  EXPECT_EQ(attached, 0);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], "attach failed: internal error: local session " + (*ls)->meta().LocalID +
                            " has an empty pty sid — not sent to " + std::string(build_channel::Names().Daemon) +
                            " — pick again to retry");
  EXPECT_EQ(events, std::vector<std::string>{"attach_failed"});
}

// A picker that fails outside pairing ends the flow with its error.
TEST(FlowEdges, LeastPickerEndsTheRun) {
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path());
  const std::string failed = "the session picker could not start — pass -s <sid>";
  ScopedStep<PickLocalFn> pick(PickLocal(), [&](const PickArgs&, RunRecord&) {
    PickResult r;
    r.err = base::Error::Wrap(failed, {route::kErrInternal});
    return r;
  });
  RunArgs args;
  args.gateway = kGateway;
  args.record.auth.user = kUser;
  args.record.cfg = PairedConfig();
  base::Error err = session_flow::Run(std::move(args));
  EXPECT_EQ(err.Text(), failed);
  // Shown as it stands: the chain classifier adds no remedy to an internal error.
  EXPECT_TRUE(base::Is(err, route::kErrInternal));
}

// Only a daemon's refusal of the user becomes a return to the box picker,
// with the picker event of where it happened.
TEST(FlowEdges, UserRefusedReturnTurnsOnlyARefusedUser) {
  std::vector<std::string> events;
  ScopedStep<PickerEventFn> ev(PickerEvent(), [&](std::string_view sid, std::string_view cause) {
    events.push_back(std::string(sid) + "|" + std::string(cause));
  });
  const base::Error refused = userRefusedReturn(client_auth::TenantRefusedError(), "", "_create", "gw1", "eve");
  const flow_errors::BoxReturn* ret = base::As<flow_errors::BoxReturn>(refused);
  ASSERT_NE(ret, nullptr) << refused.Text();
  EXPECT_EQ(ret->gw_fp, "gw1");
  EXPECT_EQ(ret->user, "eve");
  EXPECT_EQ(refused.Text(), "the gateway refused the user eve");
  EXPECT_EQ(events, std::vector<std::string>{"|user_refused_create"});
  for (const base::Error& other : {client_auth::PendingApprovalError(), base::MakeError("other"), base::Error()}) {
    const base::Error got = userRefusedReturn(other, "s1", "", "gw1", "eve");
    EXPECT_EQ(got.Text(), other.Text());
    EXPECT_EQ(base::As<flow_errors::BoxReturn>(got), nullptr);
  }
  EXPECT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace session_flow_test
}  // namespace vantel::session_flow
