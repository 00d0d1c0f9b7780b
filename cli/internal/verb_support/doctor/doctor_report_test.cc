#include "cli/internal/verb_support/doctor/doctor_report.h"

#include <gtest/gtest.h>

#include "base/io.h"
#include "cli/internal/routes/relay_select/selector.h"

namespace vantel::doctor {
namespace doctor_report_test {
namespace {

using base::StringWriter;

std::string Health(const std::vector<HealthRow>& rows) {
  StringWriter w;
  RenderHealth(w, rows);
  return w.data();
}

TEST(RenderHealth, RowLayout) {
  struct Case {
    HealthRow row;
    std::string want;
  } cases[] = {
      {Passed("socket", "/tmp/q.sock"), "✓ socket                 /tmp/q.sock\n"},
      {Failed("ravudid reachable", "x"), "✗ ravudid reachable      x\n"},
      {NotProbed("ssh", "h:/s"), "! ssh                    h:/s\n"},
      // A label longer than 22 characters pushes the detail right, uncut.
      {Failed("a label of twenty-five ch", "d"), "✗ a label of twenty-five ch d\n"},
      // Width counts characters: a label with a multi-byte character.
      {Passed("état", "ok"), "✓ état                   ok\n"},
      // Extra lines start in column 26 whatever the label's length.
      {HealthRow{"✓", "relays", "1 ok", {"✓ a — b", "✗ c — d"}},
       "✓ relays                 1 ok\n                         ✓ a — b\n                         ✗ c — d\n"},
      {HealthRow{"✗", "a label of twenty-five ch", "s", {"x"}},
       "✗ a label of twenty-five ch s\n                         x\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Health({c.row}), c.want) << c.row.label;
}

TEST(RenderSection, TitledPairs) {
  StringWriter w;
  RenderSection(w, "versions", {});
  EXPECT_EQ(w.data(), "");
  RenderSection(w, "versions", {{"vantel", "v0.4.1 (cli)"}, {"a key longer than twenty", "v"}});
  EXPECT_EQ(w.data(),
            "\nversions\n"
            "    vantel               v0.4.1 (cli)\n"
            "    a key longer than twenty v\n");
}

TEST(RenderQuillane, ReportLines) {
  struct Case {
    const char* report;
    const char* want;
  } cases[] = {
      {"", ""},
      {"\n\n\n", ""},
      {"  \n \t\n", ""},
      {"✓ a\n✗ b\n\n\n", "\nquillane\n    ✓ a\n    ✗ b\n"},
      {"✓ a\n\n  ✓ c", "\nquillane\n    ✓ a\n\n      ✓ c\n"},
  };
  for (const Case& c : cases) {
    StringWriter w;
    RenderQuillane(w, c.report);
    EXPECT_EQ(w.data(), c.want) << c.report;
  }
}

TEST(Render, OutsideTextCannotSteerTheTerminal) {
  StringWriter w;
  RenderHealth(w, {HealthRow{"✗", "daemon", "status query failed: daemon: \x1b]0;owned\x07", {"✗ r1 — \x1b[2J"}}});
  EXPECT_EQ(w.data(), "✗ daemon                 status query failed: daemon: ?]0;owned?\n                         ✗ r1 — ?[2J\n");
  StringWriter s;
  RenderSection(s, "versions", {{"w\x1b[31m1", "holder \u202ev1"}});
  EXPECT_EQ(s.data(), "\nversions\n    w?[31m1              holder ?v1\n");
  StringWriter q;
  RenderQuillane(q, "\xe2\x9c\x93 ok\r\n\tindented\n\x1b[1mbold\n");
  EXPECT_EQ(q.data(), "\nquillane\n    \xe2\x9c\x93 ok\n        indented\n    ?[1mbold\n");
}

TEST(TrimRelayErr, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"failed to WebSocket dial: failed to send handshake request: Get \"wss://r1.example:443/ws\": dial tcp "
       "10.0.0.1:443: connect: connection refused",
       "connection refused"},
      {"lookup r1.example: no such host", "no such host"},
      {"dial tcp 10.0.0.1:443: i/o timeout", "i/o timeout"},
      {"dial: x", "dial: x"},  // fewer than five characters before the separator
      {"connect: ", "unknown"},
      {"", "unknown"},
      {"failed to WebSocket dial: ", "unknown"},
      {"tls: handshake failure", "tls: handshake failure"},
      {"lookup nothing-after", "lookup nothing-after"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimRelayErr(c.in), c.want) << c.in;
}

TEST(RelayHost, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"wss://h:443/x", "h:443"},
      {"wss://relay.example/ws", "relay.example"},
      {"wss://user@relay.example:8443", "relay.example:8443"},
      {"wss://[::1]:443/x", "[::1]:443"},
      {"relay.example:443", ""},  // an opaque address: no host
      {"1.2.3.4:443", ""},        // does not parse
      {"", ""},
      {"wss://h:port/x", ""},  // a port that is not a number does not parse
      {"//h:1/x", "h:1"},
      {"/just/a/path", ""},
      {":443", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RelayHost(c.in), c.want) << c.in;
}

StatusInfo Status(std::vector<quillane_transport::RelayStatus> relays) {
  StatusInfo s;
  s.ok = true;
  s.relays = std::move(relays);
  return s;
}

TEST(RelaysRow, NoRelaysAndNoSelectorFails) {
  HealthRow row = RelaysRow(nullptr, Status({}));
  EXPECT_EQ(row.mark, "✗");
  EXPECT_EQ(row.detail, "0 ok · 0 failed");
  EXPECT_TRUE(row.lines.empty());
}

TEST(RelaysRow, OneFailedOneIdleWithPreference) {
  auto sel = std::make_shared<relay_select::Selector>(
      "gw1", std::vector<relay_select::Relay>{{"r1", "", ""}, {"r2", "", ""}});
  RelayView view = ViewOf(sel);
  HealthRow row = RelaysRow(&view, Status({{.id = "r1", .ws = "wss://r1.example:443/ws",
                                            .last_err = "dial tcp 1.2.3.4:443: connect: connection refused"},
                                           {.id = "r2", .ws = "relay.example:443"}}));
  EXPECT_EQ(row.mark, "✓");
  EXPECT_EQ(row.detail, "1 ok · 1 failed · preferred r1 (prio 1)");
  ASSERT_EQ(row.lines.size(), 2u);
  // Hosts padded to 24 characters.
  EXPECT_EQ(row.lines[0], "✗ r1.example:443" + std::string(24 - 14, ' ') + " — dial: connection refused");
  EXPECT_EQ(row.lines[1], "✓ r2" + std::string(22, ' ') + " — idle (dials on first session)");
}

TEST(RelaysRow, StreamsNoteAndLongHostWidensColumn) {
  HealthRow row = RelaysRow(nullptr, Status({{.id = "a", .ws = "wss://a-very-long-relay-host.example.net:443",
                                              .last_ok = "12:00:01", .streams = 3},
                                             {.id = "b", .ws = "wss://b:1"}}));
  ASSERT_EQ(row.lines.size(), 2u);
  EXPECT_EQ(row.lines[0], "✓ a-very-long-relay-host.example.net:443 — last ok 12:00:01 (3 streams)");
  EXPECT_EQ(row.lines[1], "✓ b:1" + std::string(38 - 3, ' ') + " — idle (dials on first session)");
  EXPECT_EQ(row.mark, "✓");
}

TEST(RelaysRow, PinnedPreference) {
  auto sel = std::make_shared<relay_select::Selector>(
      "gw1", std::vector<relay_select::Relay>{{"r1", "", ""}, {"r2", "", ""}});
  sel->setTransportPin({"r2", ""});
  RelayView view = ViewOf(sel);
  EXPECT_EQ(RelaysRow(&view, Status({{.id = "r2"}})).detail, "1 ok · 0 failed · preferred r2 (pinned)");
}

// A narrow view set by hand: the probed branch with observations the
// program's selector does not record yet.
RelayView Fixed(PreferredRelay pref, std::vector<RelayEntry> relays) {
  RelayView v;
  v.gateway = [] { return std::string("gw"); };
  v.probe_now = [] { return std::string(); };
  v.preferred = [pref] { return pref; };
  v.cli_snapshot = [relays] { return relays; };
  return v;
}

TEST(RelaysRow, ProbedRelaysWhenTheDaemonListsNone) {
  RelayView v = Fixed({.id = "r1", .priority = 1, .lan = true, .found = true},
                      {{"r1", "wss://r1:443", "unreachable", true},
                       {"r2", "", "reachable", true},
                       {"r3", "", "", true},
                       {"r4", "", "reachable", false}});
  HealthRow row = RelaysRow(&v, Status({}));
  // The preferred relay was seen unreachable: the row fails though r2 works.
  EXPECT_EQ(row.mark, "✗");
  EXPECT_EQ(row.detail, "1 ok · 1 failed · preferred r1 (prio 1, lan)");
  ASSERT_EQ(row.lines.size(), 3u);
  EXPECT_EQ(row.lines[0], "✗ r1:443                   — unreachable");
  EXPECT_EQ(row.lines[1], "✓ r2                       — reachable (no active pair yet)");
  EXPECT_EQ(row.lines[2], "✓ r3                       — untested");
}

TEST(RelaysRow, ProbedRelaysPassWithNoOkWhenPreferenceUsable) {
  RelayView v = Fixed({.id = "r1", .priority = 2, .found = true}, {{"r1", "", "", true}});
  HealthRow row = RelaysRow(&v, Status({}));
  EXPECT_EQ(row.mark, "✓");
  EXPECT_EQ(row.detail, "0 ok · 0 failed · preferred r1 (prio 2)");
}

TEST(RelaysRow, NoPreferredRelay) {
  RelayView v = Fixed({}, {});
  HealthRow row = RelaysRow(&v, Status({{.id = "r1"}}));
  EXPECT_EQ(row.mark, "✗");
  EXPECT_EQ(row.detail, "1 ok · 0 failed · no relay live or online (see /transport)");
}

}  // namespace
}  // namespace doctor_report_test
}  // namespace vantel::doctor
