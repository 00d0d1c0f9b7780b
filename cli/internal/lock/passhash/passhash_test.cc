/*
 * Checks the passphrase hashing on two sides: fixed properties of the strings that Hash makes, and
 * agreement with a second bcrypt implementation run as a child process. The tables pair hashes
 * with candidates for Compare, and hash texts with the cost that Cost and WellFormed must read
 * from them. The tests share no state, but CompareTable needs the htpasswd program to be present,
 * since OutsideHash runs it.
 */
#include "cli/internal/lock/passhash/passhash.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/process.h"
#include "base/strings.h"

namespace vantel::passhash {
namespace passhash_test {
namespace {

// A hash of pw made by another bcrypt implementation (apache2-utils'
// htpasswd, which writes the "$2y$" form).
std::string OutsideHash(const std::string& pw) {
  base::ProcessSpec launch;
  // With these flags htpasswd prints to standard output, takes the password from the arguments and
  // uses bcrypt at cost 10, so the output is one line of the form u:hash.
  launch.argv = {"htpasswd", "-nbBC", "10", "u", pw};
  base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + std::chrono::seconds(60));
  EXPECT_TRUE(r.status.success()) << r.err << r.error.Text();
  std::string line(base::strings::TrimSpace(r.out));
  EXPECT_TRUE(base::strings::HasPrefix(line, "u:")) << line;
  // Drops the two bytes of the user prefix. A line too short for that gives an empty string, which
  // then fails the prefix assertion in CompareTable instead of making substr throw.
  return line.size() > 2 ? line.substr(2) : "";
}

TEST(PassHash, HashIsCostTenInTheTwoAForm) {
  base::Result<std::string> h = Hash("correct horse");
  ASSERT_TRUE(h.ok()) << h.error().Text();
  // Seven bytes of prefix and cost, 22 of salt and 31 of digest make 60.
  EXPECT_EQ(h->size(), 60u);
  EXPECT_TRUE(base::strings::HasPrefix(*h, "$2a$10$")) << *h;
  EXPECT_EQ(Cost(*h), 10);
  EXPECT_TRUE(WellFormed(*h));
  // A fresh salt each time.
  base::Result<std::string> again = Hash("correct horse");
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*h, *again);
}

TEST(PassHash, CompareTable) {
  base::Result<std::string> ours = Hash("pw");
  ASSERT_TRUE(ours.ok()) << ours.error().Text();
  const std::string theirs = OutsideHash("pw");
  ASSERT_TRUE(base::strings::HasPrefix(theirs, "$2y$10$")) << theirs;
  const std::string theirs_b = "$2b$" + theirs.substr(4);  // the same digest in the other modern form
  // The longest input Hash takes. The row with 71 of these bytes shows that a shorter run of the
  // same letter does not match.
  const std::string max(72, 'x');
  base::Result<std::string> of_max = Hash(max);
  ASSERT_TRUE(of_max.ok()) << of_max.error().Text();
  const std::string utf8 = "p\xC3\xA4ss";
  base::Result<std::string> of_utf8 = Hash(utf8);
  ASSERT_TRUE(of_utf8.ok());
  // The row holding a NUL gives its length, 4, explicitly; built from a plain literal it would end
  // at "pw" and match.
  struct Case {
    std::string hash, candidate;
    bool want;
  } cases[] = {
      {*ours, "pw", true},
      {*ours, "pW", false},
      {*ours, "p", false},
      {*ours, "pw ", false},
      {*ours, "", false},
      {*ours, std::string("pw\0x", 4), false},
      {theirs, "pw", true},
      {theirs, "px", false},
      {theirs_b, "pw", true},
      {*of_max, max, true},
      {*of_max, max.substr(1), false},
      {*of_utf8, utf8, true},
      {*of_utf8, "pass", false},
      {"not-a-hash", "", false},
      {"", "", false},
      {"$2a$10$" + std::string(53, '.'), "pw", false},  // well-formed, of no passphrase
  };
  for (const Case& c : cases) EXPECT_EQ(Compare(c.hash, c.candidate), c.want) << c.hash << " " << c.candidate;
}

TEST(PassHash, HashRefusesWhatBcryptWouldCut) {
  base::Result<std::string> h = Hash(std::string(73, 'x'));
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().Text(), "bcrypt: password length exceeds 72 bytes");
  EXPECT_TRUE(base::Is(h.error(), kErrTooLong));
  // The explicit length keeps the NUL and the byte after it in the string.
  h = Hash(std::string("a\0b", 3));
  ASSERT_FALSE(h.ok());
  EXPECT_TRUE(base::Is(h.error(), kErrNulByte));
  EXPECT_TRUE(Hash("").ok());  // an empty one is the caller's to refuse
}

TEST(PassHash, WellFormedTable) {
  // The rows cut this at fixed offsets: 4 is where the cost starts, 7 where the salt starts.
  const std::string good = "$2a$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy";
  struct Case {
    std::string text;
    int cost;
  } cases[] = {
      {good, 10},
      {"$2b$" + good.substr(4), 10},
      {"$2y$" + good.substr(4), 10},
      {"$2a$04$" + good.substr(7), 4},
      {"$2a$31$" + good.substr(7), 31},
      {"", 0},
      {"not-a-hash", 0},
      {"$2x$" + good.substr(4), 0},
      {"$2$10$" + good.substr(7), 0},
      {"$2a$03$" + good.substr(7), 0},
      {"$2a$32$" + good.substr(7), 0},
      {"$2a$+9$" + good.substr(7), 0},
      {"$2a$ 9$" + good.substr(7), 0},
      {good.substr(0, 59), 0},
      {good + "x", 0},
      {good.substr(0, 59) + "!", 0},
      {"$1$10$" + good.substr(6), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cost(c.text), c.cost) << c.text;
    // A cost of 0 stands for malformed text, so one column serves both functions. Costs 4 and 31
    // are the accepted ends of the range, 3 and 32 the first refused ones.
    EXPECT_EQ(WellFormed(c.text), c.cost != 0) << c.text;
  }
}

TEST(PassHash, EqualConstantTimeAndWipe) {
  EXPECT_TRUE(EqualConstantTime("", ""));
  EXPECT_TRUE(EqualConstantTime("abc", "abc"));
  EXPECT_FALSE(EqualConstantTime("abc", "abd"));
  EXPECT_FALSE(EqualConstantTime("abc", "ab"));
  EXPECT_FALSE(EqualConstantTime("", "a"));
  std::string s = "secret";
  const char* data = s.data();
  // Taken before Wipe, which leaves the string with size 0.
  const std::size_t n = s.size();
  Wipe(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(std::string(data, n), std::string(n, '\0'));  // the small buffer is the string's own
}

}  // namespace
}  // namespace passhash_test
}  // namespace vantel::passhash
