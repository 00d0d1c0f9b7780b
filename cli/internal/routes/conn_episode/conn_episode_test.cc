#include "cli/internal/routes/conn_episode/conn_episode.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"

namespace vantel::conn_episode {
namespace conn_episode_test {
namespace {

const base::Time kT0 = base::Time::Date(2026, 12, 10, 12, 0, 0);

Event At(base::Duration d, std::string kind, std::string sid, std::string cause = "", bool ok = true) {
  Event e;
  e.source = std::string(kSourceClient);
  e.comp = "vantel";
  e.at = kT0.Add(d);
  e.kind = std::move(kind);
  e.sid = std::move(sid);
  e.cause = std::move(cause);
  e.ok = ok;
  return e;
}

Event Carrier(base::Duration d, std::string action, std::string cause = "", std::string kind = "carrier") {
  Event e;
  e.source = std::string(kSourceCarrier);
  e.comp = std::string(kCarrierComp);
  e.at = kT0.Add(d);
  e.kind = std::move(kind);
  e.action = std::move(action);
  e.cause = std::move(cause);
  return e;
}

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(DecodeLine, Lines) {
  auto e = DecodeLine("  {\"ts\":\"2026-12-10T12:00:00.5+01:00\",\"comp\":\"vantel\",\"sid\":\"s1\",\"event\":\"drop\","
                      "\"cause\":\"ping_miss\",\"ok\":true,\"idle_ms\":3}\r");
  ASSERT_TRUE(e.ok()) << e.error().Text();
  EXPECT_EQ(e->source, "client");
  EXPECT_EQ(e->at.Offset(), 0);
  EXPECT_EQ(e->at.FormatRFC3339Nano(), "2026-12-10T11:00:00.5Z");
  EXPECT_EQ(e->kind, "drop");
  EXPECT_EQ(e->cause, "ping_miss");
  EXPECT_TRUE(e->ok);
  EXPECT_EQ(e->raw.front(), '{');
  EXPECT_EQ(e->raw.back(), '}');

  auto c = DecodeLine(R"({"ts":"2026-12-10T12:00:00Z","comp":"cli-daemon","event":"carrier","action":"replaced"})");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->source, "carrier");
  EXPECT_EQ(c->action, "replaced");

  struct Case {
    std::string line;
    std::string prefix;
  } bad[] = {
      {R"({"comp":"vantel","event":"drop"})", "conn_episode: malformed line: no ts or event"},
      {R"({"ts":"2026-12-10T12:00:00Z"})", "conn_episode: malformed line: no ts or event"},
      {R"({"ts":"yesterday","event":"drop"})", "conn_episode: malformed line: ts: "},
      {"not json", "conn_episode: malformed line: "},
  };
  for (const Case& b : bad) {
    auto r = DecodeLine(b.line);
    ASSERT_FALSE(r.ok()) << b.line;
    EXPECT_TRUE(base::Is(r.error(), kErrMalformedLine));
    EXPECT_EQ(r.error().Text().substr(0, b.prefix.size()), b.prefix) << r.error().Text();
  }
}

TEST(Group, ClosedTokenWindow) {
  struct Case {
    base::Duration closed_before;
    bool attributed;
  } cases[] = {{seconds(5), true}, {seconds(5) + nanoseconds(1), false}, {seconds(0), true}};
  for (const Case& c : cases) {
    const auto eps = Group({At(seconds(10) - c.closed_before, "closed", "s1", "idle"), At(seconds(10), "drop", "s1")});
    ASSERT_EQ(eps.size(), 1u);
    EXPECT_EQ(eps[0].attribution == Attribution::kClosed, c.attributed);
    if (c.attributed) {
      EXPECT_EQ(Verdict(eps[0]), "ravudid closed it: idle");
    }
  }
  // Another session's close says nothing about this drop.
  const auto other = Group({At(seconds(1), "closed", "s2", "idle"), At(seconds(2), "drop", "s1")});
  EXPECT_EQ(other[0].attribution, Attribution::kUnknown);
  EXPECT_EQ(Verdict(other[0]), "the carrier log had nothing to say");
}

TEST(Group, TokenBeatsCarrier) {
  const auto eps = Group({Carrier(seconds(9), "replaced"), At(seconds(9), "closed", "s1", "superseded"),
                          At(seconds(10), "drop", "s1")});
  ASSERT_EQ(eps.size(), 1u);
  EXPECT_EQ(eps[0].attribution, Attribution::kClosed);
  EXPECT_EQ(eps[0].closed_token, "superseded");
}

TEST(Group, NearestCarrier) {
  // 10 s after still counts.
  auto later = Group({At(seconds(0), "drop", "s1"), Carrier(seconds(10), "lost", "eof")});
  ASSERT_EQ(later[0].attribution, Attribution::kCarrier);
  EXPECT_EQ(Verdict(later[0]), "carrier lost: eof");
  auto far = Group({At(seconds(0), "drop", "s1"), Carrier(seconds(10) + nanoseconds(1), "lost")});
  EXPECT_EQ(far[0].attribution, Attribution::kUnknown);
  // 3 s before and 3 s after: the earlier wins.
  auto tie = Group({Carrier(seconds(13), "after"), At(seconds(10), "drop", "s1"), Carrier(seconds(7), "before")});
  EXPECT_EQ(Verdict(tie[0]), "carrier before");
  // Nearest beats earlier.
  auto near = Group({Carrier(seconds(2), "far"), At(seconds(10), "drop", "s1"), Carrier(seconds(11), "near")});
  EXPECT_EQ(Verdict(near[0]), "carrier near");
  // Two at the same time: the first in input order.
  auto same = Group({Carrier(seconds(8), "first"), Carrier(seconds(8), "second"), At(seconds(10), "drop", "s1")});
  EXPECT_EQ(Verdict(same[0]), "carrier first");
  // A relay daemon line of another kind never attributes anything.
  auto other = Group({Carrier(seconds(10), "x", "", "started"), At(seconds(10), "drop", "s1")});
  EXPECT_EQ(other[0].attribution, Attribution::kUnknown);
}

TEST(Group, EpisodesJoinWithinTwentySeconds) {
  auto one = Group({At(seconds(0), "drop", "a"), At(seconds(20), "drop", "b")});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].drops.size(), 2u);
  EXPECT_TRUE(one[0].end.Equal(kT0.Add(seconds(20))));
  EXPECT_EQ(one[0].SIDs(), (std::vector<std::string>{"a", "b"}));
  auto two = Group({At(seconds(0), "drop", "a"), At(seconds(20) + nanoseconds(1), "drop", "b")});
  EXPECT_EQ(two.size(), 2u);
  // Chained: each within 20 s of the episode's end.
  auto chain = Group({At(seconds(0), "drop", "a"), At(seconds(15), "drop", "b"), At(seconds(30), "drop", "c")});
  EXPECT_EQ(chain.size(), 1u);
  // Different keys never share an episode.
  auto keyed = Group({At(seconds(0), "closed", "a", "idle"), At(seconds(1), "drop", "a"), At(seconds(2), "drop", "b")});
  ASSERT_EQ(keyed.size(), 2u);
  EXPECT_EQ(keyed[0].attribution, Attribution::kClosed);
  EXPECT_EQ(keyed[1].attribution, Attribution::kUnknown);
  // Same carrier event: one episode for all sessions it dropped.
  auto carrier = Group({Carrier(seconds(5), "replaced"), At(seconds(4), "drop", "a"), At(seconds(6), "drop", "b")});
  ASSERT_EQ(carrier.size(), 1u);
  EXPECT_EQ(carrier[0].drops.size(), 2u);
}

TEST(Group, Recovery) {
  auto eps = Group({At(seconds(0), "drop", "a"), At(seconds(1), "attach", "a", "", false),
                    At(seconds(2), "attempt", "a"), At(seconds(3), "attach", "b"), At(seconds(4), "attach", "a")});
  ASSERT_EQ(eps.size(), 1u);
  ASSERT_TRUE(eps[0].drops[0].recovery.has_value());
  EXPECT_TRUE(eps[0].drops[0].recovery->at.Equal(kT0.Add(seconds(4))));
  auto none = Group({At(seconds(0), "drop", "a"), At(seconds(1), "drop", "a"), At(seconds(2), "attach", "a")});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_FALSE(none[0].drops[0].recovery.has_value());
  EXPECT_TRUE(none[0].drops[1].recovery.has_value());
}

TEST(FilterSID, KeepsWholeEpisodes) {
  auto eps = Group({At(seconds(0), "drop", "abc"), At(seconds(1), "drop", "xyz"), At(seconds(60), "drop", "xyz")});
  ASSERT_EQ(eps.size(), 2u);
  auto kept = FilterSID(eps, "ab");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].drops.size(), 2u);
  EXPECT_EQ(FilterSID(eps, "").size(), 2u);
  EXPECT_TRUE(FilterSID(eps, "q").empty());
}

}  // namespace
}  // namespace conn_episode_test
}  // namespace vantel::conn_episode
