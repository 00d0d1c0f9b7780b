#include "core/protocol/auth.h"

#include <gtest/gtest.h>

#include <string>

#include "base/io.h"
#include "core/protocol/frame.h"

namespace vantel::protocol {
namespace auth_test {
namespace {

// A hello whose encoded envelope is exactly n bytes.
AuthHello HelloOfSize(std::size_t n) {
  AuthHello h;
  h.user = "u";
  auto size = [&] {
    AuthFrame f{kAuthHello, *base::json::Marshal(h)};
    return base::json::Marshal(f)->size();
  };
  h.pubkeys = {""};
  std::size_t base = size();
  h.pubkeys[0] = std::string(n - base, 'k');
  return h;
}

TEST(WriteAuth, LimitIsTheWholeEnvelope) {
  base::StringWriter w;
  ASSERT_FALSE(WriteAuth(w, kAuthHello, HelloOfSize(8192)));
  EXPECT_EQ(w.data().size(), 4u + 8192u);

  base::StringWriter w2;
  base::Error err = WriteAuth(w2, kAuthHello, HelloOfSize(8193));
  EXPECT_EQ(err.Text(), "protocol: auth payload too large (8193 bytes, max 8192) — offer fewer keys");
  EXPECT_EQ(w2.writes(), 0);
}

TEST(ReadAuth, RoundTripAndErrors) {
  base::StringWriter w;
  AuthSignRequest req{"ssh-ed25519 AAAA", base::json::Bytes(std::string("\x00\x01", 2))};
  ASSERT_FALSE(WriteAuth(w, kAuthSignRequest, req));
  ASSERT_FALSE(WriteAuth(w, kAuthResultKind, base::json::Raw()));
  base::StringReader r(w.data());
  AuthSignRequest got;
  ASSERT_FALSE(ReadAuthExpect(r, kAuthSignRequest, &got));
  EXPECT_EQ(got.pubkey, req.pubkey);
  EXPECT_EQ(got.data, req.data);
  base::Error err = ReadAuthExpect<AuthResult>(r, kAuthSignRequest, nullptr);
  EXPECT_EQ(err.Text(), R"(protocol: expected auth frame "auth.sign-request", got "auth.result")");

  base::StringWriter empty;
  ASSERT_FALSE(WriteFrame(empty, R"({"kind":""})"));
  base::StringReader er(empty.data());
  EXPECT_TRUE(base::Is(ReadAuth(er).error(), kErrEmptyAuthKind));

  base::StringWriter big;
  ASSERT_FALSE(WriteFrame(big, std::string(8193, ' ')));
  base::StringReader br(big.data());
  EXPECT_TRUE(base::Is(ReadAuth(br).error(), kErrFrameTooLarge));
}

TEST(ValidateClientSource, Rules) {
  struct Case {
    std::string relay, face, want;
  } cases[] = {
      {"relay-1", "face", ""},
      {std::string(64, 'r'), "", ""},
      {std::string(65, 'r'), "", "protocol: invalid hello client source: client_relay is 65 bytes, limit 64"},
      {"ok", "\xff", "protocol: invalid hello client source: client_face is not valid UTF-8"},
      {"a\x1b", "", "protocol: invalid hello client source: client_relay holds control or format character U+001B"},
      {"a\u0085", "", "protocol: invalid hello client source: client_relay holds control or format character U+0085"},
      {"", "x\u2028", "protocol: invalid hello client source: client_face holds control or format character U+2028"},
      {"", "x\u200b", "protocol: invalid hello client source: client_face holds control or format character U+200B"},
      {"z\u00e9", "", ""},
  };
  for (const Case& c : cases) {
    AuthHello h;
    h.client_relay = c.relay;
    h.client_face = c.face;
    base::Error err = h.ValidateClientSource();
    EXPECT_EQ(err.Text(), c.want) << c.relay;
    if (err) {
      EXPECT_TRUE(base::Is(err, kErrInvalidClientSource));
    }
  }
}

TEST(ServerAtLeast, Table) {
  struct Case {
    const char* version;
    const char* required;
    bool want;
  } cases[] = {
      {"dev", "9.9.9", true},      {"v0.4.0", "0.4.0", true},  {"0.4.1", "0.4.0", true},
      {"v0.3.99", "0.4.0", false}, {"1.2.3.4", "1.2.3", true}, {"1.2.3-rc1", "1.2.3", false},
      {"1.2", "1.2.0", false},     {"", "0.0.0", false},       {"v1.0.0", "0.99.99", true},
      {"18446744073709551616.0.0", "0.0.0", false},            {"vv1.0.0", "0.0.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ServerAtLeast(c.version, c.required), c.want) << c.version;
}

TEST(AdvertisedExtensions, KeepsValidOnesUpToSixteen) {
  AuthResult r;
  r.server_version = "v0.4.0";
  r.extensions.push_back({"Bad", "1.0.0", false, {}});
  r.extensions.push_back({"ok", "01.0.0", false, {}});
  r.extensions.push_back({"ok", "1.0.0", false, {"a", "a"}});
  r.extensions.push_back({"ok", "v1.0.0", false, {}});
  for (int i = 0; i < 20; ++i) r.extensions.push_back({"e" + std::to_string(i), "1.2.3", true, {"run"}});
  auto got = r.AdvertisedExtensions();
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got.front().name, "e0");
  EXPECT_EQ(got.back().name, "e15");
  r.server_version = "v0.3.9";
  EXPECT_TRUE(r.AdvertisedExtensions().empty());
}

}  // namespace
}  // namespace auth_test
}  // namespace vantel::protocol
