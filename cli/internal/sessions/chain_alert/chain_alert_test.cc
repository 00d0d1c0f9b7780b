/*
 * Pins the notice rows byte for byte and follows a Watch through runs of activity tables. The row
 * tests spell out colours and hints again instead of sharing the code's constants, so a changed
 * escape sequence shows up as a failure. The watch tests depend on order, because each Update is
 * judged against the table before it and against any dismissal in between. Rec builds their
 * records; two records of one path with equal state, kind and since count as the same alert.
 */
#include "cli/internal/sessions/chain_alert/chain_alert.h"

#include <gtest/gtest.h>

namespace vantel::chain_alert {
namespace chain_alert_test {
namespace {

// Takes two cells, so "❗ done" is 7 wide and "❗ question" 11; the fill counts below rest on that.
constexpr std::string_view kIcon = "❗";
const std::string kGrey = "\x1b[38;2;116;120;128m";
// Ends bold and foreground but not the background, which runs on under the filler until the final
// reset.
const std::string kE = "\x1b[22;39m";
const std::string kAmberFg = "\x1b[1;38;2;255;215;70m";
const std::string kAmberBg = "\x1b[48;2;54;48;22m";
const std::string kGreenFg = "\x1b[1;38;2;124;196;138m";
const std::string kGreenBg = "\x1b[48;2;28;48;34m";
const std::string kLong = "ctrl+] o open · esc dismiss";
const std::string kShort = "^]o open · esc";

// n must not be negative: the cast would turn it into a huge length.
std::string Sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

std::string Wide(const std::string& bg, const std::string& fg, const std::string& head, const std::string& anc,
                 const std::string& name, const std::string& more, int fill, const std::string& hint) {
  // Empty ancestors or count still leave their colour sequences in the row, so they are written
  // here regardless. The two blanks after the hint are part of the width.
  return bg + fg + head + kE + kGrey + " · " + kE + anc + "\x1b[1m" + name + kE + kGrey + more + kE + Sp(fill) + kGrey +
         hint + kE + "  " + "\x1b[0m";
}

protocol::ActivityRecord Rec(std::string path, std::string state, std::string kind = "", std::int64_t since = 1,
                             std::string name = "") {
  protocol::ActivityRecord r;
  r.path = std::move(path);
  r.state = std::move(state);
  r.kind = std::move(kind);
  r.since = since;
  r.session.name = std::move(name);
  // A valid sid of 32 lowercase hex digits.
  r.session.sid = std::string(32, 'a');
  return r;
}

TEST(ChainAlertRows, WideAndNarrowByteForByte) {
  const Notice q{.Kind = "question", .Path = {"a", "b"}};
  // 80 columns less 19 of text (11 + 3 + 4 + 1), 27 of hint and 2 closing blanks leaves 32 of
  // filler.
  EXPECT_EQ(Rows(q, 80, kIcon), std::vector<std::string>{Wide(kAmberBg, kAmberFg, "❗ question", "a › ", "b", "", 32, kLong)});
  // 59 is the widest terminal that gets two rows. The first has 15 cells of text and 44 of filler;
  // the second 24 and 35.
  const std::vector<std::string> narrow = Rows(q, 59, kIcon);
  ASSERT_EQ(narrow.size(), 2u);
  EXPECT_EQ(narrow[0], kAmberBg + kAmberFg + "❗ question" + kE + kGrey + " · " + kE + "\x1b[1m" + "b" + kE + kGrey + kE +
                           Sp(44) + "\x1b[0m");
  EXPECT_EQ(narrow[1], kAmberBg + kGrey + "  via a · ^]o open · esc" + Sp(35) + "\x1b[0m");
  // Without ancestors the second row only hints.
  const std::vector<std::string> alone = Rows(Notice{.Kind = "done", .Path = {"c"}, .More = 1}, 40, kIcon);
  ASSERT_EQ(alone.size(), 2u);
  EXPECT_EQ(alone[0], kGreenBg + kGreenFg + "❗ done" + kE + kGrey + " · " + kE + "\x1b[1m" + "c" + kE + kGrey + " (+1)" +
                          kE + Sp(24) + "\x1b[0m");
  EXPECT_EQ(alone[1], kGreenBg + kGrey + "  " + kShort + Sp(24) + "\x1b[0m");
}

// A chain that does not fit first has its ancestors shortened to "… › "; if that is still too wide
// they go altogether and the name is cut.
TEST(ChainAlertRows, LongChainsGiveWayAtNarrowWidths) {
  // With "❗ done", the separator and " (+1)" the fixed part is 15 cells. At width 60 the long hint
  // leaves room for 60 - 15 - 27 - 4 = 14: "… › gamma" takes 9 and fits, while the 17-cell name
  // would need 21 and is cut to 14. The long hint needs 12 + 15 + 27 = 54 columns, so width 50
  // gets the short one.
  struct Case {
    std::vector<std::string> path;
    int width;
    std::string anc, name;
    int fill;
    std::string hint;
  } cases[] = {
      {{"alpha", "beta", "gamma"}, 60, "… › ", "gamma", 7, kLong},
      {{"alpha", "beta", "gamma-long-name-x"}, 60, "", "gamma-long-na…", 2, kLong},
      {{"a", "b"}, 120, "a › ", "b", 71, kLong},
      // Too narrow for the long hint.
      {{"a", "b"}, 50, "a › ", "b", 14, kShort},
  };
  for (const Case& c : cases) {
    const Notice n{.Kind = "done", .Path = c.path, .More = 1};
    // Calls WideRow directly, since Rows would choose the two-row form at width 50.
    EXPECT_EQ(WideRow(n, c.width, kIcon), Wide(kGreenBg, kGreenFg, "❗ done", c.anc, c.name, " (+1)", c.fill, c.hint))
        << c.width << " " << c.path.back();
  }
}

TEST(ChainAlert, KindsPathsAndAddresses) {
  EXPECT_EQ(AlertKind(Rec("a", "done")), "done");
  EXPECT_EQ(AlertKind(Rec("a", "error")), "error");
  EXPECT_EQ(AlertKind(Rec("a", "blocked", "question")), "question");
  EXPECT_EQ(AlertKind(Rec("a", "blocked")), "blocked");
  // A blocked session's kind is text from outside, so control bytes are replaced before it is
  // shown.
  EXPECT_EQ(AlertKind(Rec("a", "blocked", "q\x1b")), "q?");
  EXPECT_EQ(AlertKind(Rec("a", "working")), "");
  // Names are looked up by the path so far, not by the hop. The second hop's name is empty, which
  // counts as none, so its first 8 bytes stand in.
  EXPECT_EQ(ChainPath("a/0123456789ab", {{"a", "first"}, {"a/0123456789ab", ""}}),
            (std::vector<std::string>{"first", "01234567"}));

  const std::string sid(32, 'f');
  // Each refused case breaks a single rule: letter case or length of the sid, length or letter
  // case of the fingerprint, a slash or a control byte in the user. Box and name may hold slashes,
  // and an empty user passes.
  struct Case {
    protocol::ActivitySession sess;
    bool ok;
  } cases[] = {
      {{.user = "ana", .sid = sid}, true},
      {{.gateway = "any", .gateway_fp = "0123456789abcdef", .box = "x/y", .user = "ana", .sid = sid, .name = "n/m"}, true},
      {{.user = "ana", .sid = std::string(32, 'F')}, false},
      {{.user = "ana", .sid = std::string(31, 'f')}, false},
      {{.user = "ana", .sid = std::string(33, 'f')}, false},
      {{.gateway_fp = "0123456789abcde", .user = "ana", .sid = sid}, false},
      {{.gateway_fp = "0123456789ABCDEF", .user = "ana", .sid = sid}, false},
      {{.user = "a/b", .sid = sid}, false},
      {{.user = "a\x1b", .sid = sid}, false},
      {{.user = "", .sid = sid}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressValid(c.sess), c.ok) << c.sess.sid << " " << c.sess.user;
}

TEST(ChainAlertWatch, AlertsDismissalsAndTheirEnd) {
  Watch w(true);
  Notice n;
  // No table has come yet, so there is nothing to show.
  EXPECT_FALSE(w.Current(&n));
  // The first table alerts at once.
  w.Update({Rec("", "working"), Rec("a", "done", "", 5, "a")});
  ASSERT_TRUE(w.Current(&n));
  EXPECT_EQ(n.Kind, "done");
  EXPECT_EQ(n.Path, std::vector<std::string>{"a"});
  EXPECT_EQ(n.More, 0);
  // A second finishing is shown, counting the first.
  w.Update({Rec("a", "done", "", 5, "a"), Rec("b", "done", "", 6, "b")});
  ASSERT_TRUE(w.Current(&n));
  EXPECT_EQ(n.Path, std::vector<std::string>{"b"});
  // The unchanged "a" stays ahead in the alert list and "b" is appended; the last entry is shown
  // and the rest are counted.
  EXPECT_EQ(n.More, 1);
  w.Dismiss();
  EXPECT_FALSE(w.Current(&n));
  // The same table again keeps the dismissal.
  w.Update({Rec("a", "done", "", 5, "a"), Rec("b", "done", "", 6, "b")});
  // An identical table returns early, and with alerts still pending that path leaves the dismissal
  // alone.
  EXPECT_FALSE(w.Current(&n));
  // A third shows again, counting two others.
  w.Update({Rec("a", "done", "", 5, "a"), Rec("b", "done", "", 6, "b"), Rec("c", "done", "", 7, "c")});
  ASSERT_TRUE(w.Current(&n));
  EXPECT_EQ(n.Path, std::vector<std::string>{"c"});
  EXPECT_EQ(n.More, 2);
  // A new time of the first brings it to the front and clears a dismissal.
  w.Dismiss();
  w.Update({Rec("a", "done", "", 9, "a"), Rec("b", "done", "", 6, "b"), Rec("c", "done", "", 7, "c")});
  ASSERT_TRUE(w.Current(&n));
  // Since moved from 5 to 9, so "a" no longer matches its old record: it leaves its old place and
  // joins the end, giving b, c, a.
  EXPECT_EQ(n.Path, std::vector<std::string>{"a"});
  const std::string sig = w.Signature();
  // All back to working: no notice, and the dismissal goes with the alerts.
  w.Update({Rec("a", "working"), Rec("b", "working"), Rec("c", "working")});
  EXPECT_FALSE(w.Current(&n));
  // The signature falls back to "false", and that change is what asks for a repaint.
  EXPECT_NE(w.Signature(), sig);
  // Records that raise no alert are still kept in the table.
  EXPECT_EQ(w.Records().size(), 3u);
}

// A run of tables through one watch, the notice after each held whole (its
// signature names every field): duplicate paths, hops the table does not
// name or names only with what cleaning removes, a renamed ancestor under an
// unchanged alert, states whose signatures join to the same text, kinds
// that need cleaning, records without a path, and dismissals between.
TEST(ChainAlertWatch, ATableRunGivesTheseNoticesWhole) {
  // Sets user and box as well, so that a notice carrying the wrong session shows in its signature.
  auto named = [](std::string path, std::string state, std::string kind, std::int64_t since, std::string name,
                  std::string user = "") {
    protocol::ActivityRecord r = Rec(std::move(path), std::move(state), std::move(kind), since, std::move(name));
    r.session.user = std::move(user);
    r.session.box = "lab";
    return r;
  };
  struct Step {
    std::vector<protocol::ActivityRecord> table;
    // Applied before the step's table is given to the watch, so it dismisses the notice left by
    // the step before.
    bool dismiss_first = false;
    std::string want;
  };
  // With a path listed twice, each record is compared with the last one of that path in the
  // previous table. In the fifth table w2's blocked record is unchanged and its done record is
  // fresh; in the sixth they swap places, so blocked is fresh and shown again. There too,
  // "blocked" with "a:b" joins to the same signature as the "blocked:a" with "b" before it. It
  // therefore counts as unchanged, and since "blocked:a" had raised no alert, none is carried
  // over.
  const std::vector<Step> steps = {
      {{named("", "working", "", 1, "root"), named("w1", "working", "", 2, "one"),
        named("w1/c2", "blocked", "question", 3, "two"), named("w1/c2/p3", "done", "", 4, "three"),
        named("w1/averyverylonghop/p4", "error", "", 5, "")},
       false, "true error|one\x1F" "averyver\x1Fp4\x1F|2|||lab||aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa|"},
      {{named("", "working", "", 1, "root"), named("w1", "working", "", 2, "uno\x1b[31m"),
        named("w1/c2", "blocked", "question", 3, "two"), named("w1/c2/p3", "done", "", 4, "three"),
        named("w1/averyverylonghop/p4", "error", "", 5, "")},
       false, "true error|uno?[31m\x1F" "averyver\x1Fp4\x1F|2|||lab||aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa|"},
      {{named("", "working", "", 1, "root"), named("w1", "working", "", 2, "uno"),
        named("w1/c2", "blocked", "question", 3, "two"), named("w1/c2/p3", "done", "", 4, "three"),
        named("w1/averyverylonghop/p4", "error", "", 5, "")},
       true, "false"},
      {{named("w1", "working", "", 2, "uno"), named("w1/c2", "blocked", "question", 3, "two"),
        named("w1/c2/p3", "done", "", 4, "three"), named("w1/averyverylonghop/p4", "error", "", 5, ""),
        named("w2", "blocked", "", 6, "\x1b]0;x\x07", "bob")},
       false, "true blocked|?]0;x?\x1F|3|||lab|bob|aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa|\x1B]0;x\a"},
      {{named("w1/c2", "blocked:a", "b", 3, "two"), named("w2", "blocked", "", 6, "two again", "bob"),
        named("w2", "done", "", 7, "dup"), named("w1/c2/p3", "done", "", 4, "three")},
       false, "true done|dup\x1F|2|||lab||aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa|dup"},
      {{named("w1/c2", "blocked", "a:b", 3, "two"), named("w2", "done", "", 7, "dup"),
        named("w2", "blocked", "", 6, "two again", "bob"), named("w1/c2/p3", "done", "", 4, "three"),
        named("", "blocked", "question", 9, "rootless")},
       false, "true blocked|two again\x1F|2|||lab|bob|aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa|two again"},
      {{named("w1/c2", "blocked", "perm\x1b[1mission", 3, "two"), named("w2", "done", "", 7, "dup"),
        named("w1/c2/p3", "done", "", 4, "three")},
       true, "true done|dup\x1F|2|||lab||aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa|dup"},
      {{named("w1/c2", "blocked", "perm\x1b[1mission", 3, "two"), named("w2", "done", "", 7, "dup"),
        named("w1/c2/p3", "done", "", 4, "three")},
       false, "true done|dup\x1F|2|||lab||aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa|dup"},
      {{named("w1/c2", "working", "", 8, "two"), named("w2", "working", "", 8, "dup")}, false, "false"},
      {{named("w1/c2", "working", "", 8, "two"), named("w2", "working", "", 8, "dup")}, false, "false"},
  };
  // One watch serves the whole run, since each expected value depends on the tables before it; the
  // steps cannot be reordered or run alone.
  Watch w(true);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].dismiss_first) w.Dismiss();
    w.Update(steps[i].table);
    EXPECT_EQ(w.Signature(), steps[i].want) << "step " << i;
    // The table comes back as given, with duplicates, records without a path and uncleaned names;
    // cleaning applies to the notice's kind and path.
    EXPECT_EQ(w.Records(), steps[i].table) << "step " << i;
  }
}

TEST(ChainAlertWatch, HostedWatchFollowsButNeverShows) {
  Watch w(false);
  w.Update({Rec("a", "blocked", "question")});
  // A null out is allowed: the answer is given without filling in a notice.
  EXPECT_FALSE(w.Current(nullptr));
  EXPECT_EQ(w.Records().size(), 1u);
}

}  // namespace
}  // namespace chain_alert_test
}  // namespace vantel::chain_alert
