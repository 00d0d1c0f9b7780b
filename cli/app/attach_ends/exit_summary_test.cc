/*
 * Compares the summary text, resume commands, outcomes and duration tags with exact strings.
 * Input() supplies a common base with a fixed clock, id and program name, and each test changes
 * only the fields it is about, so the results do not depend on the real time. Most tests call the
 * composing functions directly; the route test installs a relay selector for its own scope, the
 * size tests fill in a bare AttachSession, and the last test writes to the process-wide slot.
 */
#include "cli/app/attach_ends/exit_summary.h"

#include <gtest/gtest.h>

#include <limits>

#include "cli/app/attach/attach_session.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/sessions/session_row/session_row.h"

namespace vantel::app::attach_ends {
namespace exit_summary_test {
namespace {

// A whole number of seconds, so the second and nanosecond values derived from it below agree
// exactly.
const base::Time kNow = base::Time::FromUnix(1'800'000'000);

ExitSummaryInput Input(ExitRouteKind kind) {
  ExitSummaryInput in;
  in.sid = "0123456789abcdef";
  in.route_kind = kind;
  // Set so that Client() does not fall back to the build channel's name, which the expected
  // strings could not rely on.
  in.client_name = "vt";
  in.now = kNow;
  in.outcome = ExitOutcome::kQuit;
  return in;
}

TEST(ExitResumeCommandTest, ByRouteKind) {
  struct Case {
    const char* what;
    ExitRouteKind kind;
    std::string user, host, box, relay, sid;
    std::string want;
  };
  using K = ExitRouteKind;
  const std::string sid = "0123456789abcdef";
  // The rows walk through the fallbacks of each route. "ssh without a host" still has a box name,
  // yet gets the plain form because the host is checked first. In the user flag row a single quote
  // cannot stand inside single quotes, so the quoting closes, adds an escaped quote and opens
  // again.
  const Case cases[] = {
      {"ssh with a box", K::kSsh, "ann", "lap.example", "lap", "", sid, "vt ann@lap -s " + sid + " --ssh lap.example"},
      {"ssh without a box", K::kSsh, "ann", "lap.example", "", "", sid,
       "vt ssh lap.example -s " + sid + " --user ann"},
      {"ssh without a host", K::kSsh, "", "", "lap", "", sid, "vt -s " + sid},
      {"relay", K::kRelay, "", "gw1", "", "relay.example:443", sid, "vt gw1 -s " + sid + " --quillane relay.example:443"},
      {"relay without a relay address", K::kRelay, "ann", "gw1", "", "", sid, "vt ann@gw1 -s " + sid},
      {"relay without a host", K::kRelay, "ann", "", "", "r:1", sid, "vt -s " + sid + " --quillane r:1 --user ann"},
      {"relay without host or address", K::kRelay, "", "", "", "", sid, "vt -s " + sid},
      {"local", K::kLocal, "ann", "", "", "", sid, "vt ann@local -s " + sid},
      {"none", K::kNone, "ann", "", "", "", sid, "vt -s " + sid + " --user ann"},
      // Words from outside are quoted unless made of the plain characters.
      {"quoted sid", K::kLocal, "", "", "", "", "s1;rm -rf ~", "vt local -s 's1;rm -rf ~'"},
      {"quoted host", K::kSsh, "", "h$(id)", "", "", sid, "vt ssh 'h$(id)' -s " + sid},
      {"quoted box and user", K::kSsh, "a b", "h", "my box", "", sid, "vt 'a b@my box' -s " + sid + " --ssh h"},
      {"quoted relay", K::kRelay, "", "gw", "", "r`x`", sid, "vt gw -s " + sid + " --quillane 'r`x`'"},
      {"quoted user flag", K::kNone, "it's", "", "", "", sid, "vt -s " + sid + " --user 'it'\\''s'"},
      {"percent and comma quoted", K::kRelay, "", "g,1", "", "r%1", sid, "vt 'g,1' -s " + sid + " --quillane 'r%1'"},
      {"plain punctuation bare", K::kRelay, "u.x-y_z", "gw+1=a", "", "relay/x:1", sid,
       "vt u.x-y_z@gw+1=a -s " + sid + " --quillane relay/x:1"},
  };
  for (const Case& c : cases) {
    ExitSummaryInput in = Input(c.kind);
    in.user = c.user;
    in.host = c.host;
    in.box_name = c.box;
    in.relay = c.relay;
    in.sid = c.sid;
    EXPECT_EQ(ExitResumeCommand(in), c.want) << c.what;
  }
}

TEST(ExitSummaryTest, QuitPrintsTheResumeCommand) {
  ExitSummaryInput in = Input(ExitRouteKind::kLocal);
  // Only the escape byte is replaced, by a question mark; the harmless "[2J" after it stays in the
  // expected text.
  in.name = "build\x1b[2J";
  in.route_label = "local";
  // 125 seconds ago, and 125 / 60 rounds down to the "2m" expected below.
  in.attached_at = (kNow.Unix() - 125) * 1'000'000'000;
  in.created_at = kNow.Unix() - 3 * 86'400;
  in.size = "12 KB";
  EXPECT_EQ(ExitSummary(in),
            "vt — build?[2J (01234567)\n"
            "  local via local\n"
            "  attached 2m · session age 3d · 12 KB output\n"
            "  quit — the session keeps running\n"
            "\n"
            "Resume with:\n"
            "  vt local -s 0123456789abcdef\n");
}

TEST(ExitSummaryTest, OutcomeLinesAndTheResumeHeading) {
  struct Case {
    ExitOutcome outcome;
    std::string line;
    bool resume;
    // Defaults to false, so the rows for an ordinary attach can leave it out.
    bool ends_with_run = false;
  };
  const Case cases[] = {
      {ExitOutcome::kDetached, "detached — the session keeps running", true},
      {ExitOutcome::kQuit, "quit — the session keeps running", true},
      {ExitOutcome::kExited, "session exited", false},
      {ExitOutcome::kClosed, "session closed", false},
      {ExitOutcome::kLost, "session lost — attach to restore", true},
      // Under the run command the session goes with the run.
      {ExitOutcome::kDetached, "detached — the session ends with this run", false, true},
      {ExitOutcome::kQuit, "quit — the session ends with this run", false, true},
      {ExitOutcome::kExited, "session exited", false, true},
  };
  for (const Case& c : cases) {
    // With no route, times or size, the route and stats lines disappear, leaving just the heading
    // and the outcome line to compare.
    ExitSummaryInput in = Input(ExitRouteKind::kNone);
    in.outcome = c.outcome;
    in.ends_with_run = c.ends_with_run;
    const std::string got = ExitSummary(in);
    std::string want = "vt — 01234567\n  " + c.line + "\n";
    // The heading shows eight characters of the id, but the command must carry all sixteen.
    if (c.resume) want += "\nResume with:\n  vt -s 0123456789abcdef\n";
    EXPECT_EQ(got, want);
  }
}

TEST(ExitSummaryTest, RouteLines) {
  ExitSummaryInput in = Input(ExitRouteKind::kRelay);
  in.route_label = "gw";
  in.user = "ann";
  in.relay = "r.example:443";
  in.host = "gw";
  // The newlines on both sides make the match cover the whole line, indent included.
  EXPECT_NE(ExitSummary(in).find("\n  ann@gw via quillane (r.example:443)\n"), std::string::npos);
  // Without an address the parentheses go too, instead of being printed empty.
  in.relay.clear();
  EXPECT_NE(ExitSummary(in).find("\n  ann@gw via quillane\n"), std::string::npos);
  in.route_kind = ExitRouteKind::kSsh;
  EXPECT_NE(ExitSummary(in).find("\n  ann@gw via ssh\n"), std::string::npos);
  // A route kind without a label prints no route line at all.
  in.route_label.clear();
  EXPECT_EQ(ExitSummary(in).find(" via "), std::string::npos);
}

TEST(ExitSummaryTest, StatsLeaveOutAnEmptySession) {
  ExitSummaryInput in = Input(ExitRouteKind::kNone);
  // Both times are still zero here, so the dash is the only thing that could have produced a part.
  in.size = "—";
  EXPECT_EQ(ExitStatsLine(in), "");
  // An attach that began this very moment differs from one with no start time: it shows 0s instead
  // of nothing.
  in.attached_at = kNow.UnixNano();
  EXPECT_EQ(ExitStatsLine(in), "attached 0s");
}

TEST(ExitSummaryTest, Styled) {
  const std::string summary = "vt — s\n  quit\n\nResume with:\n  vt -s s\n";
  EXPECT_EQ(PaintExitSummary(summary, false), summary);
  EXPECT_EQ(PaintExitSummary("", true), "");
  // The blank line gets no dim code, and the single reset comes before the final newline.
  EXPECT_EQ(PaintExitSummary(summary, true),
            "\x1b[2mvt — s\n\x1b[2m  quit\n\n\x1b[2mResume with:\n\x1b[2m  vt -s s\x1b[0m\n");
}

TEST(ExitOutcomeForTest, Cases) {
  struct Case {
    base::Error result;
    bool closed;
    std::string reason;
    ExitOutcome outcome;
    bool record;
  };
  const Case cases[] = {
      {{}, true, "closed", ExitOutcome::kClosed, true},
      {{}, true, "exited", ExitOutcome::kExited, true},
      {{}, true, "shell exited", ExitOutcome::kExited, true},
      {{}, true, "writer refused", ExitOutcome::kLost, true},
      {flow_errors::Quit(), false, "", ExitOutcome::kQuit, true},
      {flow_errors::ReturnToPicker(), false, "", ExitOutcome::kDetached, true},
      {flow_errors::SwitchToError(nullptr), false, "", ExitOutcome::kDetached, true},
      {base::Error::New("boom"), false, "", ExitOutcome::kDetached, false},
      {{}, false, "", ExitOutcome::kDetached, false},
  };
  for (const Case& c : cases) {
    const ExitOutcomeResult r = ExitOutcomeFor(c.result, c.closed, c.reason);
    EXPECT_EQ(r.record, c.record) << c.reason << c.result.Text();
    // Without a record the outcome is just the struct's default, so it is not compared.
    if (c.record) {
      EXPECT_EQ(r.outcome, c.outcome) << c.reason << c.result.Text();
    }
  }
}

TEST(ExitRouteTest, RelayGatewayKeyIsShortenedOnlyOnTheRouteLine) {
  // Forty hex digits, past the eight-character limit, so the label is shortened.
  const std::string key(40, 'a');
  auto sel = std::make_shared<relay_select::Selector>(key, std::vector<relay_select::Relay>{{"r1", "", ""}});
  // ExitRouteFor reports no relay route until an address has been tried.
  sel->setLastTried("r1.example:443", "");
  relay_select::ScopedSelector scoped(sel);
  // An empty config has no name for this gateway, so the key itself has to serve as label and
  // host.
  client_config::Config cfg;
  const ExitRoute r = ExitRouteFor(cfg);
  EXPECT_EQ(r.kind, ExitRouteKind::kRelay);
  EXPECT_EQ(r.label, "aaaaaaaa");
  EXPECT_EQ(r.host, key);
  ExitSummaryInput in = Input(r.kind);
  in.route_label = r.label;
  in.relay = r.relay;
  in.host = r.host;
  const std::string text = ExitSummary(in);
  EXPECT_NE(text.find("\n  aaaaaaaa via quillane (r1.example:443)\n"), std::string::npos) << text;
  // The command needs the full key; the shortened one is for reading only.
  EXPECT_NE(text.find("vt " + key + " -s "), std::string::npos) << text;
}

TEST(DurationTagsTest, OneUnit) {
  using base::kMillisecond;
  using base::kSecond;
  // Each pair sits on either side of a unit change. The first also shows that the 900 ms are
  // dropped, not rounded up to a minute.
  const std::pair<base::Duration, std::string> cases[] = {
      {59 * kSecond + 900 * kMillisecond, "59s"}, {60 * kSecond, "1m"},     {3599 * kSecond, "59m"},
      {3600 * kSecond, "1h"},                     {86'399 * kSecond, "23h"}, {86'400 * kSecond, "1d"},
      {0 * kSecond, "0s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(OneUnit(d), want) << d.count();
}

TEST(DurationTagsTest, UptimeAndLive) {
  EXPECT_EQ(UptimeTag(0, kNow), "");
  EXPECT_EQ(UptimeTag(kNow.Unix() - 7200, kNow), "2h");
  // 50 seconds ahead is taken as clock skew and held at zero, while the two days of the next line
  // are rejected.
  EXPECT_EQ(UptimeTag(kNow.Unix() + 50, kNow), "0s");
  EXPECT_EQ(UptimeTag(kNow.Unix() + 2 * 86'400, kNow), "");  // garbage, not a clock's skew
  EXPECT_EQ(UptimeTag(std::numeric_limits<std::int64_t>::max(), kNow), "");
  const std::int64_t start = kNow.UnixNano() - 90 * std::int64_t{1'000'000'000};
  EXPECT_EQ(LiveTag(0, 0, kNow), "");
  // 90 seconds without an end time is measured up to now: 90 / 60 gives 1m.
  EXPECT_EQ(LiveTag(start, 0, kNow), "1m");
  // A given end takes the place of now, so the same start yields 5 seconds instead of 90.
  EXPECT_EQ(LiveTag(start, start + 5'000'000'000, kNow), "5s");
  EXPECT_EQ(LiveTag(start, start - 5'000'000'000, kNow), "0s");
}

// A daemon counter out of range leaves the size out of the stats line
// instead of printing a garbled number.
TEST(ExitSizeTest, ACounterOutOfRangeIsNotShown) {
  // 8069739 shifted left by 40 is about 8.87e18, still below the int64 limit of about 9.22e18, so
  // that row tests a huge positive count and not a wrapped negative one.
  const struct {
    std::int64_t hist_bytes;
    std::string want;
  } cases[] = {
      {2048, "attached 9s · 2K output"},
      {std::int64_t{8069739} << 40, "attached 9s"},
      {std::numeric_limits<std::int64_t>::max(), "attached 9s"},
      {-1, "attached 9s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hist_bytes);
    attach::AttachSession s;
    s.out.hist_bytes.store(c.hist_bytes);
    s.out.hist_known.store(true);
    ExitSummaryInput in;
    in.now = kNow;
    in.attached_at = kNow.UnixNano() - 9 * std::int64_t{1'000'000'000};
    // Goes through ExitSize and then ExitStatsLine, so a bad counter may come back as an empty
    // size or as a dash; the stats line drops both.
    in.size = ExitSize(s);
    EXPECT_EQ(ExitStatsLine(in), c.want);
  }
}

TEST(ExitSizeTest, HistorySizeFirstThenTheListing) {
  attach::AttachSession s;
  // With neither a history size nor a listing there is nothing to show.
  EXPECT_EQ(ExitSize(s), "");
  protocol::SessionInfo info;
  info.output_bytes = 5'000'000;
  s.pty_info.Set(info);
  EXPECT_EQ(ExitSize(s), session_row::SessionSize(info));
  // The listing is still set at this point, so the result below proves that the history size is
  // preferred.
  s.out.hist_bytes.store(2048);
  s.out.hist_known.store(true);
  EXPECT_EQ(ExitSize(s), session_row::HumanBytes(2048));
}

TEST(ExitSummaryTest, RecordedSummaryIsPrintedOnce) {
  StoreExitSummary("vt — x\n");
  EXPECT_EQ(RecordedExitSummary(), "vt — x\n");
  // The slot holds one summary, so this store replaces the first text and does not add to it.
  StoreExitSummary("vt — y\n");
  EXPECT_EQ(RecordedExitSummary(), "vt — y\n");
}

}  // namespace
}  // namespace exit_summary_test
}  // namespace vantel::app::attach_ends
