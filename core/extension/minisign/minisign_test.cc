// Keys and signatures made by the real minisign with the build's test pairs.
#include "core/extension/minisign/minisign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "base/files.h"
#include "base/strings.h"
#include "standin/extpkg_harness.h"

namespace vantel::extension::minisign {
namespace minisign_test {
namespace {

// The key is the second line of the public key file, after its comment line. A failed read is
// recorded and gives an empty text, which ParsePublicKey refuses.
std::string PubText(const std::string& pair) {
  base::Result<std::string> file = base::ReadFile(standin::TestKeyPath(pair, false));
  EXPECT_TRUE(file.ok()) << file.error().Text();
  return file.ok() ? base::strings::Split(*file, "\n").at(1) : "";
}

// Loads the "release" public key before each test, so signatures made by Sign with its default
// pair match key_. A skip or a failed assertion in SetUp keeps the test body from running.
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!standin::HaveTestKeys()) GTEST_SKIP() << "the build has no test key pairs";
    base::Result<PublicKey> k = ParsePublicKey(PubText("release"));
    ASSERT_TRUE(k.ok()) << k.error().Text();
    key_ = *k;
  }

  // legacy chooses the form: true gives "Ed" over the message itself, false gives the prehashed
  // "ED". Pass another pair to get a signature whose key id differs from key_.
  std::string Sign(const std::string& msg, const std::string& comment, bool legacy = false,
                   const std::string& pair = "release") {
    base::Result<std::string> sig = standin::MinisignSign(pair, msg, comment, legacy);
    EXPECT_TRUE(sig.ok()) << sig.error().Text();
    return sig.ok() ? *sig : "";
  }

  PublicKey key_;
};

// Line 2 of a signature file with its algorithm bytes replaced.
std::string Relabel(const std::string& sig, const std::string& algorithm) {
  // Changes 2 of the 74 decoded bytes and leaves the key id, both signatures and the comment
  // alone, so the trusted comment still verifies. The empty last piece from Split brings the final
  // line feed back in Join.
  std::vector<std::string> lines = base::strings::Split(sig, "\n");
  std::string raw = *base::base64::Decode(lines[1]);
  raw.replace(0, 2, algorithm);
  lines[1] = base::base64::Encode(raw);
  return base::strings::Join(lines, "\n");
}

std::vector<std::string> Lines(const std::string& sig) { return base::strings::Split(sig, "\n"); }

TEST_F(MinisignTest, BothFormsVerifyAndNameTheComment) {
  for (bool legacy : {false, true}) {
    const std::string sig = Sign("the sums\n", "vantel vantel.extensions.notes s1", legacy);
    // The cut of one character further down must remove exactly this line feed.
    ASSERT_TRUE(sig.ends_with("\n"));
    base::Result<Signed> r = Verify(key_, "the sums\n", sig);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->trusted_comment, "vantel vantel.extensions.notes s1");
    EXPECT_EQ(r->key_id, key_.key_id);
    // Two base64 characters carry 12 bits: all of 'E' (01000101) and the upper half of the second
    // byte. 010001 is R; then 010110 is W for 'd', and 010100 is U for 'D'.
    EXPECT_EQ(Lines(sig)[1].substr(0, 2), legacy ? "RW" : "RU");  // "Ed" / "ED" in base64

    // Without its final line feed too.
    EXPECT_TRUE(Verify(key_, "the sums\n", sig.substr(0, sig.size() - 1)).ok());
    // The message changed: the signature no longer covers it.
    base::Result<Signed> bad = Verify(key_, "the sums!\n", sig);
    EXPECT_TRUE(base::Is(bad.error(), kErrSignatureVerification)) << bad.error().Text();
    // Labelled with the other algorithm: the file is at fault, not the message.
    base::Result<Signed> relabelled = Verify(key_, "the sums\n", Relabel(sig, legacy ? "ED" : "Ed"));
    EXPECT_TRUE(base::Is(relabelled.error(), kErrMalformedSignatureFile));
    EXPECT_EQ(relabelled.error().Text(), std::string("minisign: malformed signature file: algorithm ") +
                                             (legacy ? "\"ED\"" : "\"Ed\"") + " does not match the signature");
  }
}

TEST_F(MinisignTest, TheTrustedCommentIsCheckedFirst) {
  const std::string sig = Sign("m", "vantel vantel.extensions.notes s1");
  // The prefix and the line count stay as they were, so the file still parses and the failure
  // comes from the signature over the comment.
  const std::string edited = base::strings::ReplaceAll(sig, "notes s1", "notes s2");
  // Even over a message the signature does not cover.
  for (const std::string msg : {"m", "other"}) {
    base::Result<Signed> r = Verify(key_, msg, edited);
    EXPECT_TRUE(base::Is(r.error(), kErrTrustedCommentVerification)) << r.error().Text();
    EXPECT_EQ(r.error().Text(), "minisign: trusted comment verification failed");
  }
}

TEST_F(MinisignTest, AnotherKeyIsToldBeforeAnyCheck) {
  const std::string sig = Sign("m", "c", false, "other");
  base::Result<Signed> r = Verify(key_, "m", sig);
  EXPECT_TRUE(base::Is(r.error(), kErrSignedByAnotherKey));
  EXPECT_EQ(r.error().Text(), "minisign: signed by another key");
  // Its signatures zeroed: still only the key id is looked at.
  std::vector<std::string> lines = Lines(sig);
  std::string raw = *base::base64::Decode(lines[1]);
  // Bytes 10 to 73 are the signature. The algorithm and key id in front of them stay, so the file
  // still parses.
  raw.replace(10, 64, std::string(64, '\0'));
  lines[1] = base::base64::Encode(raw);
  // 64 zero bytes keep the length ParseSignature asks for.
  lines[3] = base::base64::Encode(std::string(64, '\0'));
  EXPECT_TRUE(base::Is(Verify(key_, "m", base::strings::Join(lines, "\n")).error(), kErrSignedByAnotherKey));
}

TEST_F(MinisignTest, MalformedFiles) {
  const std::string sig = Sign("m", "c");
  const std::vector<std::string> l = Lines(sig);  // four lines and an empty fifth
  const std::string untrusted = l[0], sigline = l[1], comment = l[2], global = l[3];
  // Here the first line already fails, since its added carriage return breaks the exact
  // comparison.
  const std::string cr_lines = base::strings::ReplaceAll(sig, "\n", "\r\n");
  std::string raw = *base::base64::Decode(sigline);
  // One byte short of 74 but encoded afresh, so the base64 is valid and the length check alone
  // refuses it.
  const std::string short_sig = base::base64::Encode(raw.substr(0, 73));
  // The first three cases turn on how Split counts. An extra line feed gives six pieces; a file
  // that stops after the comment gives three; the same with a line feed gives four, the last one
  // empty, so it passes the count and fails as a signature line.
  struct Case {
    std::string file;
    std::string want;
  } cases[] = {
      {sig + "\n", "not the four lines minisign writes"},
      {untrusted + "\n" + sigline + "\n" + comment, "not the four lines minisign writes"},
      {untrusted + "\n" + sigline + "\n" + comment + "\n", "trusted comment signature line"},
      {"untrusted comment: another\n" + sigline + "\n" + comment + "\n" + global + "\n",
       "not the four lines minisign writes"},
      {untrusted + "\n" + sigline + "\ntrusted-comment: c\n" + global + "\n", "not the four lines minisign writes"},
      {cr_lines, "not the four lines minisign writes"},
      {untrusted + "\n" + short_sig + "\n" + comment + "\n" + global + "\n", "signature line"},
      {untrusted + "\n" + sigline + "\r\n" + comment + "\n" + global + "\n", "signature line"},
      {untrusted + "\n" + sigline + "\n" + comment + "\n" + global.substr(4) + "\n",
       "trusted comment signature line"},
      {untrusted + "\n" + sigline + "\n" + comment + "\r\n" + global + "\n", "trusted comment line"},
      {Relabel(sig, "EE"), "unknown signature algorithm \"EE\""},
  };
  for (const Case& c : cases) {
    base::Result<Signed> r = Verify(key_, "m", c.file);
    ASSERT_FALSE(r.ok()) << c.file;
    EXPECT_TRUE(base::Is(r.error(), kErrMalformedSignatureFile));
    // The whole text is compared, so a file refused for a different reason than the one in the
    // table fails the test.
    EXPECT_EQ(r.error().Text(), "minisign: malformed signature file: " + c.want) << c.file;
  }
}

TEST_F(MinisignTest, PublicKeyTexts) {
  const std::string text = PubText("release");
  // 42 bytes are 14 groups of three, so 56 characters without padding.
  ASSERT_EQ(text.size(), 56u);
  for (const std::string& ok : {text, text + "\n", "  " + text + " \n"}) {
    base::Result<PublicKey> k = ParsePublicKey(ok);
    ASSERT_TRUE(k.ok()) << ok;
    EXPECT_EQ(k->key_id, key_.key_id);
  }
  std::string raw = *base::base64::Decode(text);
  std::string other_alg = raw;
  other_alg.replace(0, 2, "ED");
  // After the empty text come a wrong algorithm, 43 bytes, 41 bytes, a line break in the middle,
  // which trimming the ends does not remove, and a character outside the alphabet.
  for (const std::string& bad : {std::string(), base::base64::Encode(other_alg), base::base64::Encode(raw + "x"),
                                 base::base64::Encode(raw.substr(0, 41)), text.substr(0, 28) + "\n" + text.substr(28),
                                 text.substr(0, 55) + "!"}) {
    base::Result<PublicKey> k = ParsePublicKey(bad);
    ASSERT_FALSE(k.ok()) << bad;
    EXPECT_TRUE(base::Is(k.error(), kErrMalformedPublicKey));
    EXPECT_EQ(k.error().Text(), "minisign: malformed public key");
  }
}

TEST(MinisignBase64, Strict) {
  EXPECT_EQ(*DecodeStrict("Zm9v"), "foo");
  EXPECT_EQ(*DecodeStrict("Zg=="), "f");
  // "Zh==" fails on its leftover bits: h is 100001, and the lower four bits must be zero, as they
  // are in g (100000). "Zm-v" uses the URL alphabet, and "Zm9v=" pads a group that is already
  // full.
  for (const char* bad : {"", "Zg=", "Zg===", "Zh==", "Zm9v\n", "Zm\r9v", "Zm9v ", "Zm-v", "Zm9v="}) {
    base::Result<std::string> r = DecodeStrict(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Text(), "minisign: not base64");
  }
  // Each byte gives two digits, high half first, so 0x01 keeps its leading zero.
  EXPECT_EQ(KeyIDHex(KeyID{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}), "0123456789abcdef");
}

}  // namespace
}  // namespace minisign_test
}  // namespace vantel::extension::minisign
