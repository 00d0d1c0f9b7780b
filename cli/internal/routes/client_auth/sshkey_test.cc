#include "cli/internal/routes/client_auth/sshkey.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/routes/client_auth/signers.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"

namespace vantel::client_auth {
namespace sshkey_test {
namespace {

using testkeys::Keygen;
using testkeys::KeygenFingerprint;
using testkeys::PubLine;

// Empty when ssh-keygen accepts the signer's signature of message as an ssh
// signature of the namespace "test" (`ssh-keygen -Y check-novalidate`); else
// what it said. The blob signed is the one that format signs, made here.
std::string CheckedBySshKeygen(Signer& signer, const testing::TempDir& dir, const std::string& message) {
  const std::string msg = dir.Join("message"), sum = dir.Join("message.sha512"), armored = dir.Join("message.sig");
  if (base::WriteFile(msg, message, 0600)) return "cannot write the message";
  const base::RunResult digest = testkeys::Run({"openssl", "dgst", "-sha512", "-binary", "-out", sum, msg});
  if (!digest.status.success()) return "openssl: " + digest.err;
  base::Result<std::string> hash = base::ReadFile(sum);
  if (!hash.ok()) return "no digest";
  auto fields = [&](std::string& out) {
    PutString(out, "test");
    PutString(out, "");
    PutString(out, "sha512");
  };
  std::string blob = "SSHSIG";
  fields(blob);
  PutString(blob, *hash);
  base::Result<std::string> sig = signer.Sign(blob);
  if (!sig.ok()) return "sign: " + sig.error().Text();
  std::string whole = "SSHSIG";
  PutU32(whole, 1);
  PutString(whole, signer.Public().wire);
  fields(whole);
  PutString(whole, *sig);
  const std::string b64 = base::base64::Encode(whole);
  std::string text = "-----BEGIN SSH SIGNATURE-----\n";
  for (std::size_t i = 0; i < b64.size(); i += 70) text += b64.substr(i, 70) + "\n";
  text += "-----END SSH SIGNATURE-----\n";
  if (base::WriteFile(armored, text, 0600)) return "cannot write the signature";
  const base::RunResult check = testkeys::Run(
      {"sh", "-c", "exec ssh-keygen -Y check-novalidate -n test -s \"$1\" < \"$2\"", "sh", armored, msg});
  return check.status.success() ? "" : check.out + check.err;
}

TEST(PrivateKey, EveryFormatSshKeygenWrites) {
  testing::TempDir dir;
  struct Case {
    std::string name, type, bits;
    std::vector<std::string> extra;
  } cases[] = {
      {"ed", "ed25519", "", {}},
      {"rsa", "rsa", "2048", {}},
      {"p256", "ecdsa", "256", {}},
      {"p384", "ecdsa", "384", {}},
      {"p521", "ecdsa", "521", {}},
      {"rsa-pem", "rsa", "2048", {"-m", "PEM"}},
      {"ec-pem", "ecdsa", "256", {"-m", "PEM"}},
      {"rsa-pkcs8", "rsa", "2048", {"-m", "PKCS8"}},
      {"ed-pkcs8", "ed25519", "", {"-m", "PKCS8"}},
  };
  for (const Case& c : cases) {
    std::string path = Keygen(dir.path(), c.name, c.type, c.bits, "", c.extra);
    auto text = base::ReadFile(path);
    ASSERT_TRUE(text.ok());
    auto signer = ParsePrivateKey(*text);
    ASSERT_TRUE(signer.ok()) << c.name << ": " << signer.error().Text();
    EXPECT_EQ(AuthorizedKey((*signer)->Public()), PubLine(path)) << c.name;
    EXPECT_EQ(FingerprintSHA256((*signer)->Public()), KeygenFingerprint(path + ".pub")) << c.name;
    auto sig = (*signer)->Sign("data");
    ASSERT_TRUE(sig.ok()) << c.name;
    WireReader r(*sig);
    std::string_view format;
    ASSERT_TRUE(r.String(format));
    EXPECT_EQ(format, c.type == "rsa" ? "rsa-sha2-512" : (*signer)->Public().type) << c.name;
    EXPECT_EQ(CheckedBySshKeygen(**signer, dir, "a message from " + c.name + "\n"), "") << c.name;
  }
}

// The PKCS#8 PEM form of the Ed25519 key of an unencrypted OpenSSH file
// (ssh-keygen writes Ed25519 keys only in its own form).
std::string Pkcs8Of(const std::string& openssh) {
  const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----", end = "-----END OPENSSH PRIVATE KEY-----";
  const std::size_t b = openssh.find(begin) + begin.size();
  std::string body;
  for (char c : openssh.substr(b, openssh.find(end) - b)) {
    if (c != '\n') body.push_back(c);
  }
  base::Result<std::string> raw = base::base64::Decode(body);
  if (!raw.ok()) return "";
  // Magic, cipher, kdf, its options, the key count, the public key, then
  // the private section: two check words, the type, the public half and
  // the seed followed by the public half.
  WireReader r(std::string_view(*raw).substr(sizeof "openssh-key-v1"));
  std::string_view skip, priv;
  std::uint32_t n = 0;
  if (!r.String(skip) || !r.String(skip) || !r.String(skip) || !r.U32(n) || !r.String(skip) || !r.String(priv)) return "";
  WireReader pr(priv);
  std::string_view both;
  if (!pr.U32(n) || !pr.U32(n) || !pr.String(skip) || !pr.String(skip) || !pr.String(both) || both.size() != 64) {
    return "";
  }
  const std::string der = std::string("\x30\x2e\x02\x01\x00\x30\x05\x06\x03\x2b\x65\x70\x04\x22\x04\x20", 16) +
                          std::string(both.substr(0, 32));
  return "-----BEGIN PRIVATE KEY-----\n" + base::base64::Encode(der) + "\n-----END PRIVATE KEY-----\n";
}

TEST(PrivateKey, AnEd25519KeySignsAlikeInEitherFormat) {
  // Read from an OpenSSH file the key signs by nettle, from PKCS#8 by
  // libcrypto. Ed25519 signatures are fixed by the key and the data, so the
  // two agree to the byte.
  testing::TempDir dir;
  const std::string path = Keygen(dir.path(), "ed", "ed25519");
  base::Result<std::string> openssh = base::ReadFile(path);
  ASSERT_TRUE(openssh.ok());
  const std::string pkcs8 = Pkcs8Of(*openssh);
  ASSERT_FALSE(pkcs8.empty());
  auto a = ParsePrivateKey(*openssh);
  auto b = ParsePrivateKey(pkcs8);
  ASSERT_TRUE(a.ok()) << a.error().Text();
  ASSERT_TRUE(b.ok()) << b.error().Text();
  EXPECT_EQ(AuthorizedKey((*b)->Public()), PubLine(path));
  for (const std::string& data : {std::string(), std::string("data"), std::string(100000, 'x')}) {
    auto sa = (*a)->Sign(data);
    auto sb = (*b)->Sign(data);
    ASSERT_TRUE(sa.ok() && sb.ok());
    EXPECT_EQ(base::base64::Encode(*sa), base::base64::Encode(*sb)) << data.size();
  }
  EXPECT_EQ(CheckedBySshKeygen(**b, dir, "signed from PKCS#8\n"), "");
}

TEST(PrivateKey, PassphraseProtectedIsDetectedNotPrompted) {
  testing::TempDir dir;
  for (auto extra : {std::vector<std::string>{}, std::vector<std::string>{"-m", "PEM"},
                     std::vector<std::string>{"-m", "PKCS8"}}) {
    std::string path = Keygen(dir.path(), "locked" + std::to_string(extra.size()) + (extra.empty() ? "" : extra[1]),
                              extra.empty() ? "ed25519" : "rsa", extra.empty() ? "" : "2048", "secret", extra);
    auto text = base::ReadFile(path);
    ASSERT_TRUE(text.ok());
    EXPECT_TRUE(base::Is(ParsePrivateKey(*text).error(), kErrPassphraseMissing)) << path;
  }
  std::string path = Keygen(dir.path(), "locked-i", "ed25519", "", "secret");
  auto set = LoadSigners(path);
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().Text(), base::Sprintf("client_auth: key %q is passphrase-protected; add it to your ssh-agent "
                                              "(ssh-add %s) and omit -i",
                                              path, path));
  auto person = LoadKeyFileOnly(path);
  EXPECT_EQ(person.error().Text(),
            base::Sprintf("client_auth: key %q is passphrase-protected; --role person needs an unencrypted key", path));
  EXPECT_TRUE(base::Is(LoadKeyFileOnly("").error(), kErrRolePersonNeedsKey));
  auto missing = LoadSigners(dir.Join("nope"));
  EXPECT_TRUE(base::strings::HasPrefix(missing.error().Text(),
                                       base::Sprintf("client_auth: read key %q: ", dir.Join("nope"))));
  ASSERT_TRUE(base::WriteFile(dir.Join("junk"), "not a key\n", 0600).ok());
  EXPECT_TRUE(base::strings::HasPrefix(LoadSigners(dir.Join("junk")).error().Text(),
                                       base::Sprintf("client_auth: parse key %q: ", dir.Join("junk"))));
}

TEST(PrivateKey, GeneratedKeyIsWhatSshKeygenReads) {
  testing::TempDir dir;
  auto key = GenerateEd25519("alice@box");
  ASSERT_TRUE(key.ok());
  std::string path = dir.Join("id");
  ASSERT_FALSE(base::WriteFile(path, key->pem, 0600));
  auto pub = testkeys::Run({"ssh-keygen", "-y", "-f", path});
  ASSERT_TRUE(pub.status.success()) << pub.err;
  EXPECT_EQ(base::strings::Fields(pub.out).at(1), base::strings::Fields(AuthorizedKey(key->signer->Public())).at(1));
  auto fp = testkeys::Run({"ssh-keygen", "-l", "-f", path});
  ASSERT_TRUE(fp.status.success()) << fp.err;
  EXPECT_EQ(base::strings::Fields(fp.out).at(1), FingerprintSHA256(key->signer->Public()));
  EXPECT_EQ(base::strings::Fields(fp.out).at(2), "alice@box");
  auto again = ParsePrivateKey(key->pem);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE((*again)->Public() == key->signer->Public());
  EXPECT_EQ(CheckedBySshKeygen(*key->signer, dir, "signed by a new key\n"), "");
}

TEST(AuthorizedKey, Parse) {
  auto key = GenerateEd25519("c");
  ASSERT_TRUE(key.ok());
  std::string line = AuthorizedKey(key->signer->Public());
  auto plain = ParseAuthorizedKey(line + "\n");
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->comment.empty());
  EXPECT_TRUE(plain->options.empty());
  auto full = ParseAuthorizedKey("# c\n\nno-pty,from=\"x\" " + line + " me@host  two\nnext");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->options, (std::vector<std::string>{"no-pty", "from=\"x\""}));
  EXPECT_EQ(full->comment, "me@host two");
  EXPECT_EQ(full->rest, "next");
  EXPECT_FALSE(ParseAuthorizedKey("ssh-ed25519 AAAA").ok());
  EXPECT_FALSE(ParseAuthorizedKey("").ok());
}

}  // namespace
}  // namespace sshkey_test
}  // namespace vantel::client_auth
