#include "cli/internal/routes/relay_select/selector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/unix_socket.h"
#include "cli/internal/routes/relay_select/relay_errors.h"

namespace vantel::relay_select {
namespace selector_test {
namespace {

// A real connected stream to hand back from a successful dial.
std::shared_ptr<base::Conn> SomeConn() {
  auto pair = base::SocketPair();
  EXPECT_TRUE(pair.ok());
  (void)pair->second->Close();
  return pair->first;
}

std::vector<Relay> ThreeRelays() {
  return {{.id = "A", .pick = "wss://a.example@a1", .observed = ""},
          {.id = "B", .pick = "", .observed = ""},
          {.id = "C", .pick = "quic://c.example@c9", .observed = ""}};
}

// Records every dial and answers with the next scripted outcome.
struct Dialer {
  std::vector<DialTarget> dialled;
  base::Error next;  // success when empty
  Selector::DialFn fn() {
    return [this](const std::string& relay, const std::string& pick) -> base::Result<std::shared_ptr<base::Conn>> {
      dialled.push_back(DialTarget{.relay = relay, .pick = pick});
      if (next) return next;
      return SomeConn();
    };
  }
};

TEST(DialPriority, Table) {
  const base::Error refused = base::Error::New("quillane_transport: daemon refused: stream refused: busy");
  const base::Error aborted = walkAbort(base::Error::New("quillane_transport: dial"));
  struct Case {
    const char* name;
    std::vector<Relay> relays;
    DialTarget pin;
    bool exhausted_before;
    base::Error outcome;
    // expectations
    std::vector<DialTarget> dialled;
    std::string error;  // "" for success
    bool exhausted_after;
    std::string observed_a;
  } cases[] = {
      {"first of the order, with its pick", ThreeRelays(), {}, true, {},
       {{"A", "wss://a.example@a1"}}, "", false, "reachable"},
      {"a failure is booked against the relay dialled, never the next", ThreeRelays(), {}, false, refused,
       {{"A", "wss://a.example@a1"}},
       "no relay live or online: relay A: quillane_transport: daemon refused: stream refused: busy", true, ""},
      {"a walk abort is returned unchanged and books nothing", ThreeRelays(), {}, false, aborted,
       {{"A", "wss://a.example@a1"}}, "quillane_transport: dial", false, ""},
      {"a walk abort leaves an exhausted mark as it was", ThreeRelays(), {}, true, aborted,
       {{"A", "wss://a.example@a1"}}, "quillane_transport: dial", true, ""},
      {"the pin wins with its own face", ThreeRelays(), {"C", "quic://c2.example@c2"}, false, {},
       {{"C", "quic://c2.example@c2"}}, "", false, ""},
      {"a pin on an unlisted relay is still the one dialled", ThreeRelays(), {"X", ""}, false, {},
       {{"X", ""}}, "", false, ""},
      {"no relays: nothing dialled, even with a pin", {}, {"C", ""}, false, {}, {},
       "no relay live or online: no relay listed for this gateway", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Selector sel("gw1", c.relays);
    sel.setTransportPin(c.pin);
    sel.setExhausted(c.exhausted_before);
    sel.noteCarrierWait(true);
    Dialer d;
    d.next = c.outcome;
    auto r = sel.dialPriority(d.fn());
    EXPECT_EQ(d.dialled, c.dialled);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      ASSERT_NE(*r, nullptr);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.error);
    }
    EXPECT_EQ(sel.exhausted(), c.exhausted_after);
    if (!c.dialled.empty()) {
      EXPECT_EQ(sel.lastTried(), c.dialled.back());
    }
    if (!c.relays.empty()) {
      EXPECT_EQ(sel.relays()[0].observed, c.observed_a);
    }
    if (r.ok()) (void)(*r)->Close();
  }
}

TEST(DialPriority, ErrorIdentities) {
  const base::Error refused = base::Error::New("quillane_transport: daemon refused: x");
  Selector sel("gw1", ThreeRelays());
  Dialer d;
  d.next = refused;
  auto booked = sel.dialPriority(d.fn());
  ASSERT_FALSE(booked.ok());
  EXPECT_TRUE(base::Is(booked.error(), kErrNoRelayLive));
  EXPECT_TRUE(base::Is(booked.error(), refused));
  ASSERT_NE(base::As<RelayOpen>(booked.error()), nullptr);
  EXPECT_EQ(base::As<RelayOpen>(booked.error())->relay, "A");

  const base::Error aborted = walkAbort(refused);
  d.next = aborted;
  auto passed = sel.dialPriority(d.fn());
  ASSERT_FALSE(passed.ok());
  EXPECT_TRUE(passed.error().SameAs(aborted));
  EXPECT_EQ(base::As<RelayOpen>(passed.error()), nullptr);

  Selector empty("gw1", {});
  auto none = empty.dialPriority(d.fn());
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().SameAs(kErrNoRelayListed));
  EXPECT_TRUE(base::Is(none.error(), kErrNoRelayLive));
}

TEST(DialPriority, RepeatedFailuresKeepDiallingTheFirst) {
  Selector sel("gw1", ThreeRelays());
  Dialer d;
  d.next = base::MakeError("boom");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(sel.dialPriority(d.fn()).ok());
  ASSERT_EQ(d.dialled.size(), 3u);
  for (const DialTarget& t : d.dialled) EXPECT_EQ(t.relay, "A");
}

TEST(NoteCarrierWait, Table) {
  // (carrier wait refused, exhausted) -> note; an empty dial clears the mark.
  struct Case {
    bool refused;
    bool exhausted;
    std::string note;
  } cases[] = {
      {false, false, ""},
      {true, false, ""},
      {false, true, "no relay live or online"},
      {true, true, "no working carrier yet"},
  };
  for (const Case& c : cases) {
    Selector sel("gw1", ThreeRelays());
    sel.noteCarrierWait(c.refused);
    sel.setExhausted(c.exhausted);
    EXPECT_EQ(sel.carrierWaitRefused(), c.refused);
    EXPECT_EQ(sel.exhaustedNote(), c.note) << c.refused << c.exhausted;
  }

  Selector empty("gw1", {});
  empty.noteCarrierWait(true);
  Dialer d;
  EXPECT_FALSE(empty.dialPriority(d.fn()).ok());
  EXPECT_FALSE(empty.carrierWaitRefused());
  EXPECT_EQ(empty.exhaustedNote(), "no relay live or online");
}

TEST(Slot, ScopedSelectorPutsThePreviousBack) {
  EXPECT_EQ(Current(), nullptr);
  auto outer = std::make_shared<Selector>("gw-outer", std::vector<Relay>{});
  {
    ScopedSelector a(outer);
    EXPECT_EQ(Current(), outer);
    {
      ScopedSelector b(std::make_shared<Selector>("gw-inner", std::vector<Relay>{}));
      ASSERT_NE(Current(), nullptr);
      EXPECT_EQ(Current()->gateway(), "gw-inner");
    }
    EXPECT_EQ(Current(), outer);
    Install(nullptr);
    EXPECT_EQ(Current(), nullptr);
  }
  EXPECT_EQ(Current(), nullptr);
}

}  // namespace
}  // namespace selector_test
}  // namespace vantel::relay_select
