/*
 * Checks the quota table's functions against fixed instants, so that no result depends on the
 * clock. Reset times are made as offsets from one such instant and written as text, the form in
 * which a window carries them. Rows of readable harnesses are compared whole, those of unreadable
 * ones field by field.
 */
#include "cli/internal/harnesses/quota_row/quota_row.h"

#include <gtest/gtest.h>

#include "core/protocol/harness_quota.h"

namespace vantel::quota_row {
namespace quota_row_test {
namespace {

using namespace std::chrono_literals;

}  // namespace
}  // namespace quota_row_test

// Stands in the namespace of Cell, between the two test blocks, so that gtest finds it by
// argument-dependent lookup. An alerting cell prints as "{95% !}".
void PrintTo(const Cell& c, std::ostream* os) { *os << "{" << c.text << (c.alert ? " !" : "") << "}"; }
void PrintTo(const Row& r, std::ostream* os) {
  *os << r.kind << " | " << r.via << " | " << r.auth << (r.signed_in ? " (in)" : "") << " | ";
  PrintTo(r.five_hour, os);
  PrintTo(r.weekly, os);
  for (const Cell& c : r.other) PrintTo(c, os);
  *os << " | " << r.resets;
}

namespace quota_row_test {
namespace {

// 2026-03-01T12:00:00Z
const base::Time kNow = base::Time::Date(2026, 3, 1, 12);

// A negative offset gives a reset that is already past.
std::string At(base::Duration from_now) { return kNow.Add(from_now).FormatRFC3339(); }

// Severity stands before name and both are strings, so a case that sets just a name must pass an
// empty severity first. With the defaults there is no reset part and the percent alone decides the
// alert.
protocol::QuotaWindow Win(std::string kind, double percent, std::string resets_at = "", std::string severity = "",
                          std::string name = "") {
  protocol::QuotaWindow w;
  w.kind = std::move(kind);
  w.name = std::move(name);
  w.percent = percent;
  w.resets_at = std::move(resets_at);
  w.severity = std::move(severity);
  return w;
}

TEST(QuotaRow, WindowAlerts) {
  const struct {
    double percent;
    std::string severity;
    Cell want;
  } cases[] = {
      {95, "warning", {"95%", false}},  // a severity decides alone
      {10, "critical", {"10%", true}},
      {90, "", {"90%", true}},
      {89.9, "", {"89%", false}},  // the fraction is dropped, not rounded
      {0, "", {"0%", false}},
      {100.7, "", {"100%", true}},
  };
  // The kind "session" plays no part in the result, since Window looks at percent and severity
  // alone.
  for (const auto& c : cases) EXPECT_EQ(Window(Win("session", c.percent, "", c.severity)), c.want) << c.percent;
}

TEST(QuotaRow, RowsOfReadableHarnesses) {
  protocol::HarnessQuotaResponse resp;
  protocol::HarnessQuota a;
  a.kind = "claude";
  a.transport = "pty";
  a.auth = "signed_in";
  a.plan = "max";
  a.state = "ok";
  a.windows = {
      Win("five_hour", 20, At(2h)),
      Win("session", 40, At(90min)),  // a later five-hour window replaces the first; both reset parts stay
      Win("seven_day", 91, At(72h)),
      Win("weekly_scoped", 12, At(24h), "", "Weekly · Opus"),
      Win("extra", 95, "", "warning", "Extra \x1b[31mred"),
  };
  protocol::HarnessQuota b;
  b.kind = "codex";
  b.auth = "auth_required";
  // The state alone opens the windows: this harness still needs a sign-in, yet its usage is read.
  b.state = "ok";
  b.windows = {Win("weekly_all", 5, At(-1h)), Win("five_hour", 1, "not a time")};
  resp.harnesses = {a, b};

  std::vector<Row> rows = Rows(kNow, resp);
  ASSERT_EQ(rows.size(), 2u);
  Row want_a;
  want_a.kind = "claude";
  want_a.via = "pty";
  want_a.auth = "signed in · max";
  want_a.signed_in = true;
  want_a.five_hour = {"40%", false};
  want_a.weekly = {"91%", true};
  // The escape byte becomes a question mark and the rest of its sequence stays as plain text. 95
  // percent raises no alert because the severity is "warning".
  want_a.other = {{"Opus 12%", false}, {"Extra ?[31mred 95%", false}};
  // The parts follow the order of the windows. The Opus window resets in 24 hours but adds no
  // part, since windows in the other list show usage alone.
  want_a.resets = "5h in 2h · 5h in 1h 30m · weekly in 3d";
  EXPECT_EQ(rows[0], want_a);

  Row want_b;
  want_b.kind = "codex";
  want_b.via = "—";
  want_b.auth = "sign-in needed";
  want_b.five_hour = {"1%", false};
  want_b.weekly = {"5%", false};
  // A reset in the past or one that does not parse adds no part.
  want_b.resets = "—";
  EXPECT_EQ(rows[1], want_b);
}

TEST(QuotaRow, UnreadableHarnesses) {
  // The two kimi cases show that "no key" takes both the kind and auth_required: once signed in,
  // the same kind shows its own state with blanks for underscores.
  const struct {
    std::string kind, auth, plan, state;
    std::string want_auth, want_state;
  } cases[] = {
      {"claude", "signed_in", "", "no_reader", "signed in", "no reader"},
      {"kimi", "auth_required", "", "not_logged_in", "no key", "no key"},
      {"kimi", "signed_in", "", "old_harness", "signed in", "old harness"},
      {"x", "not_installed", "", "", "not installed", "—"},
      {"x", "weird_word", "", "timeout", "weird_word", "timeout"},
      {"x", "", "", "failed", "—", "failed"},
  };
  for (const auto& c : cases) {
    protocol::HarnessQuotaResponse resp;
    protocol::HarnessQuota h;
    h.kind = c.kind;
    h.auth = c.auth;
    h.plan = c.plan;
    h.state = c.state;
    h.windows = {Win("session", 50, At(1h))};  // ignored when not readable
    resp.harnesses = {h};
    Row r = Rows(kNow, resp).at(0);
    EXPECT_EQ(r.auth, c.want_auth) << c.kind << c.auth;
    EXPECT_EQ(r.five_hour.text, "—");
    EXPECT_EQ(r.weekly.text, "—");
    EXPECT_EQ(r.resets, "—");
    ASSERT_EQ(r.other.size(), 1u);
    // The cell that names a state never alerts, not even for "failed".
    EXPECT_EQ(r.other[0], (Cell{c.want_state, false})) << c.state;
  }
}

TEST(QuotaRow, Age) {
  const int64_t now = 1'000'000;
  // The cases stand on both sides of each change of unit: 59 and 60 seconds, 3599 and 3600
  // seconds, 47 and 48 hours.
  const struct {
    int64_t t;
    std::string want;
  } cases[] = {
      {0, "—"},
      {now - 59, "59s"},
      {now - 60, "1m"},
      {now - 3599, "59m"},
      {now - 3600, "1h"},
      {now - 47 * 3600, "47h"},
      {now - 48 * 3600, "2d"},
      {now + 100, "0s"},  // the future reads as now
  };
  for (const auto& c : cases) EXPECT_EQ(Age(c.t, now), c.want) << c.t;
}

TEST(QuotaRow, Duration) {
  // 23h 59m 59s loses its seconds and does not reach a day; whole hours drop the minutes part, so
  // 2h is not "2h 0m".
  const struct {
    base::Duration span;
    std::string want;
  } cases[] = {
      {30s, "0m"}, {59min, "59m"}, {90min, "1h 30m"}, {2h, "2h"}, {23h + 59min + 59s, "23h 59m"},
      {24h, "1d"}, {71h, "2d"},
  };
  for (const auto& c : cases) EXPECT_EQ(Duration(c.span), c.want) << c.want;
}

TEST(QuotaRow, Header) {
  protocol::HarnessQuotaResponse resp;
  resp.user = "ann";
  // Both control bytes, the escape at the start and the bell at the end, become question marks.
  // The box has to be cleaned because the heading goes out as text.
  resp.box = "lab\x1b]0;x\x07";
  EXPECT_EQ(Header(kNow, resp), "ann@lab?]0;x? · never updated");
  resp.box = "lab";
  // A time that does not parse reads the same as a missing one.
  resp.updated_at = "garbage";
  EXPECT_EQ(Header(kNow, resp), "ann@lab · never updated");
  // This is 120.5 seconds before noon, which whole minutes turn into "2m".
  resp.updated_at = "2026-03-01T11:57:59.5Z";
  EXPECT_EQ(Header(kNow, resp), "ann@lab · updated 2m ago");
  resp.updated_at = "2026-03-01T13:00:00+01:00";  // the same instant as now
  EXPECT_EQ(Header(kNow, resp), "ann@lab · updated 0s ago");
}

}  // namespace
}  // namespace quota_row_test
}  // namespace vantel::quota_row
