/*
 * Checks the relay route itself, the closing of the selected route, the recognition of deadline
 * errors, and how openPreferredStreamV and dialStream fail when relays are involved. The selected
 * route is state shared by the whole process, so tests that set it clear it again with
 * SelectRoute(nullptr); the selector is set through a scoped object instead. The RelayRoads tests
 * run both opening functions on the same setup, because each must report the same cause in its own
 * result type.
 */
#include "cli/internal/routes/route/quillane_route.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "base/context.h"
#include "base/fd.h"
#include "base/format.h"
#include "base/testing.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::route {
namespace quillane_route_test {
namespace {

TEST(QuillaneRoute, KindAndName) {
  auto r = NewQuillaneFace("/run/q.sock", "gw1", "r1", "wss://a@a1", "ws", "v1.2.3");
  EXPECT_TRUE(r->HasRelay());
  EXPECT_EQ(r->Name(), "gw1");
  EXPECT_EQ(r->kind(), Kind::kRelay);
  EXPECT_EQ(viaFor(r.get()), "");
  // The factory returns the base type, and pick and transportMode exist only on QuillaneRoute,
  // hence the cast.
  auto* q = dynamic_cast<QuillaneRoute*>(r.get());
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->pick(), "wss://a@a1");
  EXPECT_EQ(q->transportMode(), "ws");
  // The temporary shared_ptr lives until the end of the full expression, so the raw pointer from
  // get() is still valid when pick() is read.
  EXPECT_EQ(dynamic_cast<QuillaneRoute*>(NewQuillane("/run/q.sock", "gw1", "r1", "", "v")
                                             .get())
                ->pick(),
            "");

  SelectRoute(r);
  EXPECT_TRUE(routeHasRelay());
  EXPECT_EQ(relayFreeRoute(), nullptr);
  EXPECT_EQ(clientVia(), "");
  SelectRoute(nullptr);
  EXPECT_TRUE(routeHasRelay()) << "no route selected counts as relays";
}

TEST(QuillaneRoute, NeedsGatewayAndRelay) {
  testing::TempDir dir;
  // The relay client refuses before dialling: no socket exists there.
  auto r = NewQuillane(dir.Join("none.sock"), "gw1", "", "", "v")->Open();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), quillane_transport::ErrNeedsGatewayRelay)) << r.error().Text();
  EXPECT_EQ(r.error().Text(), "quillane_transport: open_stream needs gateway+relay: gateway \"gw1\" relay \"\"");
}

// A route that keeps live streams of its own, like an ssh route's tunnels.
class KeepsLive final : public Route {
 public:
  explicit KeepsLive(std::atomic<int>& closes) : closes_(closes) {}
  bool HasRelay() const override { return false; }
  std::string Name() const override { return "host"; }
  base::Result<std::shared_ptr<base::Conn>> Open() const override { return base::MakeError("not opened here"); }
  Kind kind() const override { return Kind::kSSH; }
  // CloseLive is const, yet it can count because closes_ refers to an integer outside the object.
  // That integer must outlive the route.
  void CloseLive() const override { ++closes_; }

 private:
  std::atomic<int>& closes_;
};

TEST(CloseSelectedRoute, ClosesOnlyWhatTheRouteKeeps) {
  std::atomic<int> closes{0};
  SelectRoute(nullptr);
  closeSelectedRoute();  // nothing selected: nothing to do
  SelectRoute(NewLocal("/nowhere.sock"));
  closeSelectedRoute();  // a local route keeps nothing
  SelectRoute(std::make_shared<KeepsLive>(closes));
  closeSelectedRoute();
  SelectRoute(nullptr);
  // The single count comes from the closeSelectedRoute call made while KeepsLive was selected;
  // replacing the selection with null does not call CloseLive by itself.
  EXPECT_EQ(closes.load(), 1);
}

TEST(IsDeadlineTimeout, Table) {
  // Errors are recognised by identity: kTimeout and kDeadlineExceeded count both bare and wrapped
  // with %w, and so does ETIMEDOUT from a system call. ECONNREFUSED, a cancellation and the empty
  // error do not count.
  struct Case {
    base::Error err;
    bool want;
  } cases[] = {
      {base::kTimeout, true},
      {base::Errorf("client_auth: read challenge: %w", base::kTimeout), true},
      {base::kDeadlineExceeded, true},
      {base::Errorf("login: %w", base::kDeadlineExceeded), true},
      {base::SyscallError("connect", ETIMEDOUT), true},
      {base::SyscallError("connect", ECONNREFUSED), false},
      {base::MakeError("i/o timeout"), false},  // the words alone are not the value
      {base::kCanceled, false},
      {base::Error{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isDeadlineTimeout(c.err), c.want) << c.err.Text();
}

TEST(RelayRoads, NoSelectorMeansNoRoutes) {
  // A selected relay route is never opened directly: without a selector
  // both roads fail before opening anything.
  SelectRoute(NewQuillane("/nowhere.sock", "gw1", "", "", "v"));
  auto plain = openPreferredStreamV("/nowhere.sock", AuthState{});
  ASSERT_FALSE(plain.ok());
  EXPECT_TRUE(plain.error().SameAs(kErrNoRoutes));
  PhasedOpen timed = dialStream("/nowhere.sock", relay_select::CarrierAsk{}, std::chrono::seconds(5), AuthState{});
  // The selection is cleared before the checks on timed, which already holds everything they read.
  SelectRoute(nullptr);
  EXPECT_TRUE(timed.error.SameAs(kErrNoRoutes));
  EXPECT_FALSE(timed.opened);
  EXPECT_FALSE(timed.loginTried);
  EXPECT_EQ(timed.stream, nullptr);
}

TEST(RelayRoads, NoRelayListed) {
  // No route is selected here, which counts as having relays, so both calls consult this selector
  // and find its list empty.
  relay_select::ScopedSelector slot(std::make_shared<relay_select::Selector>("gw1", std::vector<relay_select::Relay>{}));
  auto plain = openPreferredStreamV("/nowhere.sock", AuthState{});
  ASSERT_FALSE(plain.ok());
  EXPECT_TRUE(plain.error().SameAs(relay_select::kErrNoRelayListed));
  PhasedOpen timed = dialStream("/nowhere.sock", relay_select::CarrierAsk{}, std::chrono::seconds(5), AuthState{});
  EXPECT_TRUE(timed.error.SameAs(relay_select::kErrNoRelayListed));
  EXPECT_FALSE(timed.opened);
  EXPECT_TRUE(relay_select::Current()->exhausted());
}

TEST(RelayRoads, UnreachableRelayDaemonSparesTheRelay) {
  // Nothing listens at the transport socket: both roads fail with the dial
  // error as a walk abort, and the selector books nothing.
  testing::TempDir dir;
  const std::string socket = dir.Join("transport.sock");
  auto sel = std::make_shared<relay_select::Selector>("gw1", std::vector<relay_select::Relay>{{.id = "r1"}});
  relay_select::ScopedSelector slot(sel);

  auto plain = openPreferredStreamV(socket, AuthState{});
  ASSERT_FALSE(plain.ok());
  // The error carries two identities: the dial failure as the cause, and the walk abort as its
  // effect. It must not read as kErrNoRelayLive, because a relay daemon that cannot be reached
  // says nothing about whether r1 works.
  EXPECT_TRUE(base::Is(plain.error(), quillane_transport::ErrDial)) << plain.error().Text();
  EXPECT_TRUE(base::Is(plain.error(), relay_select::kErrRelayWalkAborted));
  EXPECT_FALSE(base::Is(plain.error(), relay_select::kErrNoRelayLive));

  PhasedOpen timed = dialStream(socket, relay_select::CarrierAsk{.fresh = true}, std::chrono::seconds(5), AuthState{});
  EXPECT_TRUE(base::Is(timed.error, quillane_transport::ErrDial)) << timed.error.Text();
  EXPECT_TRUE(base::Is(timed.error, relay_select::kErrRelayWalkAborted));
  // opened is true although no stream came back: it records that an open was attempted. With no
  // selector or an empty list it stays false, since the call fails before that step.
  EXPECT_TRUE(timed.opened);
  EXPECT_FALSE(timed.loginTried);
  EXPECT_FALSE(sel->exhausted());
  // r1 is still remembered as the last target tried, even though the failure does not use it up.
  EXPECT_EQ(sel->lastTried(), (relay_select::DialTarget{"r1", ""}));
}

}  // namespace
}  // namespace quillane_route_test
}  // namespace vantel::route
