/*
 * Pins down the State operations against a fixed clock, mostly as tables of a starting list,
 * inputs and the expected result. kLater stands for a running cool-down and kEarlier for one that
 * has run out without being cleared. The longer tests apply several operations to one State, so
 * their later expectations depend on the steps before them and the order of the lines matters.
 */
#include "cli/internal/boxes/relay_pref/state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::relay_pref {
namespace state_test {
namespace {

const base::Time kClock = base::Time::Date(2026, 12, 15, 22, 0, 0);
const base::Time kLater = kClock.Add(base::kHour);
const base::Time kEarlier = kClock.Add(-base::kMinute);

std::vector<std::string> IDs(const State& st) {
  std::vector<std::string> ids;
  for (const Relay& r : st.relays) ids.push_back(r.id);
  return ids;
}

TEST(Sync, KeepsTheOrderAppendsTheNewAndLeavesOneEnabled) {
  // skipped lines up with want by position. In the first case c goes, and b may stay skipped
  // because the new a is enabled. In the second nothing new arrives, so the front relay b is
  // unskipped.
  struct Case {
    std::vector<Relay> relays;
    std::vector<std::string> ids;
    std::vector<std::string> want;
    std::vector<bool> skipped;
  } cases[] = {
      {{{.id = "b", .skip = true}, {.id = "c", .skip = true}}, {"a", "b"}, {"b", "a"}, {true, false}},
      {{{.id = "b", .skip = true}, {.id = "c", .skip = true}}, {"b", "c"}, {"b", "c"}, {false, true}},
      {{{.id = "x"}}, {}, {}, {}},
      {{}, {"a", "b"}, {"a", "b"}, {false, false}},
  };
  for (Case& c : cases) {
    State st{.relays = c.relays};
    st.Sync(c.ids);
    EXPECT_EQ(IDs(st), c.want);
    // Bounded by both lists, so a wrong length shows up in the comparison above and not as a read
    // past the end.
    for (std::size_t i = 0; i < st.relays.size() && i < c.skipped.size(); ++i) {
      EXPECT_EQ(st.relays[i].skip, c.skipped[i]) << st.relays[i].id;
    }
  }
  // The ids put a first, but b is already saved and so keeps the front place; a is appended behind
  // it.
  State st{.relays = {{.id = "b", .skip = true, .observed = "reachable"}}};
  st.Sync({"a", "b"});
  EXPECT_EQ(st.relays[0].observed, "reachable");  // kept as it was
  EXPECT_EQ(st.relays[1], (Relay{.id = "a", .observed = "untested"}));
}

TEST(EffectiveOrder, FirstThenLANThenTheRest) {
  // The rows differ in what should happen to them: a is cooling, c is skipped, e will be
  // off-subnet, and f has a lapsed cool-down and is on the LAN. b and d pass, b as a LAN relay and
  // d with no known kind.
  const State st{.relays = {{.id = "a", .cooldown_until = kLater},
                            {.id = "b"},
                            {.id = "c", .skip = true},
                            {.id = "d"},
                            {.id = "e"},
                            {.id = "f", .cooldown_until = kEarlier}}};
  const LANKinds kinds = {{"b", kLAN}, {"e", kOffSubnet}, {"f", kLAN}};
  struct Case {
    std::string first;
    std::vector<std::string> want;
  } cases[] = {
      {"c", {"c", "b", "f", "d"}},  // the first whatever it is; a lapsed cool-down counts for nothing
      {"a", {"a", "b", "f", "d"}},
      {"e", {"e", "b", "f", "d"}},
      {"", {"b", "f", "d"}},
      {"zz", {"b", "f", "d"}},  // not listed: not added
  };
  for (const Case& c : cases) EXPECT_EQ(st.EffectiveOrder(kClock, kinds, c.first), c.want) << c.first;
  // Without kinds, e is no longer off-subnet and comes back, and f loses its LAN place and falls
  // to list order.
  EXPECT_EQ(st.EffectiveOrder(kClock, ""), (std::vector<std::string>{"b", "d", "e", "f"}));
}

TEST(ForceCandidateKind, TheEarliestEndOfTheRelaysLeft) {
  // In the first case b and c end together and the earlier row wins. In the fourth, a ends sooner
  // but is off-subnet, so the still cooling b is named.
  struct Case {
    std::vector<Relay> relays;
    LANKinds kinds;
    std::optional<std::string> want;
  } cases[] = {
      {{{.id = "a", .cooldown_until = kLater}, {.id = "b", .cooldown_until = kClock}, {.id = "c", .cooldown_until = kClock}},
       {},
       "b"},
      {{{.id = "a", .cooldown_until = kLater}, {.id = "b"}}, {}, "b"},  // none counts as earliest
      {{{.id = "a", .skip = true}, {.id = "b"}}, {{"b", kOffSubnet}}, std::nullopt},
      {{{.id = "a", .cooldown_until = kEarlier}, {.id = "b", .cooldown_until = kLater}}, {{"a", kOffSubnet}}, "b"},
      {{}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    State st{.relays = c.relays};
    EXPECT_EQ(st.ForceCandidateKind(kClock, c.kinds), c.want);
  }
}

TEST(FallbackRelay, NothingWhenAllAreCoolingOrSkipped) {
  // a was last seen reachable, but the choice starts from the effective order, which a running
  // cool-down keeps it out of.
  State st{.relays = {{.id = "a", .cooldown_until = kLater, .observed = "reachable"}, {.id = "b", .skip = true}}};
  EXPECT_EQ(st.FallbackRelay(kClock), "");
}

TEST(Rows, MoveAndToggleSkip) {
  State st{.relays = {{.id = "a"}, {.id = "b", .skip = true}, {.id = "c"}}};
  // Four moves at or past the ends of the list, which must leave it alone.
  st.MoveUp(0);
  st.MoveDown(2);
  st.MoveUp(7);
  st.MoveDown(-1);
  EXPECT_EQ(IDs(st), (std::vector<std::string>{"a", "b", "c"}));
  // a, b, c becomes b, a, c and then b, c, a; the indexes below refer to that last order.
  st.MoveDown(0);
  st.MoveUp(2);
  EXPECT_EQ(IDs(st), (std::vector<std::string>{"b", "c", "a"}));

  EXPECT_FALSE(st.ToggleSkip(5));
  EXPECT_FALSE(st.ToggleSkip(1));  // c skipped: a is the last enabled
  EXPECT_TRUE(st.relays[1].skip);
  // b was skipped from the start and c just now, so a is refused.
  base::Error last = st.ToggleSkip(2);
  // The sentinel itself comes back, so a caller can tell this refusal from other errors.
  EXPECT_TRUE(last.SameAs(ErrLastEnabled));
  EXPECT_EQ(last.Text(), "at least one relay must stay enabled");
  EXPECT_FALSE(st.relays[2].skip);
  EXPECT_FALSE(st.ToggleSkip(0));  // a skipped relay is enabled
  EXPECT_FALSE(st.relays[0].skip);
  EXPECT_EQ(st.enabledCount(), 2);
}

TEST(Marks, FailuresProbesLapsesAndPicks) {
  State st{.relays = {{.id = "a"}, {.id = "b", .cooldown_until = kEarlier}, {.id = "c", .cooldown_until = kLater}}};
  st.MarkFailure("a", kClock);
  EXPECT_TRUE(st.relays[0].cooldown_until.Equal(kClock.Add(base::kHour)));
  EXPECT_EQ(st.relays[0].observed, "unreachable");
  // An unknown id is ignored; it must not add a relay.
  st.MarkFailure("zz", kClock);

  // Only b has run out: a was just failed and ends an hour from now, as does c. The second call
  // finds nothing because the first zeroed b's cool-down.
  EXPECT_EQ(st.TakeLapsed(kClock), std::vector<std::string>{"b"});
  EXPECT_TRUE(st.relays[1].cooldown_until.IsZero());
  EXPECT_EQ(st.TakeLapsed(kClock), std::vector<std::string>{});

  st.ApplyProbe({{.id = "a", .state = "ok"}, {.id = "b", .state = "error"}, {.id = "c", .state = "timeout"},
                 {.id = "zz", .state = "ok"}},
                kClock);
  // Comparing the whole relay shows that "ok" also cleared the cool-down set by the failure above.
  EXPECT_EQ(st.relays[0], (Relay{.id = "a", .observed = "reachable"}));
  EXPECT_EQ(st.relays[1].observed, "unreachable");
  EXPECT_TRUE(st.relays[1].cooldown_until.Equal(kClock.Add(base::kHour)));
  EXPECT_EQ(st.relays[2], (Relay{.id = "c", .cooldown_until = kLater}));  // another word changes nothing

  st.SetPick("c", "wss://c@c1");
  EXPECT_EQ(st.PickFor("c"), "wss://c@c1");
  EXPECT_EQ(st.PickFor("zz"), "");
  st.ClearCooldown("c");
  EXPECT_TRUE(st.relays[2].cooldown_until.IsZero());
  st.MarkReachable("b");
  EXPECT_EQ(st.relays[1], (Relay{.id = "b", .observed = "reachable"}));
}

TEST(RoundTrip, TheTotalFirstThenTheLatency) {
  // An unreadable total gives way to the latency, both spellings of microseconds read alike, and a
  // negative value is passed on as it is: "-1.5h" is -90 minutes.
  struct Case {
    ProbeResult p;
    std::optional<base::Duration> want;
  } cases[] = {
      {{.latency = "15ms"}, 15 * base::kMillisecond},
      {{.latency = "15ms", .total_latency = "1.5s"}, 1500 * base::kMillisecond},
      {{.latency = "15ms", .total_latency = "soon"}, 15 * base::kMillisecond},
      {{.latency = "20\xC2\xB5s"}, 20 * base::kMicrosecond},
      {{.latency = "7us"}, 7 * base::kMicrosecond},
      {{.latency = "-1.5h"}, -90 * base::kMinute},
      {{.latency = "fast", .total_latency = "soon"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.p.RoundTrip(), c.want) << c.p.latency << " " << c.p.total_latency;
}

TEST(Precheck, OffSubnetRelaysAreUnreachableWithoutACooldown) {
  State st{.relays = {{.id = "lan"}, {.id = "far"}, {.id = "named"}, {.id = "plain", .observed = "reachable"}}};
  const Networks nets = {{.ip = *ParseIP("192.168.1.23"), .prefix = 24}};
  st.Precheck({{"lan", {"wss://192.168.1.40:7443"}}, {"far", {"wss://10.0.0.5"}}, {"named", {"wss://box.lan"}}},
              nets);
  // A plausible address proves nothing about reachability, so the field stays empty.
  EXPECT_EQ(st.relays[0].observed, "");
  EXPECT_EQ(st.relays[1].observed, "unreachable");
  EXPECT_TRUE(st.relays[1].cooldown_until.IsZero());
  EXPECT_EQ(st.relays[2].observed, "unreachable");  // a host name is never on a local network
  // It has no entry in the LAN map and is left untouched.
  EXPECT_EQ(st.relays[3].observed, "reachable");
}

}  // namespace
}  // namespace state_test
}  // namespace vantel::relay_pref
