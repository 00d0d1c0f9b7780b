/*
 * Checks which typed lines open a State under each kind of lock, and that setting one secret
 * discards the other. Real bcrypt hashes are used, one made during the run and one fixed in the
 * "$2y$" form, so passhash is exercised along with State.
 */
#include "cli/internal/lock/lock_screen/lock_state.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/internal/lock/passhash/passhash.h"

namespace vantel::lock_screen {
namespace lock_state_test {
namespace {

TEST(LockState, TryUnlockTable) {
  base::Result<std::string> hash = passhash::Hash("pw");
  // The table below dereferences hash, so a failure to make it has to end the test here.
  ASSERT_TRUE(hash.ok()) << hash.error().Text();
  // htpasswd's "$2y$" form of "pw".
  const std::string outside = "$2y$10$cdD5XWqh1w7ptMDwssnyguKEsF5At4ucXMdvQ3h0GN3f2xSwLJmVS";
  enum How { kUnlocked, kBare, kPlain, kHash };
  struct Case {
    std::string name;
    How how;
    std::string secret;
    std::string candidate;
    bool want;
  } cases[] = {
      {"unlocked", kUnlocked, "", "", false},
      {"unlocked, any line", kUnlocked, "", "pw", false},
      {"bare, empty line", kBare, "", "", true},
      {"bare, a line", kBare, "", "x", false},
      {"plain", kPlain, "secret", "secret", true},
      {"plain, a prefix", kPlain, "secret", "secre", false},
      {"plain, one more", kPlain, "secret", "secrets", false},
      {"plain, empty", kPlain, "secret", "", false},
      {"plain, one byte off", kPlain, "secret", "secreT", false},
      {"our hash", kHash, *hash, "pw", true},
      {"our hash, wrong", kHash, *hash, "pW", false},
      {"our hash, empty", kHash, *hash, "", false},
      {"htpasswd hash", kHash, outside, "pw", true},
      {"htpasswd hash, wrong", kHash, outside, "pw2", false},
      {"malformed hash", kHash, "not-a-bcrypt-hash", "not-a-bcrypt-hash", false},
      {"malformed hash, empty", kHash, "not-a-bcrypt-hash", "", false},
  };
  // Each case gets a fresh State; kUnlocked calls neither lock method and so tests the initial
  // state.
  for (const Case& c : cases) {
    State s;
    if (c.how == kBare) s.Lock("");
    if (c.how == kPlain) s.Lock(c.secret);
    if (c.how == kHash) s.LockHash(c.secret);
    // A bare lock is engaged and yet reports no passphrase.
    EXPECT_EQ(s.HasPassphrase(), c.how == kPlain || c.how == kHash) << c.name;
    EXPECT_EQ(s.TryUnlock(c.candidate), c.want) << c.name;
    EXPECT_EQ(s.Locked(), c.how != kUnlocked && !c.want) << c.name;
    // Once open, nothing opens it again.
    if (c.want) {
      EXPECT_FALSE(s.TryUnlock(c.candidate)) << c.name;
    }
  }
}

TEST(LockState, EachLockReplacesTheOtherSecret) {
  State s;
  s.LockHash("$2y$10$cdD5XWqh1w7ptMDwssnyguKEsF5At4ucXMdvQ3h0GN3f2xSwLJmVS");
  s.Lock("plain");
  EXPECT_TRUE(s.TryUnlock("plain"));
  // The unlock above released the lock, so it is engaged again before the hash takes over from the
  // plain text.
  s.Lock("plain");
  s.LockHash("$2y$10$cdD5XWqh1w7ptMDwssnyguKEsF5At4ucXMdvQ3h0GN3f2xSwLJmVS");
  // The failed try leaves the lock engaged, which lets the next line open it with the hash's own
  // passphrase.
  EXPECT_FALSE(s.TryUnlock("plain"));
  EXPECT_TRUE(s.TryUnlock("pw"));
}

}  // namespace
}  // namespace lock_state_test
}  // namespace vantel::lock_screen
