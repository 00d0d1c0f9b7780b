#include "cli/internal/routes/client_auth/sshkey.h"

#include <gtest/gtest.h>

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
  }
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
