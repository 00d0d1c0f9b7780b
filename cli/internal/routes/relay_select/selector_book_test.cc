// The selector over a gateway's saved preferences: what it dials, what it
// books and what reaches the gateway's file, with a scripted dial, an
// injected clock and injected local networks.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"
#include "cli/internal/routes/relay_select/relay_errors.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/relay_select/selector_init.h"

namespace vantel::relay_select {
namespace selector_book_test {
namespace {

const base::Time kT0 = base::Time::Date(2026, 12, 15, 22, 0, 0);

// gw: system s (LAN address 10.1.0.5), edges e1 and e2 (e2 offers a LAN face
// and one that is not dialable).
constexpr const char* kBookExport = R"({"schema":2,
  "gateways":[{"id":"gw","relays":{"system":"s","edges":["e1","e2"]}},
              {"id":"gw-b","relays":{"system":"e1"}}],
  "relays":[{"id":"s","kind":"system","origin":"wss://s.test","lan":["wss://10.1.0.5:7443"]},
            {"id":"e1","kind":"edge","origin":"wss://e1.test"},
            {"id":"e2","kind":"edge","origin":"wss://e2.test",
             "faces":[{"address":"wss://10.2.0.9","face":"lan","pick":"wss://10.2.0.9@e2a","dialable":true},
                      {"address":"wss://old.e2","face":"edge","pick":"wss://old.e2@e2b","dialable":false}]}]})";

relay_pref::Network Net(const char* ip, int prefix) { return {.ip = *relay_pref::ParseIP(ip), .prefix = prefix}; }

std::shared_ptr<base::Conn> OpenConn() {
  auto pair = base::SocketPair();
  EXPECT_TRUE(pair.ok());
  (void)pair->second->Close();
  return pair->first;
}

// Every write the selector asks for, in order.
struct Writes {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> seen;
  Selector::WriteFn fn() {
    return [this](const std::string& path, std::string_view bytes) {
      std::lock_guard lk(mu);
      seen.emplace_back(path, std::string(bytes));
      return base::Error();
    };
  }
  std::size_t count() {
    std::lock_guard lk(mu);
    return seen.size();
  }
};

class Book : public ::testing::Test {
 protected:
  // A selector for gw built from the export over the saved state, with the
  // clock at now_ and networks_ as the local networks.
  std::shared_ptr<Selector> Build(relay_pref::State state, std::string chosen = "") {
    auto m = quillane_matrix::Parse(kBookExport);
    EXPECT_TRUE(m.ok());
    return std::make_shared<Selector>(Selector::Init{
        .dir = dir_.path(),
        .gateway = "gw",
        .matrix = *m,
        .state = std::move(state),
        .chosen = std::move(chosen),
        .set = quillane_matrix::MatrixRelaySet(**m, "gw"),
        .seams = Seams(),
    });
  }
  Selector::Seams Seams() {
    return {.now = [this] { return now_; },
            .networksFn = [this] {
              std::lock_guard lk(net_mu_);
              return networks_;
            },
            .writeFile = writes_.fn()};
  }
  void SetNetworks(relay_pref::Networks n) {
    std::lock_guard lk(net_mu_);
    networks_ = std::move(n);
  }
  // Dials recorded; each answers with the next scripted error (none: a
  // connection).
  Selector::DialFn Dial(std::vector<base::Error> outcomes = {}) {
    return [this, outcomes](const std::string& relay, const std::string& pick)
               -> base::Result<std::shared_ptr<base::Conn>> {
      const std::size_t n = dialled_.size();
      dialled_.push_back(DialTarget{relay, pick});
      if (n < outcomes.size() && outcomes[n]) return outcomes[n];
      return OpenConn();
    };
  }

  vantel::testing::TempDir dir_;
  base::Time now_ = kT0;
  std::mutex net_mu_;
  relay_pref::Networks networks_ = {Net("127.0.0.1", 8), Net("10.2.0.1", 16)};
  Writes writes_;
  std::vector<DialTarget> dialled_;
};

TEST_F(Book, TheLANRelayFirstOnItsSavedFaceAndTheSuccessSaved) {
  auto sel = Build({.relays = {{.id = "e2", .pick = "wss://10.2.0.9@e2a"}}});
  // s's LAN address is on no local network: unreachable from the start.
  EXPECT_EQ(sel->snapshot().state.relays[1], (relay_pref::Relay{.id = "s", .observed = "unreachable"}));
  EXPECT_EQ(writes_.count(), 0u);  // construction saves nothing

  auto conn = sel->dialPriority(Dial());
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  (void)(*conn)->Close();
  // s is off-subnet and left out; e2 has no LAN address of its own, so the
  // list order holds.
  EXPECT_EQ(dialled_, (std::vector<DialTarget>{{"e2", "wss://10.2.0.9@e2a"}}));
  ASSERT_EQ(writes_.count(), 1u);
  EXPECT_EQ(writes_.seen[0].first, relay_pref::GatewayPath(dir_.path(), "gw"));
  EXPECT_EQ(writes_.seen[0].second, *relay_pref::EncodeGateway(sel->snapshot().state, ""));
  EXPECT_EQ(sel->snapshot().state.relays[0].observed, "reachable");
  EXPECT_EQ(sel->lastTried(), (DialTarget{"e2", "wss://10.2.0.9@e2a"}));
}

TEST_F(Book, AFailingFirstRelayIsTheOnlyOneDialledAndNothingIsSaved) {
  auto sel = Build({.relays = {{.id = "e1"}, {.id = "e2"}, {.id = "s"}}});
  const base::Error refused = base::Error::New("quillane_transport: daemon refused: stream refused: busy");
  for (int i = 0; i < 3; ++i) {
    auto r = sel->dialPriority(Dial({refused, refused, refused}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "no relay live or online: relay e1: " + refused.Text());
  }
  EXPECT_EQ(dialled_, (std::vector<DialTarget>(3, DialTarget{"e1", ""})));
  EXPECT_EQ(writes_.count(), 0u);
  EXPECT_TRUE(sel->exhausted());
  // The note says what the dial met, not only that no relay is live.
  EXPECT_EQ(sel->exhaustedNote(), "relay e1 could not be reached: " + refused.Text());
  // A failed dial sets no cool-down and books no observation.
  EXPECT_EQ(sel->snapshot().state.relays[0], relay_pref::Relay{.id = "e1"});
}

TEST_F(Book, AWalkAbortPassesUntouched) {
  auto sel = Build({});
  sel->setExhausted(true);
  const base::Error aborted = walkAbort(base::Error::New("quillane_transport: dial"));
  auto r = sel->dialPriority(Dial({aborted}));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().SameAs(aborted));
  EXPECT_EQ(base::As<RelayOpen>(r.error()), nullptr);
  EXPECT_TRUE(sel->exhausted());  // as it was
  EXPECT_EQ(sel->lastTried(), dialled_.back());
  EXPECT_EQ(writes_.count(), 0u);
}

TEST_F(Book, APinDialsItsRelayAndFaceAndAnEmptyOrderDialsNothing) {
  auto sel = Build({.relays = {{.id = "e1"}, {.id = "e2"}, {.id = "s"}}});
  sel->setTransportPin({"e2", "wss://10.2.0.9@e2a"});
  ASSERT_TRUE(sel->dialPriority(Dial()).ok());
  EXPECT_EQ(dialled_, (std::vector<DialTarget>{{"e2", "wss://10.2.0.9@e2a"}}));

  // Everything cooling or off-subnet: nothing to dial.
  auto empty = Build({.relays = {{.id = "e1", .cooldown_until = kT0.Add(base::kMinute)},
                                 {.id = "e2", .cooldown_until = kT0.Add(base::kMinute)},
                                 {.id = "s"}}});
  dialled_.clear();
  auto none = empty->dialPriority(Dial());
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().SameAs(kErrNoRelayListed));
  EXPECT_TRUE(dialled_.empty());
  EXPECT_EQ(empty->exhaustedNote(), "no relay live or online");
  EXPECT_EQ(writes_.count(), 1u);  // the first selector's success only

  // A pin goes first whatever its cool-down.
  empty->setTransportPin({"e1", ""});
  ASSERT_TRUE(empty->dialPriority(Dial()).ok());
  EXPECT_EQ(dialled_, (std::vector<DialTarget>{{"e1", ""}}));

  // Once the cool-downs have run out the relays are dialled again.
  empty->setTransportPin({});
  now_ = kT0.Add(2 * base::kMinute);
  dialled_.clear();
  ASSERT_TRUE(empty->dialPriority(Dial()).ok());
  EXPECT_EQ(dialled_, (std::vector<DialTarget>{{"e1", ""}}));
  EXPECT_TRUE(empty->snapshot().state.relays[1].cooldown_until.IsZero());  // e2's lapsed one taken away
}

TEST_F(Book, AStaleFaceIsDialledOnTheRelaysOwnAddressWithANote) {
  auto sel = Build({.relays = {{.id = "e2", .pick = "wss://old.e2@e2b"}, {.id = "e1"}, {.id = "s"}}});
  ASSERT_TRUE(sel->dialPriority(Dial()).ok());
  EXPECT_EQ(dialled_, (std::vector<DialTarget>{{"e2", ""}}));
  const Selector::Snapshot snap = sel->snapshot();
  EXPECT_EQ(snap.stale_note,
            "relay wss://e2.test no longer offers wss://old.e2 — connecting on its own address instead (the pinned "
            "face is stale)");
  EXPECT_EQ(snap.state.relays[0].pick, "wss://old.e2@e2b");  // kept
}

TEST_F(Book, SyncDropsUnlistedChoicesAndRefusedPicks) {
  auto sel = Build({.relays = {{.id = "gone"}, {.id = "e1", .pick = "wss://h@"}, {.id = "e2", .skip = true}}},
                   "gone");
  const Selector::Snapshot snap = sel->snapshot();
  EXPECT_EQ(snap.chosen, "");
  EXPECT_EQ(snap.stale_note, "");
  ASSERT_EQ(snap.state.relays.size(), 3u);
  EXPECT_EQ(snap.state.relays[0].id, "e1");
  EXPECT_EQ(snap.state.relays[0].pick, "");
  EXPECT_EQ(snap.state.relays[2], (relay_pref::Relay{.id = "s", .observed = "unreachable"}));
  EXPECT_EQ(sel->takeInitWarning(),
            R"(relay face "wss://h@" names no relay after the "@" — the form is `<address>@<short-id>`)");
  EXPECT_EQ(sel->takeInitWarning(), "");
}

TEST_F(Book, TheChosenRelayComesFirstAndANamedRelayIsBookedAlike) {
  auto sel = Build({.relays = {{.id = "e1"}, {.id = "e2"}, {.id = "s"}}}, "s");
  ASSERT_TRUE(sel->dialPriority(Dial()).ok());  // chosen: first, even off-subnet
  const base::Error down = base::Error::New("quillane_transport: daemon refused: EOF");
  auto named = sel->dialRelay("e2", Dial({{}, down}));
  ASSERT_FALSE(named.ok());
  ASSERT_NE(base::As<RelayOpen>(named.error()), nullptr);
  EXPECT_EQ(base::As<RelayOpen>(named.error())->relay, "e2");
  EXPECT_EQ(dialled_, (std::vector<DialTarget>{{"s", ""}, {"e2", ""}}));
  EXPECT_EQ(writes_.count(), 1u);
}

TEST_F(Book, ANetworkChangeClearsLANCooldownsAndSavesOnce) {
  auto sel = Build({.relays = {{.id = "s", .cooldown_until = kT0.Add(base::kHour), .observed = "unreachable"},
                               {.id = "e1", .cooldown_until = kT0.Add(base::kHour)},
                               {.id = "e2"}}});
  EXPECT_FALSE(sel->checkNetwork());  // the networks it was built with
  SetNetworks({Net("10.2.0.1", 16), Net("127.0.0.1", 8)});
  EXPECT_FALSE(sel->checkNetwork());  // the same networks in another order
  EXPECT_EQ(writes_.count(), 0u);

  SetNetworks({Net("127.0.0.1", 8), Net("10.1.0.77", 16)});
  EXPECT_TRUE(sel->checkNetwork());
  EXPECT_FALSE(sel->checkNetwork());
  ASSERT_EQ(writes_.count(), 1u);
  const relay_pref::State st = sel->snapshot().state;
  EXPECT_TRUE(st.relays[0].cooldown_until.IsZero());   // s's LAN address is local now
  EXPECT_EQ(st.relays[0].observed, "unreachable");     // observations stay
  EXPECT_FALSE(st.relays[1].cooldown_until.IsZero());  // no LAN address: untouched

  // Every dial looks first: s is dialled as the LAN relay.
  ASSERT_TRUE(sel->dialPriority(Dial()).ok());
  EXPECT_EQ(dialled_, (std::vector<DialTarget>{{"s", ""}}));
}

TEST_F(Book, ALaterSnapshotIsNeverOverwrittenByAnEarlierOne) {
  auto sel = Build({});
  const std::string path = dir_.Join("relays.d/gw.json");
  const Selector::WriteFn disk = relay_pref::SaveBytes;
  sel->writeSnapshot(2, path, "second", disk);
  sel->writeSnapshot(1, path, "first", disk);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(path), "second");
  sel->writeSnapshot(3, path, "third", disk);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(path), "third");

  // Through the selector: many threads book dials at once; the file ends
  // with the last snapshot taken, whatever order the writes came in.
  sel->replaceSeams({.now = [] { return kT0; }, .writeFile = disk});
  std::vector<std::thread> dialers;
  for (int i = 0; i < 8; ++i) {
    dialers.emplace_back([&sel, i] {
      const std::string relay = i % 2 == 0 ? "e1" : "e2";
      for (int j = 0; j < 20; ++j) sel->markReachable(relay);
    });
  }
  for (std::thread& t : dialers) t.join();
  sel->markReachable("s");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(relay_pref::GatewayPath(dir_.path(), "gw")),
            *relay_pref::EncodeGateway(sel->snapshot().state, ""));
}

TEST_F(Book, SwitchingGatewaysLoadsTheirFileAndSaves) {
  ASSERT_FALSE(relay_pref::SaveGateway(dir_.path(), "gw-b", {.relays = {{.id = "e1", .observed = "reachable"}}}, "e1"));
  auto sel = Build({});
  auto [same, none] = sel->switchGateway("gw");
  EXPECT_FALSE(same);
  EXPECT_FALSE(sel->switchGateway("nope").first);
  auto [switched, warning] = sel->switchGateway("gw-b");
  EXPECT_TRUE(switched);
  EXPECT_FALSE(warning) << warning.Text();
  const Selector::Snapshot snap = sel->snapshot();
  EXPECT_EQ(snap.gateway, "gw-b");
  EXPECT_EQ(snap.chosen, "e1");
  ASSERT_EQ(writes_.count(), 1u);
  EXPECT_EQ(writes_.seen[0].first, relay_pref::GatewayPath(dir_.path(), "gw-b"));
}

#if !defined(NDEBUG) || defined(VANTEL_SANITIZED_BUILD)
TEST_F(Book, TakingTheLockInsideAWriteAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto sel = Build({});
        sel->replaceSeams({.writeFile = [&sel](const std::string&, std::string_view) {
          (void)sel->exhausted();
          return base::Error();
        }});
        sel->markReachable("e1");
      },
      "taking mu while holding writeMu");
}
#endif

TEST(LoadGatewayState, AFileThatFailsToLoadIsSetAside) {
  vantel::testing::TempDir dir;
  const std::string path = relay_pref::GatewayPath(dir.path(), "gw1");
  ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(path), 0700));
  ASSERT_FALSE(base::WriteFile(path, R"({"relays":)"));
  GatewayState st = loadGatewayState(dir.path(), "gw1");
  ASSERT_TRUE(st.err);
  EXPECT_EQ(st.err.Text().rfind("relay_pref: parse " + path + ": ", 0), 0u) << st.err.Text();
  EXPECT_NE(st.err.Text().find(" — relay preferences for gateway gw1 reset; the file was moved to " + path +
                               ".corrupt"),
            std::string::npos)
      << st.err.Text();
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(path + ".corrupt"), R"({"relays":)");
  EXPECT_FALSE(base::Stat(path)->exists);
  EXPECT_TRUE(st.state.relays.empty());

  // A file that cannot be moved: the reason says so.
  ASSERT_FALSE(base::Remove(path + ".corrupt"));
  ASSERT_FALSE(base::MkdirAll(path + ".corrupt/x", 0700));  // a non-empty folder in the way
  ASSERT_FALSE(base::WriteFile(path, "[", 0600));
  GatewayState stuck = loadGatewayState(dir.path(), "gw1");
  ASSERT_TRUE(stuck.err);
  EXPECT_NE(stuck.err.Text().find(" — relay preferences for gateway gw1 reset (could not move the file aside: "),
            std::string::npos)
      << stuck.err.Text();

  // A cool-down in the past loads as it was, for TakeLapsed to clear.
  ASSERT_FALSE(relay_pref::SaveGateway(dir.path(), "gw2", {.relays = {{.id = "r", .cooldown_until = kT0}}}, ""));
  GatewayState lapsed = loadGatewayState(dir.path(), "gw2");
  ASSERT_FALSE(lapsed.err);
  EXPECT_TRUE(lapsed.state.relays[0].cooldown_until.Equal(kT0));
  EXPECT_EQ(lapsed.state.TakeLapsed(kT0.Add(base::kSecond)), std::vector<std::string>{"r"});
}

// Pin compare-and-set: what a route switch does to the selector.
class Pin : public Book {};

TEST_F(Pin, SwapAndUndoChangeOnlyThePinTheyExpect) {
  auto sel = Build({.relays = {{.id = "e1"}, {.id = "e2"}, {.id = "s"}}}, "e1");
  EXPECT_EQ(sel->effectiveChosen(), "e1");
  struct Step {
    const char* what;
    DialTarget pin;
    std::string expect;
    bool ok;
    DialTarget after;
  };
  const Step steps[] = {
      {"an expect that is no longer so", {"e2", ""}, "s", false, {}},
      {"the chosen relay expected", {"e2", "wss://10.2.0.9@e2a"}, "e1", true, {"e2", "wss://10.2.0.9@e2a"}},
      {"the pin is now the one expected", {"s", "face"}, "e1", false, {"e2", "wss://10.2.0.9@e2a"}},
      {"an empty relay clears the pin and its face", {"", "x"}, "e2", true, {}},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    std::optional<DialTarget> prev = sel->swapTransportPin(st.pin, st.expect);
    EXPECT_EQ(prev.has_value(), st.ok);
    EXPECT_EQ(sel->transportPin(), st.after);
  }
  EXPECT_EQ(sel->effectiveChosen(), "e1");
  EXPECT_EQ(writes_.count(), 0u);  // a pin is never saved

  // Undo puts the previous pin back only over its own pin.
  std::optional<DialTarget> prev = sel->swapTransportPin({"e2", ""}, "e1");
  ASSERT_TRUE(prev);
  sel->setTransportPin({"s", ""});  // someone else pinned meanwhile
  sel->undoTransportPin({"e2", ""}, *prev);
  EXPECT_EQ(sel->transportPin(), (DialTarget{"s", ""}));
  sel->setTransportPin({"e2", ""});
  sel->undoTransportPin({"e2", ""}, *prev);
  EXPECT_EQ(sel->transportPin(), DialTarget{});
}

TEST_F(Pin, ThePreferredTargetIgnoresThePinAndTheRefResolvesFaces) {
  auto sel = Build({.relays = {{.id = "e1"}, {.id = "e2", .pick = "wss://10.2.0.9@e2a"}, {.id = "s"}}}, "e2");
  sel->setTransportPin({"s", ""});
  EXPECT_EQ(sel->preferredTarget(), (DialTarget{"e2", "wss://10.2.0.9@e2a"}));
  EXPECT_EQ(sel->effectiveChosen(), "s");

  auto face = sel->resolveTransportRef("wss://10.2.0.9@e2a");
  ASSERT_TRUE(face.ok()) << face.error().Text();
  EXPECT_EQ(*face, (DialTarget{"e2", "wss://10.2.0.9@e2a"}));
  auto relay = sel->resolveTransportRef("e1");
  ASSERT_TRUE(relay.ok());
  EXPECT_EQ(*relay, (DialTarget{"e1", ""}));
  EXPECT_FALSE(sel->resolveTransportRef("wss://old.e2@e2b").ok());  // not dialable
  EXPECT_FALSE(sel->resolveTransportRef("nope").ok());

  // Nothing usable: an empty preferred target.
  auto cold = Build({.relays = {{.id = "e1", .cooldown_until = kT0.Add(base::kMinute)},
                                {.id = "e2", .cooldown_until = kT0.Add(base::kMinute)},
                                {.id = "s"}}});
  EXPECT_EQ(cold->preferredTarget(), DialTarget{});
}

}  // namespace
}  // namespace selector_book_test
}  // namespace vantel::relay_select
