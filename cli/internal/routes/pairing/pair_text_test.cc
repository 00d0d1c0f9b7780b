#include "cli/internal/routes/pairing/pair_text.h"

#include <gtest/gtest.h>

#include "cli/internal/routes/client_auth/sshkey.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::pairing {
namespace pair_text_test {
namespace {

using namespace std::chrono_literals;

TEST(PairTextTest, ElapsedText) {
  const struct {
    base::Duration d;
    std::string want;
  } cases[] = {{-5s, "0s"}, {0s, "0s"}, {59s, "59s"}, {60s, "1m 00s"}, {65s, "1m 05s"},
               {3599s, "59m 59s"}, {3600s, "1h 00m"}, {3600s + 61s, "1h 01m"}, {1500ms, "1s"}};
  for (const auto& c : cases) EXPECT_EQ(PairElapsedText(c.d), c.want) << c.d.count();
}

PairView View(PairState st) {
  PairView v;
  v.state = st;
  return v;
}

TEST(PairTextTest, StatusText) {
  PairView pending = View(PairState::kPending);
  pending.elapsed = 65s;
  pending.tick = 1;
  PairView stopped = pending;
  stopped.stopped = true;
  stopped.elapsed = 600s;
  PairView negative_tick = pending;
  negative_tick.tick = -1;
  PairView checking_alice = View(PairState::kChecking);
  checking_alice.user = "alice";
  PairView unreachable_why = View(PairState::kUnreachable);
  unreachable_why.reason = "no route";
  const struct {
    PairView v;
    bool probing;
    std::string want;
  } cases[] = {
      {View(PairState::kPaired), false, "paired"},
      {View(PairState::kPaired), true, "paired · checking…"},
      {View(PairState::kNotPaired), false, "not paired"},
      {pending, false, "waiting for approval .. · 1m 05s"},
      {pending, true, "waiting for approval .. · 1m 05s · checking…"},
      {negative_tick, false, "waiting for approval ... · 1m 05s"},
      {stopped, false, "waiting for approval · 10m 00s · stopped — s re-send key"},
      {View(PairState::kChecking), true, "checking…"},
      {checking_alice, true, "checking… — alice"},
      {View(PairState::kUnreachable), false, "unreachable"},
      {unreachable_why, true, "unreachable — no route · checking…"},
      {View(PairState::kUserRefused), false, "unreachable"},
  };
  for (const auto& c : cases) EXPECT_EQ(PairStatusText(c.probing, c.v), c.want);
}

TEST(PairTextTest, DotsCycleWithTheTick) {
  PairView v = View(PairState::kPending);
  const char* want[] = {".", "..", "...", "."};
  for (int t = 0; t < 4; ++t) {
    v.tick = t;
    EXPECT_EQ(PairPendingStatus(v), std::string("waiting for approval ") + want[t] + " · 0s");
  }
}

TEST(PairTextTest, Header) {
  PairView v = View(PairState::kPending);
  v.gateway = "lab";
  v.key_fp = "SHA256:abc";
  const struct {
    PairState st;
    std::string gw_fp;
    PairForm form;
    std::string want_fp;
    std::string want_key;
  } cases[] = {
      {PairState::kPending, "0123456789abcdef", PairForm::kPending, "01234567", "SHA256:abc"},
      {PairState::kNotPaired, "0123456789ABCDEF", PairForm::kNotPaired, "01234567", "SHA256:abc"},
      {PairState::kUnreachable, "01234567x", PairForm::kUnreachable, "01234567x", ""},
      {PairState::kChecking, "01234567", PairForm::kChecking, "01234567", ""},
      {PairState::kPaired, "local", PairForm::kNone, "local", "SHA256:abc"},
      {PairState::kUserRefused, "", PairForm::kNone, "", "SHA256:abc"},
  };
  for (const auto& c : cases) {
    v.state = c.st;
    v.gw_fp = c.gw_fp;
    PairHeader h = PairPickerHeader(false, v);
    EXPECT_TRUE(h.active);
    EXPECT_EQ(h.form, c.form) << c.gw_fp;
    EXPECT_EQ(h.gw_fp, c.want_fp);
    EXPECT_EQ(h.key_fp, c.want_key);
    EXPECT_EQ(h.gateway, "lab");
    EXPECT_EQ(h.status, PairStatusText(false, v));
  }
}

TEST(PairTextTest, KeyChooserScreen) {
  auto a = client_auth::GenerateEd25519("a");
  auto b = client_auth::GenerateEd25519("b");
  ASSERT_TRUE(a.ok() && b.ok());
  std::vector<PairKey> rows = PairKeyChoices({a->signer, b->signer});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].fp, client_auth::FingerprintSHA256(a->signer->Public()));
  EXPECT_EQ(rows[1].comment, "");  // a key file's row has no comment
  rows[1].comment = "me@laptop";
  const std::string client(build_channel::Names().Client);
  const std::string want = "\x1b[?25l\x1b[2J\x1b[H\x1b[7m " + client +
                           " pairing \x1b[0m\r\n\r\n"
                           "  which key should this gateway trust?\r\n"
                           "  \x1b[2mpairing enrols exactly one — the others stay untrusted\x1b[0m\r\n\r\n"
                           "    " + rows[0].fp + "\r\n"
                           "  ▸ " + rows[1].fp + "  me@laptop\r\n"
                           "\r\n"
                           "  ↑↓ / j k  select   enter  pair with this key   q  cancel\r\n";
  EXPECT_EQ(RenderPairKeys(rows, 1), want);
}

TEST(PairTextTest, PickerTexts) {
  EXPECT_EQ(PairRowLabel(PairForm::kNotPaired), "pair");
  EXPECT_EQ(PairRowLabel(PairForm::kPending), "waiting…");
  EXPECT_EQ(PairRowLabel(PairForm::kUnreachable), "continue");
  EXPECT_EQ(PairRowLabel(PairForm::kChecking), "checking…");
  const std::string client(build_channel::Names().Client);
  PairView v = View(PairState::kPending);
  EXPECT_EQ(PairNotice(v), "approve from an already-paired device:\n" + client +
                               " devices approve <fingerprint>\nfirst device here? add the key to the tenant's "
                               "authorized_keys on the gateway");
  v.key_fp = "SHA256:xyz";
  EXPECT_NE(PairNotice(v).find(client + " devices approve SHA256:xyz\n"), std::string::npos);
  EXPECT_EQ(PairNotice(View(PairState::kUnreachable)), "");
  using Hints = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(PairHints(PairForm::kPending, true),
            (Hints{{"re-check", "c"}, {"re-send key", "s"}, {"relays", "l"}, {"quit", "q"}}));
  EXPECT_EQ(PairHints(PairForm::kChecking, false), (Hints{{"quit", "q"}}));
}

}  // namespace
}  // namespace pair_text_test
}  // namespace vantel::pairing
