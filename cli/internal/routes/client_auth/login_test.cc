#include "cli/internal/routes/client_auth/login.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/internal/routes/client_auth/signers.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"

namespace vantel::client_auth {
namespace login_test {
namespace {

using testkeys::HasNote;
using testkeys::Keygen;
using testkeys::KeygenFingerprint;
using testkeys::PubLine;
using testkeys::Scenario;
using testkeys::StartStandin;

std::shared_ptr<Signer> FileSigner(const std::string& path) {
  auto set = LoadSigners(path);
  EXPECT_TRUE(set.ok()) << set.error().Text();
  return set.ok() ? set->signers.at(0) : nullptr;
}

base::Result<NamedLogin> LoginTo(const standin::DaemonStandin& s, const std::vector<std::shared_ptr<Signer>>& signers,
                                 const std::string& user = "alice", const Origin& origin = {}) {
  auto conn = s.Dial();
  if (!conn.ok()) return conn.error();
  (*conn)->SetDeadline(testkeys::Soon());
  auto login = AuthenticateNamed(**conn, user, signers, "local", origin);
  if (!login.ok()) {
    // The stand-in closes once it has logged what it made of our last frame.
    (void)base::ReadAll(**conn);
  }
  return login;
}

TEST(Login, KeyFilesOfEveryTypeAgainstTheStandin) {
  testing::TempDir dir;
  struct Case {
    std::string type, bits;
  } cases[] = {{"ed25519", ""}, {"rsa", "3072"}, {"ecdsa", "256"}, {"ecdsa", "384"}, {"ecdsa", "521"}};
  std::vector<std::string> paths, lines;
  for (const Case& c : cases) {
    paths.push_back(Keygen(dir.path(), c.type + c.bits, c.type, c.bits));
    lines.push_back(PubLine(paths.back()));
  }
  auto s = StartStandin(Scenario(lines, R"(,"instance_id":"box-7","result":{"box_name":"lab","box_default_name":"lab1","box_aliases":["a","b"]})"));
  ASSERT_TRUE(s);
  for (const std::string& path : paths) {
    auto login = LoginTo(*s, {FileSigner(path)});
    ASSERT_TRUE(login.ok()) << path << ": " << login.error().Text();
    EXPECT_TRUE(login->result.ok);
    EXPECT_EQ(login->result.server_version, "v0.5.0");
    EXPECT_EQ(login->result.box_name, "lab");
    EXPECT_EQ(login->names.DefaultName, "lab1");
    EXPECT_EQ(login->names.Aliases, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(login->instance_id, "box-7");
    std::string fp = KeygenFingerprint(path);
    EXPECT_TRUE(HasNote(*s, "signature verified for " + fp + " (" + base::strings::Fields(PubLine(path))[0] + ")"))
        << path;
  }
}

TEST(Login, HelloCarriesKeysDeviceNameAndCleanedSource) {
  testing::TempDir dir;
  std::string key = Keygen(dir.path(), "k", "ed25519");
  auto s = StartStandin(Scenario({PubLine(key)}));
  ASSERT_TRUE(s);
  ScopedDeviceNameOps names({[] { return std::string("al ice"); }, [] { return std::string("h\xc3\xa9st"); }});
  Defaults().ClientKind = "cli";
  Origin origin;
  origin.BoxName = "lab";
  origin.Relay = std::string(65, 'r');
  origin.Face = "face";
  auto login = LoginTo(*s, {FileSigner(key)}, "alice", origin);
  Defaults().ClientKind.clear();
  ASSERT_TRUE(login.ok()) << login.error().Text();
  auto log = s->FrameLog();
  ASSERT_TRUE(log.ok());
  const base::json::Value* hello = nullptr;
  for (const auto& l : *log) {
    if (l.kind == "auth" && l.dir == "in" && l.json["kind"].text() == "auth.hello") hello = &l.json["payload"];
  }
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ((*hello)["user"].text(), "alice");
  EXPECT_EQ((*hello)["pubkeys"][0].text(), PubLine(key) + " al-ice@h--st");
  EXPECT_EQ((*hello)["client_kind"].text(), "cli");
  EXPECT_EQ((*hello)["client_via"].text(), "local");
  EXPECT_EQ((*hello)["box_name"].text(), "lab");
  EXPECT_EQ(hello->Find("client_relay"), nullptr);
  EXPECT_EQ(hello->Find("client_face"), nullptr);
  EXPECT_EQ(hello->Find("role"), nullptr);
}

TEST(Login, ViaUsesTheDefaultOriginAndTheKindOverride) {
  testing::TempDir dir;
  std::string key = Keygen(dir.path(), "k", "ed25519");
  auto s = StartStandin(Scenario({PubLine(key)}, R"(,"instance_id":"i-9")"));
  ASSERT_TRUE(s);
  Defaults().ClientKind = "cli";
  Defaults().ClientKindOverride = "app";
  Defaults().HelloOriginSID = "s-1";
  Defaults().HelloOriginGateway = "gw";
  auto conn = s->Dial();
  ASSERT_TRUE(conn.ok());
  (*conn)->SetDeadline(testkeys::Soon());
  auto login = AuthenticateVia(**conn, "alice", {FileSigner(key)}, "ssh");
  Defaults() = HelloDefaults{};
  ASSERT_TRUE(login.ok()) << login.error().Text();
  EXPECT_EQ(login->instance_id, "i-9");
  auto log = s->FrameLog();
  ASSERT_TRUE(log.ok());
  const base::json::Value* hello = nullptr;
  for (const auto& l : *log) {
    if (l.kind == "auth" && l.dir == "in" && l.json["kind"].text() == "auth.hello") hello = &l.json["payload"];
  }
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ((*hello)["client_kind"].text(), "app");
  EXPECT_EQ((*hello)["client_via"].text(), "ssh");
  EXPECT_EQ((*hello)["origin_sid"].text(), "s-1");
  EXPECT_EQ((*hello)["origin_gateway"].text(), "gw");
  EXPECT_EQ(hello->Find("origin_gateway_fp"), nullptr);
  EXPECT_EQ(hello->Find("box_name"), nullptr);
}

TEST(Login, FaultModes) {
  testing::TempDir dir;
  std::string key = Keygen(dir.path(), "k", "ed25519");
  std::string other = Keygen(dir.path(), "pending", "ed25519");
  std::string line = PubLine(key);
  struct Case {
    std::string login_extra;  // members added to the scenario's login object
    std::string user;
    std::string key;
    std::string want;         // the error's text (prefix when want_prefix)
    bool want_prefix = false;
    std::vector<base::Error> is;
    std::vector<base::Error> is_not;
    std::string note;         // a note the stand-in must have logged
  };
  std::vector<Case> cases = {
      {R"(,"fault":"early_ok")", "alice", key,
       R"(client_auth: read sign request: protocol: expected auth frame "auth.sign-request", got "auth.result")"},
      {R"(,"fault":"close_after_hello")", "alice", key, "client_auth: read sign request: EOF", false,
       {ErrConnectionClosed}},
      {R"(,"fault":"missing_tag")", "alice", key, "client_auth: challenge missing vantel domain tag — refusing to sign",
       false, {kErrChallengeMissing}, {}, "client declined to sign: challenge missing vantel domain tag"},
      {R"(,"fault":"other_user")", "alice", key,
       R"(client_auth: challenge bound to a different user — refusing to sign: bound to "someone-else", hello claimed "alice")",
       false, {kErrChallengeBound}, {}, "client declined to sign: challenge not bound to the claimed user"},
      {R"(,"fault":"user_case")", "alice", key,
       R"(client_auth: challenge bound to a different user — refusing to sign: bound to "ALICE", hello claimed "alice")",
       false, {kErrChallengeBound}},
      {R"(,"fault":"short_41")", "alice", key,
       "client_auth: challenge bound to a different user — refusing to sign: user field unreadable", false,
       {kErrChallengeBound}},
      {R"(,"fault":"not_offered")", "alice", key, "client_auth: server requested a key not offered", false,
       {kErrKeyNotOffered}, {}, "client declined to sign: no private key for requested pubkey"},
      {R"(,"fault":"refuse_after_sign")", "alice", key, "client_auth: server refused authentication: refused after signing",
       false, {ErrServerRefused}, {PendingApprovalError(), TenantRefusedError()}},
      {R"(,"refused_users":["mallory"])", "mallory", key,
       R"(client_auth: gateway refused the user before any key challenge: user "mallory" is not allowed on this gateway)",
       false, {TenantRefusedError(), ErrServerRefused}, {PendingApprovalError()}},
      {"", "alice", other, "client_auth: key pending approval: key pending approval on this box: SHA256:", true,
       {PendingApprovalError(), ErrServerRefused}, {TenantRefusedError()}},
      {R"(,"unknown_keys":"refuse")", "alice", other, "client_auth: server refused authentication: key SHA256:", true,
       {ErrServerRefused}, {PendingApprovalError()}},
  };
  for (const Case& c : cases) {
    auto s = StartStandin(Scenario({line}, c.login_extra));
    ASSERT_TRUE(s);
    auto login = LoginTo(*s, {FileSigner(c.key)}, c.user);
    ASSERT_FALSE(login.ok()) << c.login_extra;
    const base::Error& err = login.error();
    if (c.want_prefix) {
      EXPECT_TRUE(base::strings::HasPrefix(err.Text(), c.want)) << err.Text();
    } else {
      EXPECT_EQ(err.Text(), c.want) << c.login_extra;
    }
    for (const auto& e : c.is) EXPECT_TRUE(base::Is(err, e)) << c.login_extra << " is " << e.Text();
    for (const auto& e : c.is_not) EXPECT_FALSE(base::Is(err, e)) << c.login_extra << " is not " << e.Text();
    if (!c.note.empty()) {
      EXPECT_TRUE(HasNote(*s, c.note)) << c.note;
    }
  }
}

TEST(Login, EarlyPendingRefusalIsPendingApproval) {
  testing::TempDir dir;
  std::string key = Keygen(dir.path(), "k", "ed25519");
  auto s = StartStandin(Scenario(
      {}, R"(,"refused_users":["bob"],"refused_reason":"key pending approval for %s \u001b[31m\u202e")"));
  ASSERT_TRUE(s);
  auto login = LoginTo(*s, {FileSigner(key)}, "bob");
  ASSERT_FALSE(login.ok());
  const base::Error& err = login.error();
  EXPECT_TRUE(base::Is(err, PendingApprovalError()));
  EXPECT_TRUE(base::Is(err, ErrServerRefused));
  EXPECT_FALSE(base::Is(err, TenantRefusedError()));
  // The reason is cleaned before it can reach a terminal.
  EXPECT_EQ(err.Text(), R"(client_auth: key pending approval: key pending approval for "bob" ?[31m?)");
}

TEST(Login, InstanceIdOnlyWhenValid) {
  testing::TempDir dir;
  std::string key = Keygen(dir.path(), "k", "ed25519");
  for (const char* fault : {"instance_slash", "instance_65"}) {
    auto s = StartStandin(Scenario({PubLine(key)}, std::string(R"(,"fault":")") + fault + "\""));
    ASSERT_TRUE(s);
    auto login = LoginTo(*s, {FileSigner(key)});
    ASSERT_TRUE(login.ok()) << fault << ": " << login.error().Text();
    EXPECT_EQ(login->instance_id, "") << fault;
  }
}

TEST(Login, SilentDaemonMeetsTheCallersDeadline) {
  testing::TempDir dir;
  std::string key = Keygen(dir.path(), "k", "ed25519");
  auto s = StartStandin(Scenario({PubLine(key)}, R"(,"fault":"silent")"));
  ASSERT_TRUE(s);
  auto conn = s->Dial();
  ASSERT_TRUE(conn.ok());
  (*conn)->SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
  auto login = AuthenticateNamed(**conn, "alice", {FileSigner(key)}, "local", {});
  ASSERT_FALSE(login.ok());
  EXPECT_TRUE(base::Is(login.error(), base::kTimeout)) << login.error().Text();
  EXPECT_FALSE(base::Is(login.error(), ErrConnectionClosed));
}

TEST(Login, NoSignersWritesNothing) {
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok());
  auto login = AuthenticateNamed(*pair->first, "alice", {}, "", {});
  EXPECT_TRUE(base::Is(login.error(), kErrNoSigningKeys));
  pair->first->Close();
  auto rest = base::ReadAll(*pair->second);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(*rest, "");
}

TEST(Login, OversizedHelloFailsBeforeWriting) {
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok());
  auto key = GenerateEd25519("c");
  ASSERT_TRUE(key.ok());
  Origin origin;
  origin.BoxName = std::string(9000, 'b');
  auto login = AuthenticateNamed(*pair->first, "alice", {key->signer}, "", origin);
  ASSERT_FALSE(login.ok());
  EXPECT_TRUE(base::strings::HasPrefix(login.error().Text(), "client_auth: write hello: protocol: auth payload too large ("));
  EXPECT_TRUE(base::strings::HasSuffix(login.error().Text(), " bytes, max 8192) — offer fewer keys"));
  pair->first->Close();
  auto rest = base::ReadAll(*pair->second);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(*rest, "");
}

// A scripted daemon on a socketpair: the seventeenth key is never offered and
// cannot be asked for.
TEST(Login, SeventeenSignersOfferSixteen) {
  std::vector<std::shared_ptr<Signer>> signers;
  for (int i = 0; i < 17; ++i) {
    auto k = GenerateEd25519("c");
    ASSERT_TRUE(k.ok());
    signers.push_back(k->signer);
  }
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok());
  pair->second->SetDeadline(testkeys::Soon());
  protocol::AuthHello hello;
  protocol::AuthSignResponse answer;
  std::thread daemon([&] {
    ASSERT_FALSE(protocol::ReadAuthExpect(*pair->second, protocol::kAuthHello, &hello));
    std::string data;
    PutString(data, kDomainTag);
    PutString(data, "alice");
    protocol::AuthSignRequest req{AuthorizedKey(signers[16]->Public()), base::json::Bytes(data)};
    ASSERT_FALSE(protocol::WriteAuth(*pair->second, protocol::kAuthSignRequest, req));
    ASSERT_FALSE(protocol::ReadAuthExpect(*pair->second, protocol::kAuthSignResponse, &answer));
  });
  auto login = AuthenticateNamed(*pair->first, "alice", signers, "", {});
  daemon.join();
  EXPECT_TRUE(base::Is(login.error(), kErrKeyNotOffered));
  EXPECT_EQ(hello.pubkeys.size(), 16u);
  EXPECT_EQ(answer.err, "no private key for requested pubkey");
  EXPECT_TRUE(answer.sig.empty());
}

TEST(Login, PeerMustBeRootOrUs) {
  EXPECT_FALSE(CheckPeerUid(0, 1000));
  EXPECT_FALSE(CheckPeerUid(1000, 1000));
  base::Error err = CheckPeerUid(1001, 1000);
  EXPECT_TRUE(base::Is(err, kErrLocalPeer));
  EXPECT_EQ(err.Text(), "client_auth: local daemon is not run by root or by this user (daemon uid 1001, ours 1000)");
}

TEST(DeviceName, Table) {
  struct Case {
    std::string user, host, want;
  } cases[] = {
      {"al ice", "box", "al-ice@box"},
      {"alice", "h\xc3\xa9", "alice@h--"},
      {"alice", "", "alice"},
      {"", "box.lan", "box.lan"},
      {"", "", ""},
      {std::string(40, 'u'), std::string(29, 'h'), std::string(40, 'u') + "@" + std::string(23, 'h')},
  };
  for (const Case& c : cases) {
    ScopedDeviceNameOps ops({[&] { return c.user; }, [&] { return c.host; }});
    EXPECT_EQ(DeviceName(), c.want);
  }
}

TEST(ChallengeInstanceID, Fields) {
  std::string base;
  PutString(base, kDomainTag);
  PutString(base, "alice");
  PutString(base, "opaque");
  std::string id;
  std::string good = base;
  PutString(good, "inst-1");
  EXPECT_TRUE(ChallengeInstanceID(good, id));
  EXPECT_EQ(id, "inst-1");
  std::string dot = base;
  PutString(dot, ".hidden");
  EXPECT_FALSE(ChallengeInstanceID(dot, id));
  EXPECT_FALSE(ChallengeInstanceID(base, id));
  EXPECT_EQ(id, "");
}

}  // namespace
}  // namespace login_test
}  // namespace vantel::client_auth
