/*
 * Tests how the release key parses and how a trust list picks the key that decides. The first test
 * needs a build whose release key parses; the second signs with test key pairs and skips itself
 * where there are none.
 */
#include "core/extension/trust.h"

#include <gtest/gtest.h>

#include "core/extension/extpkg_testutil.h"

namespace vantel::extension {
namespace trust_test {
namespace {

TEST(ReleaseKey, TheStartUpCheck) {
  EXPECT_FALSE(CheckReleaseKey(CompiledReleaseKey())) << "the build's release key does not parse";
  for (const std::string bad : {"", "RWQ", "not a key at all"}) {
    base::Error err = CheckReleaseKey(bad);
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err.Text(), "extension: the compiled-in release key does not parse: minisign: malformed public key");
  }
  base::Result<Trust> trust = ReleaseTrust();
  ASSERT_TRUE(trust.ok()) << trust.error().Text();
  ASSERT_EQ(trust->size(), 1u);
  EXPECT_EQ((*trust)[0].key_id, ReleaseKeyID());
  EXPECT_NE(ReleaseKeyID(), minisign::KeyID{});
}

TEST(TrustList, TheFirstKeyOfTheSignaturesIdDecides) {
  if (!standin::HaveTestKeys()) GTEST_SKIP() << "the build has no test key pairs";
  const Trust release = Keys({"release"}), other = Keys({"other"}), both = Keys({"other", "release"});
  // The id checks below hold only if the test pair named release is the key the build was given.
  EXPECT_EQ(release[0].key_id, ReleaseKeyID());
  base::Result<std::string> sig = standin::MinisignSign("release", "m", "c");
  ASSERT_TRUE(sig.ok()) << sig.error().Text();
  base::Result<minisign::Signed> ok = VerifyTrusted(both, "m", *sig);
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ(ok->key_id, ReleaseKeyID());
  // A key of that id decides, failure included: no later key is asked.
  Trust twice = {release[0], release[0]};
  // One flipped bit in the key leaves its id alone, so this key still claims the signature and
  // fails it, though the intact copy behind it would succeed.
  twice[0].key[0] ^= 1;
  EXPECT_TRUE(base::Is(VerifyTrusted(twice, "m", *sig).error(), minisign::kErrTrustedCommentVerification));
  // Here only the message is wrong: the signature covers "m", so its trusted comment still
  // verifies and the error is a different one.
  EXPECT_TRUE(base::Is(VerifyTrusted(both, "other", *sig).error(), minisign::kErrSignatureVerification));
  EXPECT_EQ(VerifyTrusted(other, "m", *sig).error().Text(), "minisign: signed by another key");
  EXPECT_EQ(VerifyTrusted({}, "m", *sig).error().Text(), "extension: signed by no trusted key");
  EXPECT_TRUE(base::Is(VerifyTrusted({}, "m", *sig).error(), kErrSignedByNoTrustedKey));
}

}  // namespace
}  // namespace trust_test
}  // namespace vantel::extension
