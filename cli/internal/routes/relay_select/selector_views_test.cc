// The selector's probes and views: reports handed in through the probe seam
// and folded by the real prober, an injected clock, injected networks, and
// the writes recorded instead of made.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/wait_testutil.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"
#include "cli/internal/routes/relay_select/prober.h"
#include "cli/internal/routes/relay_select/selector.h"

namespace vantel::relay_select {
namespace selector_views_test {
namespace {

// gw: r1 (system), r2 (edge, a LAN address on 10.2/16 and its LAN face),
// r3 (edge, a LAN face that cannot be dialled); gw2: r4.
constexpr const char* kViewsExport = R"({"schema":2,
  "gateways":[{"id":"gw","name":"gw-one","relays":{"system":"r1","edges":["r2","r3"]}},
              {"id":"gw2","relays":{"system":"r4"}}],
  "relays":[{"id":"r1","kind":"system","origin":"wss://r1.test"},
            {"id":"r2","kind":"edge","origin":"wss://r2.test","lan":["wss://10.2.0.9:7443"],
             "faces":[{"address":"wss://10.2.0.9:7443","face":"lan","pick":"wss://10.2.0.9:7443@r2s","dialable":true}]},
            {"id":"r3","kind":"edge","origin":"wss://r3.test",
             "faces":[{"address":"wss://10.3.0.1","face":"lan","pick":"wss://10.3.0.1@r3s","dialable":false}]},
            {"id":"r4","kind":"system","origin":"wss://r4.test"}]})";

class Views : public ::testing::Test {
 protected:
  std::shared_ptr<Selector> Build(relay_pref::State state = {}, std::string chosen = "") {
    auto m = quillane_matrix::Parse(kViewsExport);
    EXPECT_TRUE(m.ok());
    return std::make_shared<Selector>(Selector::Init{
        .dir = "/nonexistent-views",
        .socket = "/sock",
        .gateway = "gw",
        .display_name = "gw-one",
        .matrix = *m,
        .state = std::move(state),
        .chosen = std::move(chosen),
        .set = quillane_matrix::MatrixRelaySet(**m, "gw"),
        .prober = std::make_shared<QuillaneProber>("/opt/quillane-cli", "/sock"),
        .seams = {.clock = &clock_,
                  .networksFn = [] { return relay_pref::Networks{{.ip = *relay_pref::ParseIP("10.2.0.1"), .prefix = 16}}; },
                  .writeFile = [this](const std::string&, std::string_view bytes) {
                    std::lock_guard lk(mu_);
                    written_.emplace_back(bytes);
                    return base::Error();
                  }},
    });
  }
  // The next probe's answer: a report, or a failure.
  void Answer(std::string report, base::Error err = {}) {
    std::lock_guard lk(mu_);
    report_ = std::move(report);
    err_ = std::move(err);
  }
  int Probes() {
    std::lock_guard lk(mu_);
    return probes_;
  }
  std::size_t Writes() {
    std::lock_guard lk(mu_);
    return written_.size();
  }

  base::FakeClock clock_{base::Time::Date(2026, 12, 15, 22, 0, 0)};
  std::mutex mu_;
  std::string report_ = R"({"relays":[]})";
  base::Error err_;
  int probes_ = 0;
  std::vector<std::string> written_;
  ScopedProbeExec exec_{[this](const std::string&, const std::string&) -> base::Result<std::string> {
    std::lock_guard lk(mu_);
    ++probes_;
    if (err_) return err_;
    return report_;
  }};
};

TEST_F(Views, AProbeFoldsReachabilityCooldownsAndLatencies) {
  auto sel = Build();
  EXPECT_EQ(sel->cliSnapshot().head, "r2");  // the LAN relay first
  EXPECT_EQ(sel->footerLine(clock_.Now()).status, "not probed yet");
  Answer(R"({"relays":[
      {"id":"r1","state":"ok","latency":"40ms","total_latency":"1234567us"},
      {"id":"gw/r2","state":"error","err":"refused"},
      {"id":"r3","state":"error"},
      {"id":"gw2/r4","state":"ok","latency":"9ms"}]})");
  EXPECT_EQ(sel->probeNow(), "probed 3 relay(s)");
  EXPECT_EQ(Writes(), 1u);

  clock_.Advance(base::kSecond);
  relay_pref::ListView v = sel->uiSnapshot();
  // The head of the order keeps its place: unreachable, yet not cooling.
  EXPECT_EQ(v.prefs.relays[1].observed, "unreachable");
  EXPECT_TRUE(v.prefs.relays[1].cooldown_until.IsZero());
  EXPECT_EQ(sel->cliSnapshot().head, "r2");
  EXPECT_EQ(v.ttl, (std::map<std::string, std::string>{{"r1", "4s"}, {"r2", "cooldown 0s"}, {"r3", "cooldown 59m59s"}}));
  EXPECT_EQ(v.latency, (std::map<std::string, base::Duration>{{"r1", 1234567 * base::kMicrosecond}}));
  EXPECT_EQ(relay_pref::LatencyText(v.latency["r1"]), "1.235s");

  clock_.Advance(10 * base::kSecond);
  EXPECT_EQ(sel->uiSnapshot().ttl["r1"], "0s");  // never below zero
  CLISnapshot snap = sel->cliSnapshot();
  EXPECT_EQ(snap.rows[2].cooldown_left, base::kHour - 11 * base::kSecond);
  EXPECT_FALSE(snap.rows[2].eligible);

  // The footer names the head: no figures beside a relay the probe failed.
  FooterLine f = sel->footerLine(sel->now());
  EXPECT_EQ(f.host, "wss://r2.test");
  EXPECT_EQ(f.gateway_label, "gw-one");
  EXPECT_EQ(f.latency, "—");
  EXPECT_EQ(f.status, "cooldown 0s");
}

TEST_F(Views, AFailedProbeKeepsTheEvidenceAndEveryFooterSaysSo) {
  auto sel = Build();
  Answer(R"({"relays":[{"id":"r2","state":"ok","latency":"3ms"},{"id":"r3","state":"error"}]})");
  ASSERT_EQ(sel->probeNow(), "probed 2 relay(s)");
  const relay_pref::ListView before = sel->uiSnapshot();
  const std::size_t writes = Writes();

  Answer("", base::Error::New("exit status 1: probe: no relay answered"));
  EXPECT_EQ(sel->probeNow(),
            "probe failed — quillane-cli relays probe: exit status 1: probe: no relay answered (last evidence kept)");
  const relay_pref::ListView after = sel->uiSnapshot();
  EXPECT_EQ(after.prefs, before.prefs);
  EXPECT_EQ(after.latency, before.latency);
  EXPECT_EQ(Writes(), writes);
  EXPECT_EQ(sel->footerLine(sel->now()).status,
            "probe failed — quillane-cli relays probe: exit status 1: probe: no relay answered");

  Answer(R"({"relays":[{"id":"r2","state":"ok","latency":"3ms"}]})");
  ASSERT_EQ(sel->probeNow(), "probed 1 relay(s)");
  FooterLine f = sel->footerLine(sel->now());
  EXPECT_EQ(f.latency, "3ms");
  EXPECT_EQ(f.status, "5s");
}

TEST_F(Views, TheFooterOfAnUntestedRelaySaysWhy) {
  auto sel = Build();
  Answer(R"({"relays":[{"id":"gw2/r4","state":"ok"}]})");
  EXPECT_EQ(sel->probeNow(), "probed 0 relay(s)");
  EXPECT_EQ(sel->footerLine(sel->now()).status, "the probe answered for other gateways only");
  EXPECT_EQ(Writes(), 0u);  // nothing about this gateway changed
  Answer(R"({"relays":[{"id":"r1","state":"ok"}]})");
  (void)sel->probeNow();
  EXPECT_EQ(sel->footerLine(sel->now()).status, "the probe returned nothing for this relay");

  // Reachable through a dial, never probed: the full interval, no latency.
  sel->markReachable("r2");
  FooterLine f = sel->footerLine(sel->now());
  EXPECT_EQ(f.latency, "—");
  EXPECT_EQ(f.status, "5s");
  // Every relay cooling: the one whose cool-down ends first.
  auto cooling = Build({.relays = {{.id = "r1", .cooldown_until = clock_.Now().Add(base::kHour)},
                                   {.id = "r2", .cooldown_until = clock_.Now().Add(base::kMinute)},
                                   {.id = "r3", .skip = true}}});
  EXPECT_EQ(cooling->footerLine(cooling->now()).host, "wss://r2.test");
  EXPECT_EQ(cooling->footerLine(cooling->now()).status, "cooldown 1m0s");
}

TEST_F(Views, ProbesInTheBackgroundOnTheSelectorsClock) {
  auto sel = Build();
  std::mutex after_mu;
  int afters = 0;
  ProbeRun run = sel->probeChosenAsync(3, 5 * base::kSecond, [&] {
    std::lock_guard lk(after_mu);
    ++afters;
  });
  ASSERT_TRUE(vantel::testing::Eventually([&] { return Probes() == 1; }));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  EXPECT_EQ(Probes(), 1);
  clock_.Advance(5 * base::kSecond);
  ASSERT_TRUE(vantel::testing::Eventually([&] { return Probes() == 2; }));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(5 * base::kSecond);
  ASSERT_TRUE(run.done.RecvFor(std::chrono::seconds(60)) == std::nullopt);  // closed
  EXPECT_TRUE(run.done.Closed());
  EXPECT_EQ(Probes(), 3);
  std::lock_guard lk(after_mu);
  EXPECT_EQ(afters, 3);
}

TEST_F(Views, AStopInTheWaitEndsTheRunAndASecondStopIsHarmless) {
  auto sel = Build();
  ProbeRun run = sel->probeChosenAsync(3, 5 * base::kSecond, nullptr);
  ASSERT_TRUE(vantel::testing::Eventually([&] { return Probes() == 1; }));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  run.stop();
  run.stop();
  ASSERT_TRUE(vantel::testing::Eventually([&] { return run.done.Closed(); }));
  clock_.Advance(20 * base::kSecond);
  EXPECT_EQ(Probes(), 1);
}

TEST_F(Views, CursorRowsAndTargets) {
  auto sel = Build();
  // Rows: r1, r2, r2's face, r3, r3's face.
  EXPECT_EQ(sel->rowCount(), 5);
  EXPECT_EQ(sel->clampCursorTo(7), 4);
  EXPECT_EQ(sel->clampCursorTo(-1), 0);
  EXPECT_EQ(sel->rowOfRelay("r3"), 3);
  EXPECT_EQ(sel->rowOfRelay("nope"), 0);
  EXPECT_EQ(sel->activeRow(), 1);
  auto empty = std::make_shared<Selector>("gw", std::vector<Relay>{});
  EXPECT_EQ(empty->clampCursorTo(7), 0);
  auto three = std::make_shared<Selector>("gw", std::vector<Relay>{{"a", "", ""}, {"b", "", ""}, {"c", "", ""}});
  EXPECT_EQ(three->clampCursorTo(7), 2);

  // A transport pin on r3 and the chosen r1: the dial goes to the pin, the
  // table ranks the chosen relay first.
  auto pinned = Build({.relays = {{.id = "r1", .pick = ""}}}, "r1");
  pinned->setTransportPin({.relay = "r3", .pick = "wss://10.3.0.1@r3s"});
  EXPECT_EQ(pinned->activeTarget(), (DialTarget{"r3", "wss://10.3.0.1@r3s"}));
  EXPECT_EQ(pinned->cliSnapshot().head, "r1");
  EXPECT_EQ(pinned->activeRelayTarget(), "r3");
  Preferred p = pinned->preferred();
  EXPECT_EQ(p.relay, "r3");
  EXPECT_TRUE(p.pinned);
  EXPECT_FALSE(p.lan);
  pinned->setTransportPin({});
  EXPECT_EQ(pinned->activeTarget(), (DialTarget{"r1", ""}));
  EXPECT_TRUE(pinned->preferred().pinned);
}

TEST_F(Views, TheRelaysTableAndTheRouteFacts) {
  auto sel = Build({.relays = {{.id = "r3", .skip = true}, {.id = "r2", .pick = "wss://10.2.0.9:7443@r2s"}}}, "r2");
  CLISnapshot snap = sel->cliSnapshot();
  ASSERT_EQ(snap.rows.size(), 3u);  // r3, r2 as saved, then r1 appended
  EXPECT_EQ(snap.head, "r2");
  EXPECT_EQ(snap.chosen, "r2");
  EXPECT_EQ(snap.gateway, "gw");
  EXPECT_EQ(snap.display_name, "gw-one");
  EXPECT_EQ(snap.gateway_count, 2);
  EXPECT_EQ(snap.rows[0].id, "r3");
  EXPECT_TRUE(snap.rows[0].skip);
  EXPECT_EQ(snap.rows[0].rank, 0);
  EXPECT_EQ(snap.rows[0].face_rows.size(), 1u);
  EXPECT_EQ(snap.rows[1].rank, 1);
  EXPECT_EQ(snap.rows[1].kind, relay_pref::kLAN);
  EXPECT_EQ(snap.rows[1].url, "wss://r2.test");
  EXPECT_EQ(snap.rows[1].pick, "wss://10.2.0.9:7443@r2s");
  EXPECT_EQ(snap.rows[2].id, "r1");
  EXPECT_EQ(snap.rows[2].rank, 2);
  EXPECT_EQ(snap.rows[2].observed, "untested");

  LockPanelInfo lock = sel->lockPanelInfo();
  EXPECT_EQ(lock.gateway, "gw");
  EXPECT_EQ(lock.gateway_name, "gw-one");
  EXPECT_EQ(lock.relay, "r2");
  EXPECT_EQ(lock.address, "wss://10.2.0.9:7443");  // the face dialled
  EXPECT_TRUE(lock.pinned && lock.lan && lock.found);

  sel->setLastTried("r1", "");
  EXPECT_EQ(sel->routeTagConnected(true).address, "wss://r1.test");
  EXPECT_EQ(sel->routeTagConnected(false).address, "wss://10.2.0.9:7443");
  EXPECT_EQ(sel->routeTagConnected(false).gateway_name, "gw-one");
  EXPECT_FALSE(std::make_shared<Selector>("", std::vector<Relay>{})->routeTagConnected(false).found);
}

}  // namespace
}  // namespace selector_views_test
}  // namespace vantel::relay_select
