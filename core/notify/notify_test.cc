/*
 * Checks notification ids, references, validation and the one-line form against tables and exact
 * strings. Valid supplies a notification that passes, and the Validate and Line tests change
 * fields on their own copy of it, so a failure can be traced to the edit. Errors are mostly
 * compared by identity, since callers tell the failing field by which sentinel they get. The tests
 * share no state and can run in any order.
 */
#include "core/notify/notify.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vantel::notify {
namespace notify_test {
namespace {

TEST(IsValidID, Table) {
  struct Case {
    std::string id;
    bool ok;
  };
  // An id has 26 * 5 = 130 bits for a 128-bit value, so the top two are zero and the first
  // character cannot exceed 7. The alphabet leaves out I, L, O and U, and lower case is not
  // folded.
  const Case cases[] = {
      {std::string(26, '0'), true},
      {"7ZZZZZZZZZZZZZZZZZZZZZZZZZ", true},
      {"8ZZZZZZZZZZZZZZZZZZZZZZZZZ", false},
      {"Z0000000000000000000000000", false},
      {std::string(25, '0'), false},
      {std::string(27, '0'), false},
      {"0000000000000000000000000a", false},
      {"0000000000000000000000000I", false},
      {"0000000000000000000000000L", false},
      {"0000000000000000000000000O", false},
      {"0000000000000000000000000U", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidID(c.id), c.ok) << c.id;
}

TEST(IsValidRef, Table) {
  struct Case {
    std::string ref;
    bool ok;
  };
  // In the double-dash row the first dash is the separator and the second begins the slug. Lengths
  // are tried on both sides of the limits, 80 and 81, then 64 and 65. The last row guards against
  // an end anchor that tolerates a trailing newline.
  const Case cases[] = {
      {"2026-01-02-site", true},
      {"2026-01-02--dash-first", true},
      {"2026-01-02-" + std::string(80, 's'), true},
      {"2026-01-02-" + std::string(81, 's'), false},
      {"2026-01-02-site/03-" + std::string(64, 'f'), true},
      {"2026-01-02-site/03-" + std::string(65, 'f'), false},
      {"2026-01-02-site/3-x", false},
      {"2026-01-02-site/03", false},
      {"2026-01-02-site/03-", false},
      {"2026-01-02-", false},
      {"26-01-02-site", false},
      {"2026-01-02-Site", false},
      {"", false},
      {"2026-01-02-site\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidRef(c.ref), c.ok) << c.ref;
}

// Text order equals time order because the alphabet ascends in ASCII and the time comes first.
TEST(NewID, SortsByMillisecond) {
  const base::Time t = base::Time::FromUnixMilli(1'767'323'045'123);
  const std::string a = NewID(t);
  const std::string b = NewID(t);
  const std::string later = NewID(base::Time::FromUnixMilli(1'767'323'045'124));
  for (const std::string& id : {a, b, later}) EXPECT_TRUE(IsValidID(id)) << id;
  // Ten characters are 50 bits: two zeros and the 48 time bits. Randomness starts at the eleventh,
  // so ids from the same millisecond share exactly this prefix.
  EXPECT_EQ(a.substr(0, 10), b.substr(0, 10));
  EXPECT_NE(a, b);  // 80 random bits
  EXPECT_GT(later, a);
  EXPECT_GT(later, b);
}

TEST(NewID, TimeBitsComeFirst) {
  // 48 bits of milliseconds after two zero bits: 1 ms is the tenth character's
  // lowest bit plus carry, the zero time ten zeros.
  EXPECT_EQ(NewID(base::Time::FromUnixMilli(0)).substr(0, 10), "0000000000");
  EXPECT_EQ(NewID(base::Time::FromUnixMilli(1)).substr(0, 10), "0000000001");
  // A character holds five bits, so 32 is the first value to carry into the ninth.
  EXPECT_EQ(NewID(base::Time::FromUnixMilli(32)).substr(0, 10), "0000000010");
  // With all 48 time bits set, the first character holds two zeros and three ones, which is 7, and
  // the other nine are all ones, which is Z.
  EXPECT_EQ(NewID(base::Time::FromUnixMilli((int64_t{1} << 48) - 1)).substr(0, 10), "7ZZZZZZZZZ");
}

// The empty ref passes only because "done" does not need one; switching the code to "answered"
// makes this same value fail.
Notification Valid() {
  return {std::string(26, '0'), "done", "user@box/abcdef12", "", "2026-01-02T03:04:05Z"};
}

TEST(Validate, Table) {
  struct Case {
    std::string what;
    void (*edit)(Notification&);
    const base::Error* want;  // null passes
  };
  // The row with two faults fixes the order of checks: a missing ref is reported before a bad
  // from. February 30 and hour 24 fit the digit pattern and fail only when parsed as a time, while
  // an offset of +00:00 is a valid time that the pattern refuses for lacking Z.
  const Case cases[] = {
      {"valid", [](Notification&) {}, nullptr},
      {"bad id", [](Notification& n) { n.id = "x"; }, &kErrInvalidID},
      {"bad code", [](Notification& n) { n.code = "finished"; }, &kErrInvalidCode},
      {"answered without ref", [](Notification& n) { n.code = "answered"; }, &kErrInvalidRef},
      {"answered without ref wins over from",
       [](Notification& n) { n.code = "answered"; n.from = "x"; }, &kErrInvalidRef},
      {"answered with ref", [](Notification& n) { n.code = "answered"; n.ref = "2026-01-02-site"; }, nullptr},
      {"from seven hex", [](Notification& n) { n.from = "user@box/abcdef1"; }, &kErrInvalidFrom},
      {"from upper hex", [](Notification& n) { n.from = "user@box/ABCDEF12"; }, &kErrInvalidFrom},
      {"from digit user", [](Notification& n) { n.from = "1user@box/abcdef12"; }, &kErrInvalidFrom},
      {"from trailing newline", [](Notification& n) { n.from = "user@box/abcdef12\n"; }, &kErrInvalidFrom},
      {"ref with feature", [](Notification& n) { n.ref = "2026-01-02-site/03-fix"; }, nullptr},
      {"ref slug starting with dash", [](Notification& n) { n.ref = "2026-01-02--site"; }, nullptr},
      {"ref feature without slug", [](Notification& n) { n.ref = "2026-01-02-site/03"; }, &kErrInvalidRef},
      {"ref upper case", [](Notification& n) { n.ref = "2026-01-02-Site"; }, &kErrInvalidRef},
      {"at with fraction", [](Notification& n) { n.at = "2026-01-02T03:04:05.123Z"; }, &kErrInvalidAt},
      {"at february 30", [](Notification& n) { n.at = "2026-02-30T00:00:00Z"; }, &kErrInvalidAt},
      {"at hour 24", [](Notification& n) { n.at = "2026-01-02T24:00:00Z"; }, &kErrInvalidAt},
      {"at with offset", [](Notification& n) { n.at = "2026-01-02T03:04:05+00:00"; }, &kErrInvalidAt},
  };
  for (const Case& c : cases) {
    // A new baseline for each row keeps one edit from leaking into the next.
    Notification n = Valid();
    c.edit(n);
    base::Error err = Validate(n);
    if (c.want == nullptr) {
      EXPECT_TRUE(err.ok()) << c.what << ": " << err.Text();
    } else {
      EXPECT_TRUE(err.SameAs(*c.want)) << c.what << ": " << err.Text();
    }
  }
  Notification answered = Valid();
  answered.code = "answered";
  EXPECT_EQ(Validate(answered).Text(), "notify: invalid ref");
}

// Splits on whitespace, as a reader of the line would, so the tests can count words and check
// positions.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

TEST(Line, WordsAndOrder) {
  Notification n = Valid();
  auto plain = Line(n);
  ASSERT_TRUE(plain.ok()) << plain.error().Text();
  EXPECT_EQ(*plain, "vantel-notify v0 00000000000000000000000000 done from=user@box/abcdef12 at=2026-01-02T03:04:05Z");
  EXPECT_EQ(Words(*plain).size(), 6u);

  n.ref = "2026-01-02-site/03-fix";
  auto with_ref = Line(n);
  ASSERT_TRUE(with_ref.ok());
  const std::vector<std::string> words = Words(*with_ref);
  // The ref goes in before the time, which moves from the sixth word to the seventh; the count is
  // fatal because both positions are indexed next.
  ASSERT_EQ(words.size(), 7u);
  EXPECT_EQ(words[5], "ref=2026-01-02-site/03-fix");
  EXPECT_EQ(words[6], "at=2026-01-02T03:04:05Z");

  // The ref set above is still valid, so the code is the only fault, and Line must return the
  // validation error instead of text.
  n.code = "nope";
  auto bad = Line(n);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().SameAs(kErrInvalidCode));
}

TEST(FormatAt, PrintsUTC) {
  // 05:04:05.9 at +02:00 is 03:04:05 UTC; the fraction is dropped.
  const base::Time t = base::Time::Date(2026, 1, 2, 5, 4, 5, 900'000'000, 2 * 3600);
  EXPECT_EQ(FormatAt(t), "2026-01-02T03:04:05Z");
  EXPECT_EQ(FormatAt(base::Time::FromUnix(0)), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace notify_test
}  // namespace vantel::notify
