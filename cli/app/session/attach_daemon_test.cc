// The daemon's facts as an attach keeps them: upload paths, host-stats
// frames and the daemon's clock, and the reconnect status line.
#include "cli/app/session/attach_daemon.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "cli/internal/routes/relay_select/selector.h"

namespace vantel::app::session {
namespace attach_daemon_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(AttachDaemon, UploadPath) {
  struct {
    std::string root, name, want;
  } cases[] = {
      {"/srv/up", "a.txt", "/srv/up/a.txt"},
      {"/srv/up/", "a.txt", "/srv/up/a.txt"},
      {"/srv/up///", "a.txt", "/srv/up/a.txt"},
      {"/", "a.txt", "/a.txt"},
      {"", "a.txt", "~/.vantel/a.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(UploadPath(c.root, c.name), c.want) << c.root;
}

TEST(AttachDaemon, HelloIsReplacedAtEveryOpen) {
  DaemonFacts f;
  EXPECT_EQ(f.Hello(), nullptr);
  EXPECT_EQ(f.Version(), "");
  EXPECT_EQ(f.UploadPath("x"), "~/.vantel/x");
  f.NoteHello({.version = "0.4.0", .upload_root = "/up/"});
  EXPECT_EQ(f.Version(), "0.4.0");
  EXPECT_EQ(f.UploadPath("x"), "/up/x");
  f.NoteHello({.version = "0.5.0", .carrier_session = "c1", .vudo_first = true});
  EXPECT_EQ(f.Version(), "0.5.0");
  EXPECT_EQ(f.UploadPath("x"), "~/.vantel/x");
  EXPECT_EQ(f.Hello()->carrier_session, "c1");
  EXPECT_TRUE(f.Hello()->vudo_first);
}

const base::Time kStatsArrival = base::Time::Date(2026, 12, 15, 10, 0, 0);
constexpr std::int64_t kStatsDaemonNano = 1'800'000'000'000'000'000;  // 2027-01-15T08:00:00Z

TEST(AttachDaemon, HostStatsFrames) {
  DaemonFacts f;
  const std::string with_clock = R"({"cpu_percent":12.5,"mem_used":1,"server_unix_nano":)" +
                                 std::to_string(kStatsDaemonNano) +
                                 R"(,"server_zone":"CET","server_offset":3600})";
  EXPECT_TRUE(f.ApplyHostStatsFrame(with_clock, kStatsArrival).ok());
  ASSERT_NE(f.HostStats(), nullptr);
  EXPECT_EQ(f.HostStats()->cpu_percent, 12.5);
  ASSERT_NE(f.Clock(), nullptr);
  EXPECT_EQ(f.Clock()->zone, "CET");
  EXPECT_EQ(f.Clock()->offset, 3600);
  EXPECT_TRUE(f.Clock()->at.Equal(kStatsArrival));

  // A frame without a daemon time renews the stats, not the clock.
  EXPECT_TRUE(f.ApplyHostStatsFrame(R"({"cpu_percent":50,"server_unix_nano":0})", kStatsArrival.Add(seconds(5))).ok());
  EXPECT_EQ(f.HostStats()->cpu_percent, 50);
  EXPECT_TRUE(f.Clock()->at.Equal(kStatsArrival));
  EXPECT_EQ(f.Clock()->unix_nano, kStatsDaemonNano);

  // A malformed frame is ignored: the previous stats stay.
  EXPECT_FALSE(f.ApplyHostStatsFrame(R"({"cpu_percent":)", kStatsArrival).ok());
  EXPECT_FALSE(f.ApplyHostStatsFrame(R"({"mem_used":1.5})", kStatsArrival).ok());
  EXPECT_EQ(f.HostStats()->cpu_percent, 50);
}

TEST(AttachDaemon, ClockProjection) {
  const ServerClock clock{kStatsDaemonNano, "CET", 3600, kStatsArrival};
  const base::Time daemon_at_arrival = base::Time::FromUnixNano(kStatsDaemonNano);
  struct Case {
    std::string name;
    base::Time local;
    base::Time want;
  } cases[] = {
      {"at arrival", kStatsArrival, daemon_at_arrival},
      {"later", kStatsArrival.Add(milliseconds(90'500)), daemon_at_arrival.Add(milliseconds(90'500))},
      {"local clock went back", kStatsArrival.Add(-seconds(30)), daemon_at_arrival},
  };
  for (const Case& c : cases) {
    const ZonedTime got = Project(clock, c.local);
    EXPECT_TRUE(got.time.Equal(c.want)) << c.name << ": " << got.time.String();
    EXPECT_EQ(got.time.Offset(), 3600) << c.name;
    EXPECT_EQ(got.zone, "CET") << c.name;
  }
  EXPECT_EQ(Project(clock, kStatsArrival).time.Hour(), 9) << "shown in the daemon's zone";
}

TEST(AttachDaemon, DisplayClockWithoutDaemonTimeIsLocal) {
  DaemonFacts f;
  EXPECT_FALSE(f.ProjectAt(kStatsArrival).has_value());
  EXPECT_EQ(f.DisplayClockAt(kStatsArrival), (ZonedTime{kStatsArrival, ""}));
  f.NoteServerClock(0, "UTC", 0, kStatsArrival);
  EXPECT_FALSE(f.ProjectAt(kStatsArrival).has_value()) << "a zero daemon time keeps no clock";
  f.NoteServerClock(kStatsDaemonNano, "CET", 3600, kStatsArrival);
  EXPECT_TRUE(f.DisplayClockAt(kStatsArrival.Add(seconds(2))).time.Equal(base::Time::FromUnixNano(kStatsDaemonNano).Add(seconds(2))));
}

TEST(AttachDaemon, FactsReadWhileStored) {
  DaemonFacts f;
  std::thread reader([&] {
    for (int i = 0; i < 5000; ++i) {
      const std::string v = f.Version();
      EXPECT_TRUE(v.empty() || v == "a" || v == "b");
      (void)f.DisplayClockAt(kStatsArrival);
    }
  });
  for (int i = 0; i < 5000; ++i) {
    f.NoteHello({.version = i % 2 ? "a" : "b"});
    f.NoteServerClock(kStatsDaemonNano + i, "Z", 0, kStatsArrival);
  }
  reader.join();
}

TEST(AttachDaemon, FormatRetryDelay) {
  EXPECT_EQ(FormatRetryDelay(seconds(60)), "60s");
  EXPECT_EQ(FormatRetryDelay(milliseconds(1999)), "1s");
  EXPECT_EQ(FormatRetryDelay({}), "0s");
}

TEST(AttachDaemon, ReconnectStatusTag) {
  struct Case {
    ReconnectStatus status;
    std::string note, want;
  } cases[] = {
      {{}, "", "reconnecting…"},
      {{.attempt = 1, .delay = seconds(1)}, "", "reconnecting… (1 · retry 1s)"},
      {{.attempt = 3, .delay = seconds(5), .auth_refusal = kAuthRefusalTenant}, "",
       "switching carrier… (3 · retry 5s) — user refused"},
      // The local link and ssh have no carrier to switch.
      {{.attempt = 3, .delay = seconds(5), .carriers = false}, "", "reconnecting… (3 · retry 5s)"},
      {{.attempt = 2, .delay = milliseconds(10'400), .carrier_waiting = true}, "",
       "finding a working carrier… (2 · retry 10s)"},
      {{.auth_refusal = kAuthRefusalPending}, "", "reconnecting… — waiting for approval"},
      {{.attempt = 1, .auth_refusal = kAuthRefusalStep}, "", "reconnecting… (1 · retry 0s) — not paired"},
      {{.auth_refusal = 9}, "", "reconnecting… — not paired"},
      {{.attempt = 1, .delay = seconds(2), .auth_refusal = kAuthRefusalPending}, "no relay answers",
       "reconnecting… (1 · retry 2s) — waiting for approval — no relay answers"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReconnectStatusTag(c.status, c.note), c.want) << c.want;
}

TEST(AttachDaemon, ReconnectStatusTagReadsTheRelaySelector) {
  {
    relay_select::ScopedSelector none(nullptr);
    EXPECT_EQ(ReconnectStatusTag(ReconnectStatus{}), "reconnecting…");
  }
  auto selector = std::make_shared<relay_select::Selector>("gw", std::vector<relay_select::Relay>{{.id = "r1"}});
  relay_select::ScopedSelector scoped(selector);
  EXPECT_EQ(ReconnectStatusTag(ReconnectStatus{}), "reconnecting…");
  selector->setExhausted(true);
  ASSERT_FALSE(selector->exhaustedNote().empty());
  EXPECT_EQ(ReconnectStatusTag(ReconnectStatus{}), "reconnecting… — " + selector->exhaustedNote());
}

}  // namespace
}  // namespace attach_daemon_test
}  // namespace vantel::app::session
