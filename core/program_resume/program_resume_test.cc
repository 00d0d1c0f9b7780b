/*
 * Checks how resume reports are signed, judged and encoded, against a fixed clock and token. The
 * helpers build a body from its pairs and append the code over them, so a row that breaks one rule
 * still carries a matching code unless the code is what it tests. The table then tells reports
 * that are ignored from those that are rejected, and the Encode tests feed a finished sequence
 * back through Check or compare the error text.
 */
#include "core/program_resume/program_resume.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace vantel::program_resume {
namespace program_resume_test {
namespace {

// Mixes lower case, upper case, digits, an underscore and a dash, so the accepted rows also cover
// each class of token character.
const std::string kToken = "tok_en-0123456789abcdefXYZ";  // 26 characters
// Several rows spell this time out as 1700000000 in their pairs, so changing it means changing
// them too.
const int64_t kNow = 1700000000;

std::string B64(std::string_view s) { return base::base64::Encode(s); }

// The code covers all that stands before ":mac=". A pair must be in fields before signing; a
// change made to the result afterwards breaks the match.
std::string Sign(const std::string& fields) { return fields + ":mac=" + Code(fields, kToken); }

Verdict CheckAt(const std::string& body, int64_t now = kNow, int64_t not_before = 0) {
  return Check(body, kToken, base::Time::FromUnix(now), not_before);
}

// A signed body at time t with the given pairs after pid and time.
std::string At(int64_t t, const std::string& rest) {
  // The pid is fixed at 77 because the table expects that number from every row that is not
  // ignored.
  return Sign("pid=77:time=" + std::to_string(t) + rest);
}

const std::string kArgv = ":argv=" + B64("/usr/bin/vantel") + "," + B64("attach");

// Pins the construction to a known digest. The other tests sign with Code itself, so they would
// still pass if both sides changed together.
TEST(Code, IsSha256OverFieldsColonToken) {
  // SHA-256 of "a:b", as sha256sum gives it.
  EXPECT_EQ(Code("a", "b"), "6783a31eabf68ccc0660f935c0826282bdd2241f3a80a9f2d10d59aea9ebb5d8");
}

TEST(Outcome, Text) {
  EXPECT_EQ(String(Outcome::kIgnored), "ignored");
  EXPECT_EQ(String(Outcome::kAccepted), "accepted");
  EXPECT_EQ(String(Outcome::kRejected), "rejected");
  // The enum has int as its fixed underlying type, so 7 is a legal value without an enumerator and
  // reaches the fallback text.
  EXPECT_EQ(String(static_cast<Outcome>(7)), "ignored");
}

// Each row is judged on its outcome and on the pid reported with it. A bad code, pid or time gives
// ignored, while a correctly signed body with contradictory or malformed content gives rejected.
// The item count and the body length are limits that give ignored.
TEST(Check, Table) {
  auto argv_of = [](std::vector<std::string> items) {
    std::string v = ":argv=";
    for (std::size_t i = 0; i < items.size(); ++i) v += (i ? "," : "") + B64(items[i]);
    return v;
  };
  // An "x" takes four base64 characters, so even 65 items with their commas come to 324 bytes. The
  // body stays far below 2040 and the item count alone decides.
  std::vector<std::string> many(64, "x");
  std::vector<std::string> too_many(65, "x");
  std::string upper = At(kNow, kArgv);
  // The last 64 characters are the hex code. Raising only those leaves the signed pairs intact, so
  // the row shows that the same digest in capitals does not match.
  for (std::size_t i = upper.size() - 64; i < upper.size(); ++i) {
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  }
  std::string tampered = At(kNow, kArgv);
  tampered[4] = '8';  // pid 77 -> 87 under the old code
  struct Case {
    std::string name;
    std::string body;
    Outcome want;
    int64_t now = kNow;
    int64_t not_before = 0;
  };
  // Some rows need their numbers read together. "time zero" runs with the clock at 30, so 0 lies
  // inside the 60-second window and is refused for being zero. "leftover bits" ends in h where
  // "unpadded item" ends in g: three characters hold 18 bits for two bytes, and h leaves the last
  // two bits as 01 instead of 00. "second mac" signs the extra mac as an ordinary pair, so the
  // code matches and the repetition is what gets rejected.
  const Case cases[] = {
      {"plain argv", At(kNow, kArgv), Outcome::kAccepted},
      {"argv and cwd", At(kNow, kArgv + ":cwd=" + B64("/home/u")), Outcome::kAccepted},
      {"clear", At(kNow, ":clear=1"), Outcome::kAccepted},
      {"60 s ahead", At(kNow + 60, kArgv), Outcome::kAccepted},
      {"60 s behind", At(kNow - 60, kArgv), Outcome::kAccepted},
      {"61 s ahead", At(kNow + 61, kArgv), Outcome::kIgnored},
      {"61 s behind", At(kNow - 61, kArgv), Outcome::kIgnored},
      {"before not_before", At(kNow - 5, kArgv), Outcome::kIgnored, kNow, kNow - 4},
      {"at not_before", At(kNow - 5, kArgv), Outcome::kAccepted, kNow, kNow - 5},
      {"two times", Sign("pid=77:time=1700000000:time=1700000000" + kArgv), Outcome::kIgnored},
      {"time zero", Sign("pid=77:time=0" + kArgv), Outcome::kIgnored, 30},
      {"leading zero time", Sign("pid=77:time=01700000000" + kArgv), Outcome::kIgnored},
      {"time over int64", Sign("pid=77:time=99999999999999999999" + kArgv), Outcome::kIgnored},
      {"no pid", Sign("time=1700000000" + kArgv), Outcome::kIgnored},
      {"two pids", Sign("pid=1:pid=2:time=1700000000" + kArgv), Outcome::kIgnored},
      {"pid zero", Sign("pid=0:time=1700000000" + kArgv), Outcome::kIgnored},
      {"argv and clear", At(kNow, kArgv + ":clear=1"), Outcome::kRejected},
      {"neither argv nor clear", At(kNow, ""), Outcome::kRejected},
      {"cwd with clear", At(kNow, ":clear=1:cwd=" + B64("/")), Outcome::kRejected},
      {"clear=2", At(kNow, ":clear=2"), Outcome::kRejected},
      {"relative cwd", At(kNow, kArgv + ":cwd=" + B64("home")), Outcome::kRejected},
      {"need known", At(kNow, kArgv + ":need=cwd,argv"), Outcome::kAccepted},
      {"need unknown", At(kNow, kArgv + ":need=window"), Outcome::kRejected},
      {"need empty", At(kNow, kArgv + ":need="), Outcome::kRejected},
      {"unknown key kept", At(kNow, kArgv + ":window=3"), Outcome::kAccepted},
      {"first item -x", At(kNow, argv_of({"-x"})), Outcome::kRejected},
      {"first item bin/sh", At(kNow, argv_of({"bin/sh"})), Outcome::kRejected},
      {"first item /bin/sh", At(kNow, argv_of({"/bin/sh"})), Outcome::kAccepted},
      {"first item sh", At(kNow, argv_of({"sh"})), Outcome::kAccepted},
      {"line feed in an item", At(kNow, argv_of({"sh", "a\nb"})), Outcome::kRejected},
      {"unpadded item", At(kNow, ":argv=c2g"), Outcome::kAccepted},
      {"leftover bits", At(kNow, ":argv=c2h"), Outcome::kRejected},
      {"64 items", At(kNow, argv_of(many)), Outcome::kAccepted},
      {"65 items", At(kNow, argv_of(too_many)), Outcome::kIgnored},
      {"second mac", At(kNow, kArgv + ":mac=" + std::string(64, 'a')), Outcome::kRejected},
      {"repeated key", At(kNow, kArgv + ":cwd=" + B64("/a") + ":cwd=" + B64("/b")), Outcome::kRejected},
      {"part without =", At(kNow, kArgv + ":junk"), Outcome::kRejected},
      {"capital key", At(kNow, kArgv + ":Cwd=" + B64("/a")), Outcome::kRejected},
      {"capital hex", upper, Outcome::kIgnored},
      {"tampered", tampered, Outcome::kIgnored},
      {"short code", "pid=1:time=1700000000:mac=abc", Outcome::kIgnored},
      {"query", "?", Outcome::kIgnored},
      {"over 2040 bytes", At(kNow, kArgv + ":pad=" + std::string(2000, 'p')), Outcome::kIgnored},
  };
  for (const Case& c : cases) {
    Verdict v = CheckAt(c.body, c.now, c.not_before);
    // Comparing the texts makes a failure print the outcome as a word.
    EXPECT_EQ(String(v.Outcome), String(c.want)) << c.name;
    // A rejected report still names its pid, since its code was valid; an ignored one must leave
    // the field at 0.
    EXPECT_EQ(v.Pid, c.want == Outcome::kIgnored ? 0 : 77) << c.name;
  }
}

// Two different reasons lead to ignored here: "short" has 5 characters and is no valid token,
// while the 27-character one is well formed but yields another code than the body carries.
TEST(Check, RefusesABadToken) {
  std::string body = At(kNow, kArgv);
  EXPECT_EQ(Check(body, "short", base::Time::FromUnix(kNow), 0).Outcome, Outcome::kIgnored);
  EXPECT_EQ(Check(body, kToken + "x", base::Time::FromUnix(kNow), 0).Outcome, Outcome::kIgnored);
}

TEST(Encode, ThenCheckIsAccepted) {
  const auto now = base::Time::FromUnix(kNow);
  // The last argument holds a colon, a space and a non-ASCII letter. The colon would split the
  // pairs if the items were not base64 encoded.
  std::vector<std::string> argv = {"/usr/bin/vantel", "attach", "s:ü x"};
  auto seq = Encode(4242, 0, argv, "/home/u", false, kToken, now);
  ASSERT_TRUE(seq.ok()) << seq.error().Text();
  ASSERT_TRUE(seq->starts_with("\x1b]7577;pid=4242:time=1700000000:argv="));
  ASSERT_TRUE(seq->ends_with("\x1b\\"));
  Verdict v = Check(std::string_view(*seq).substr(7, seq->size() - 9), kToken, now, 0);
  ASSERT_EQ(v.Outcome, Outcome::kAccepted);
  EXPECT_EQ(v.Resume, (Resume{4242, kNow, argv, "/home/u", false}));
  EXPECT_EQ(v.Pid, 4242);

  // A time other than 0 is used as given, here 1699999990. With clear set, the empty argv and cwd
  // leave no pairs behind, so clear follows the time directly and the code comes next.
  auto clear = Encode(1, kNow - 10, {}, "", true, kToken, now);
  ASSERT_TRUE(clear.ok()) << clear.error().Text();
  EXPECT_TRUE(clear->starts_with("\x1b]7577;pid=1:time=1699999990:clear=1:mac="));
}

TEST(Encode, Errors) {
  const auto now = base::Time::FromUnix(kNow);
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    std::string cwd;
    bool clear;
    std::string token;
    std::string want;
  };
  // Token errors have their own text. The other failures here come from the check Encode runs on
  // its finished report, and end in the outcome's word.
  const std::string not_accepted = "program_resume: report would not be accepted: ";
  // The last row fails on length: 1600 bytes become 2136 base64 characters, which is over the
  // 2040-byte body limit before anything else is added.
  const Case cases[] = {
      {"21-character token", {"sh"}, "", false, std::string(21, 't'),
       "program_resume: token outside [A-Za-z0-9_-]{22,64}"},
      {"65-character token", {"sh"}, "", false, std::string(65, 't'),
       "program_resume: token outside [A-Za-z0-9_-]{22,64}"},
      {"token character", {"sh"}, "", false, std::string(30, 't') + "!",
       "program_resume: token outside [A-Za-z0-9_-]{22,64}"},
      {"argv and clear", {"sh"}, "", true, kToken, not_accepted + "rejected"},
      {"neither", {}, "", false, kToken, not_accepted + "rejected"},
      {"relative cwd", {"sh"}, "tmp", false, kToken, not_accepted + "rejected"},
      {"control character", {"sh", "a\tb"}, "", false, kToken, not_accepted + "rejected"},
      {"option first", {"-sh"}, "", false, kToken, not_accepted + "rejected"},
      {"65 arguments", std::vector<std::string>(65, "sh"), "", false, kToken, not_accepted + "ignored"},
      {"too long", {"sh", std::string(1600, 'a')}, "", false, kToken, not_accepted + "ignored"},
  };
  for (const Case& c : cases) {
    auto got = Encode(9, 0, c.argv, c.cwd, c.clear, c.token, now);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
  }
  // The shortest and longest token lengths, 22 and 64, are accepted; the rows above lie just
  // outside them.
  EXPECT_TRUE(Encode(9, 0, {"sh"}, "", false, std::string(22, 't'), now).ok());
  EXPECT_TRUE(Encode(9, 0, {"sh"}, "", false, std::string(64, '-'), now).ok());
}

TEST(Encode, SequenceOverTheLimit) {
  // A body of exactly 2040 bytes passes the check but not the 2048-byte
  // sequence limit once ESC ] 7577; and ST are added.
  const auto now = base::Time::FromUnix(kNow);
  // Base64 grows in steps of four, so the pid's width tunes the length.
  for (int64_t pid : {9, 99, 999, 9999}) {
    // With pid 9999 the rest of the body takes 104 bytes, leaving 1936 for the long item. That is
    // a multiple of four, first reached at n = 1450. With pid 9 the remainder is 1939, which no
    // padded base64 length can fill.
    for (std::size_t n = 1400; n < 1500; ++n) {
      auto got = Encode(pid, 0, {"sh", std::string(n, 'a')}, "", false, kToken, now);
      // Shorter arguments encode without error and longer ones fail the body check with another
      // text, so both are passed over.
      if (got.ok() || got.error().Text().find("bytes over") == std::string::npos) continue;
      EXPECT_EQ(got.error().Text(),
                "program_resume: report would not be accepted: 2049 bytes over 2048");
      return;
    }
  }
  // Without this the test would pass silently if no length ever hit the limit.
  ADD_FAILURE() << "no argument length reached the sequence limit";
}

}  // namespace
}  // namespace program_resume_test
}  // namespace vantel::program_resume
