/*
 * Renders hand-built Views and checks the text, either whole or by telling fragments. Lines cuts a
 * screen at its line breaks, and Labelled uses it to collect the host or disk rows with their
 * label removed. NoHost, Mem and Disks build host figures that HostView wraps in a start-up gate
 * View, so a table case needs only figures and a width. The expected strings spell out escape
 * sequences and padding, so a change of layout or colour fails here. Now is a fixed number
 * wherever an age is checked, which keeps the results independent of the real time.
 */
#include "cli/internal/lock/lock_screen/lock_screen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::lock_screen {
namespace lock_screen_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Complete 24-bit foreground sequences (38;2;red;green;blue). The tests compare them literally, so
// changing a shade on the screen means changing it here too.
constexpr char kBlue[] = "\033[38;2;99;165;230m";
constexpr char kAmber[] = "\033[38;2;225;180;90m";
constexpr char kRed[] = "\033[38;2;225;90;90m";
constexpr char kYellow[] = "\033[38;2;255;215;70m";
constexpr char kGreen[] = "\033[38;2;150;225;150m";
constexpr char kReset[] = "\033[0m";
// Binary units, each 1024 times the one before. The screen's "mb", "gb" and "tb" count in these:
// 512 * kMiB out of kGiB is drawn as 0.5/1gb.
constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int64_t kGiB = kMiB << 10;
constexpr int64_t kTiB = kGiB << 10;

// The client's name comes from the build channel, so the expected headers are assembled at run
// time and hold for whichever name that channel gives.
std::string Prog() { return std::string(build_channel::Names().Client); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // Stepping by e + 2 skips both bytes of the break. What follows the last break is added after
  // the loop even when empty, so the result has at least one element: "a\r\n" gives "a" and "".
  for (std::size_t e; (e = text.find("\r\n", at)) != std::string::npos; at = e + 2) out.push_back(text.substr(at, e - at));
  out.push_back(text.substr(at));
  return out;
}

// The lines of a rendered screen that start with prefix, and the lines after
// them up to the next labelled one (those start with 11 blanks).
std::vector<std::string> Labelled(const std::string& text, const std::string& label) {
  std::vector<std::string> out;
  // Set while the rows under the label last. The versions block's pty lines also start with 11
  // blanks, so without this flag they would be collected as host or disk rows.
  bool in = false;
  for (const std::string& l : Lines(text)) {
    if (l.rfind(label, 0) == 0) {
      in = true;
      // The host and disk labels are 11 characters long, the same as the blanks that open a
      // continuation row, so both branches return text starting at the same column.
      out.push_back(l.substr(label.size()));
    } else if (in && l.rfind(std::string(11, ' '), 0) == 0) {
      out.push_back(l.substr(11));
    } else {
      in = false;
    }
  }
  return out;
}

// Gate spares the caller any session fields, and HostKnown makes the figures count as received,
// even when they are all unreported. Width 0 stands for an unknown terminal width.
View HostView(const protocol::HostStats& h, int width = 0) {
  View v;
  v.Gate = true;
  v.HostKnown = true;
  v.Host = h;
  v.Width = width;
  return v;
}

// The -1 values mark the processor and memory as unreported. With nothing else set, the host line
// reads "not reported", as the first HostLines case expects.
protocol::HostStats NoHost() {
  protocol::HostStats h;
  h.cpu_percent = -1;
  h.mem_used = -1;
  return h;
}

protocol::HostStats Mem(int64_t used, int64_t total) {
  protocol::HostStats h = NoHost();
  h.mem_used = used;
  h.mem_total = total;
  return h;
}

// The start-up gate's screen, whole: the clock alone in the header, no
// session row, no blank line before the client's versions line, and one
// asterisk per character of the line.
TEST(LockScreen, GateGolden) {
  View v;
  v.Gate = true;
  v.ClientVersion = "1.4.2";
  v.Clock = "12-17 13:45:00 UTC";
  v.Now = 1'800'000'000;
  // Four bytes but three characters, since the second is a two-byte UTF-8 sequence. The hidden
  // line must therefore show three asterisks, not four.
  v.Line = "a\xC3\xA4z";
  EXPECT_EQ(Render(v), "\033[?25l\033[2J\033[H\033[7m " + Prog() +
                           " locked \033[0m \033[2m12-17 13:45:00 UTC\033[0m  type the passphrase + Enter to "
                           "unlock\r\n\r\n  versions cli          1.4.2\r\n\r\n  passphrase: ***\033[?25h");
  // The same View again with three changes: the typed line appears as it is, the notice takes a
  // line directly above the prompt, and the newer client version is appended in yellow.
  v.Reveal = true;
  v.Notice = "too many attempts — try again in 5m0s";
  v.LatestClient = "1.5.0";
  EXPECT_EQ(Render(v), "\033[?25l\033[2J\033[H\033[7m " + Prog() +
                           " locked \033[0m \033[2m12-17 13:45:00 UTC\033[0m  type the passphrase + Enter to "
                           "unlock\r\n\r\n  versions cli          1.4.2 \033[38;2;255;215;70m→ 1.5.0 update "
                           "available\033[0m\r\n\r\n  \033[2mtoo many attempts — try again in 5m0s\033[0m\r\n"
                           "  passphrase: a\xC3\xA4z\033[?25h");
}

// A locked attach without a session record, and its version panel.
TEST(LockScreen, NoSessionRecordGolden) {
  View v;
  // The session row shows just the first eight characters of this id, so 01234567 must appear and
  // 89abcdef must not. PtyKnown stays false, which is why both pty version lines read "unknown".
  v.Sid = "0123456789abcdef";
  v.ClientVersion = "1.4.2";
  v.Now = 1'800'000'000;
  v.LockedAt = v.Now - 120;
  v.Bare = true;
  v.Stale = true;
  v.Dropped = true;
  const std::string r = Render(v);
  const std::vector<std::string> lines = Lines(r);
  // Stops the test here if the screen came out too short, because the checks below index into
  // lines directly.
  ASSERT_GE(lines.size(), 6u) << r;
  EXPECT_EQ(lines[0], "\033[?25l\033[2J\033[H\033[7m " + Prog() +
                          " locked \033[0m \033[2m2m ago\033[0m  type the passphrase + Enter to unlock");
  EXPECT_THAT(lines[2], HasSubstr("01234567"));
  EXPECT_THAT(lines[2], Not(HasSubstr("89abcdef")));
  EXPECT_THAT(lines[2], HasSubstr("\u2014"));  // the name and the size
  EXPECT_THAT(r, HasSubstr("detached"));
  EXPECT_THAT(r, HasSubstr("\r\n\r\n  versions cli          1.4.2\r\n           pty session  unknown\r\n"
                           "           pty server   unknown\r\n\r\n"
                           "  \033[2mno passphrase set — set one in /settings (lock → passphrase)\033[0m\r\n"
                           "  \033[33mreconnected while locked — the view may be stale; ctrl+[ to refresh\033[0m\r\n"
                           "  \033[33mdisconnected — reconnects after unlock\033[0m\r\n  passphrase: \033[?25h"));
  const std::string info = RenderInfo(v);
  EXPECT_EQ(info.rfind("\033[?25l\033[2J\033[H", 0), 0u);
  EXPECT_THAT(info, HasSubstr(Prog() + " version"));
  EXPECT_THAT(info, HasSubstr("esc"));
  EXPECT_THAT(info, HasSubstr("           pty server   unknown\r\n\033[?25h"));
  // The prompt and the bare lock's notice both contain this word, so its absence shows that the
  // panel draws neither, although the View still has Bare set.
  EXPECT_THAT(info, Not(HasSubstr("passphrase")));
  // The same rows on both screens.
  EXPECT_EQ(Lines(info)[2], lines[2]);
  EXPECT_EQ(Lines(info)[3], lines[3]);
}

TEST(LockScreen, APtyBehindItsServerIsYellow) {
  View v;
  v.Sid = "s1";
  v.PtyKnown = true;
  v.Pty.sid = "s1";
  v.Pty.name = "work";
  v.Pty.alive = true;
  v.Pty.holder_version = "1.2.0";
  v.DaemonVersion = "1.3.0";
  v.ClientVersion = "1.3.0";
  v.Now = 1'800'000'000;
  const std::string r = Render(v);
  // Index 2 because the header and a blank line come first. The session's row then takes indexes 2
  // and 3.
  const std::string first = Lines(r)[2];
  // The pty cell alone is yellow: the colour comes before it and green again
  // after it.
  const std::size_t yellow = first.find(kYellow);
  ASSERT_NE(yellow, std::string::npos) << first;
  EXPECT_LT(yellow, first.find("1.2.0"));
  // Searching from the yellow onwards skips any green earlier in the row. A missing version would
  // make find return npos, which nothing exceeds, so this check would also catch that.
  EXPECT_GT(first.find(kGreen, yellow), first.find("1.2.0"));
  EXPECT_LT(first.find("work"), yellow);
  EXPECT_THAT(r, HasSubstr("           pty session  " + std::string(kYellow) + "1.2.0 behind pty server" + kReset));
  EXPECT_THAT(r, HasSubstr("           pty server   1.3.0\r\n"));
  // With the holder's version equal to the daemon's, the yellow must vanish from the row.
  v.Pty.holder_version = "1.3.0";
  EXPECT_THAT(Lines(Render(v))[2], Not(HasSubstr(kYellow)));
}

// Memory turns amber at 50% and red at 85%, while 49% is still blue. Parts are joined by " · " as
// long as they fit, and a part that does not fit starts a new row. The space for them is the width
// less the 11-column label, but at least 20: 40 columns leave 29, and 25 columns leave 20 rather
// than 14.
TEST(LockScreen, HostLines) {
  struct Case {
    std::string name;
    protocol::HostStats host;
    int width;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing reported", NoHost(), 0, {"not reported"}},
      {"half a gibibyte of one", Mem(512 * kMiB, kGiB), 0, {std::string(kAmber) + "mem 0.5/1gb 50%" + kReset}},
      {"memory in mebibytes", Mem(490 * kMiB, 1000 * kMiB), 0, {std::string(kBlue) + "mem 490/1000mb 49%" + kReset}},
      {"85 % is red", Mem(85 * kGiB, 100 * kGiB), 0, {std::string(kRed) + "mem 85.0/100gb 85%" + kReset}},
      {"all three on one line", [] {
         protocol::HostStats h;
         // Each part carries its own colour and reset, so the separators and the plain cpu part
         // stay uncoloured. The load of 12.4 is drawn as 12%.
         h.thermal = 3;
         h.cpu_percent = 12.4;
         h.mem_used = 2 * kTiB;
         h.mem_total = 4 * kTiB;
         return h;
       }(), 0, {std::string(kAmber) + "thermal heavy" + kReset + " · cpu 12% · " + kAmber + "mem 2.0/4.0tb 50%" + kReset}},
      // 40 columns pack within 29: "thermal heavy" (13) + 3 + "cpu 12%" (7)
      // fits, the memory part (16) goes below.
      {"forty columns", [] {
         protocol::HostStats h;
         h.thermal = 3;
         h.cpu_percent = 12;
         h.mem_used = 2 * kTiB;
         h.mem_total = 4 * kTiB;
         return h;
       }(), 40, {std::string(kAmber) + "thermal heavy" + kReset + " · cpu 12%", std::string(kAmber) + "mem 2.0/4.0tb 50%" + kReset}},
      // 25 columns still pack within 20.
      {"twenty-five columns", [] {
         protocol::HostStats h = NoHost();
         // "thermal sleeping" (16) + 3 + "cpu 3%" (6) makes 25, more than the 20 available, so the
         // two parts split.
         h.thermal = 5;
         h.cpu_percent = 3;
         return h;
       }(), 25, {std::string(kRed) + "thermal sleeping" + kReset, "cpu 3%"}},
      {"an unknown level", [] {
         protocol::HostStats h = NoHost();
         // A level outside the named ones still gets a part, drawn in blue as "thermal unknown".
         h.thermal = 9;
         return h;
       }(), 0, {std::string(kBlue) + "thermal unknown" + kReset}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Labelled(Render(HostView(c.host, c.width)), "  host     "), c.want) << c.name;
  }
  // Unknown width packs within 69: all three together still fit.
  protocol::HostStats h;
  h.thermal = 2;
  h.cpu_percent = 100;
  h.mem_used = 1;
  h.mem_total = 4 * kGiB;
  EXPECT_EQ(Labelled(Render(HostView(h, 0)), "  host     ").size(), 1u);
  EXPECT_EQ(Labelled(Render(HostView(h, 40)), "  host     ").size(), 2u);
  // 30 columns less the label would be 19, so the minimum of 20 applies, and there no two of these
  // parts fit side by side.
  EXPECT_EQ(Labelled(Render(HostView(h, 30)), "  host     ").size(), 3u);
}

protocol::HostStats Disks(std::vector<protocol::DiskUsage> disks, int omitted = 0) {
  protocol::HostStats h = NoHost();
  h.disks = std::move(disks);
  h.disks_omitted = omitted;
  return h;
}

// A row is name, used, total and percentage, padded to the widest cell of each column. The name is
// the fourth field, or the first when that is empty. A total of 99.96 would round to 100.0 and so
// reads 100gb, while 99.94 keeps its decimal as 99.9gb. Rows are blue up to 79%, amber from 80%
// and red from 90%. The count of omitted disks is capped at 999 and gets no row when it is 0.
TEST(LockScreen, DiskLines) {
  struct Case {
    std::string name;
    protocol::HostStats host;
    int width;
    std::vector<std::string> want;
  } cases[] = {
      {"totals and their units",
       Disks({{"/a", 0, 150 * kGiB, ""},
              {"/b", 0, 99 * kGiB + 983 * kMiB, ""},  // 99.96
              {"/c", 0, 99 * kGiB + 962 * kMiB, ""},  // 99.94
              {"/d", 0, 2 * kTiB, ""},
              {"/e", 0, 700 * kMiB, ""}}),
       0,
       {std::string(kBlue) + "/a  0mb  150gb   0%" + kReset, std::string(kBlue) + "/b  0mb  100gb   0%" + kReset,
        std::string(kBlue) + "/c  0mb  99.9gb  0%" + kReset, std::string(kBlue) + "/d  0mb  2.0tb   0%" + kReset,
        std::string(kBlue) + "/e  0mb  700mb   0%" + kReset}},
      {"the colour thresholds",
       Disks({{"/a", 79, 100, "x"}, {"/b", 80, 100, "y"}, {"/c", 90, 100, "z"}}),
       0,
       {std::string(kBlue) + "x  0mb  0mb  79%" + kReset, std::string(kAmber) + "y  0mb  0mb  80%" + kReset,
        std::string(kRed) + "z  0mb  0mb  90%" + kReset}},
      {"five thousand omitted", Disks({{"/", kGiB, 2 * kGiB, ""}}, 5000), 0,
       {std::string(kBlue) + "/  1.0gb  2.0gb  50%" + kReset, "+999 more"}},
      {"none omitted", Disks({{"/", kGiB, 2 * kGiB, ""}}, 0), 0, {std::string(kBlue) + "/  1.0gb  2.0gb  50%" + kReset}},
      {"only the total", [] {
         // With no disk listed, a single nameless row shows the overall figures, 45 of 50 or 90%,
         // and the 7 omitted disks are not mentioned.
         protocol::HostStats h = Disks({}, 7);
         h.disk_used = 45 * kGiB;
         h.disk_total = 50 * kGiB;
         return h;
       }(), 0, {std::string(kRed) + "45.0gb  50.0gb  90%" + kReset}},
      // 25 columns: 20 for the row, less 6 and the amounts (3+5+2), leaves 4.
      {"a name cut in the middle", Disks({{"/m", 0, 2 * kGiB, "abcdefgh"}, {"/n", 0, 2 * kGiB, "ab"}}), 25,
       {std::string(kBlue) + "ab…h  0mb  2.0gb  0%" + kReset, std::string(kBlue) + "ab    0mb  2.0gb  0%" + kReset}},
      // Amounts of 5+5+3 leave a budget of 1: the ellipsis alone.
      {"a budget of one", Disks({{"/m", kTiB, 2 * kTiB, "abcdefgh"}}), 20,
       {std::string(kBlue) + "…  1.0tb  2.0tb  50%" + kReset}},
      // Wide characters count two columns: a budget of 4 holds one of them.
      {"wide names", Disks({{"/m", 0, 2 * kGiB, "日本語です"}}), 26, {std::string(kBlue) + "日…  0mb  2.0gb  0%" + kReset}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Labelled(Render(HostView(c.host, c.width)), "  disk     "), c.want) << c.name;
  }
  // Without disks or totals the label itself is left out, unlike the host line, which says "not
  // reported".
  EXPECT_THAT(Render(HostView(NoHost())), Not(HasSubstr("  disk     ")));
}

// The ages in the session row and the header.
TEST(LockScreen, AgoBoundaries) {
  // Ages are cut down to whole units, not rounded: 3599 seconds is 59m, and three days and five
  // seconds is 3d. Each pair of neighbours sits on the two sides of a change of unit.
  struct Case {
    int64_t age;
    std::string want;
  } cases[] = {
      {59, "just now"}, {60, "1m ago"}, {3599, "59m ago"}, {3600, "1h ago"},
      {86399, "23h ago"}, {86400, "1d ago"}, {3 * 86400 + 5, "3d ago"},
  };
  for (const Case& c : cases) {
    View v;
    v.Now = 1'800'000'000;
    v.LockedAt = v.Now - c.age;
    EXPECT_THAT(Lines(Render(v))[0], HasSubstr("\033[2m" + c.want + "\033[0m")) << c.age;
  }
  View v;
  v.Now = 1'800'000'000;
  v.PtyKnown = true;
  v.Pty.sid = "s";
  v.Pty.created_at = 0;  // unknown: an em dash
  v.Pty.last_output_at = v.Now - 60;
  EXPECT_THAT(Render(v), HasSubstr("1m ago"));
  // The dim sequence ends in "m", so the header's own "\033[2J" does not match it.
  EXPECT_THAT(Lines(Render(v))[0], Not(HasSubstr("\033[2m")));  // no lock time, no clock: no meta
}

// A revealed line is drawn cleaned of anything a terminal would act on.
TEST(LockScreen, RevealedLineIsCleaned) {
  View v;
  v.Gate = true;
  v.Reveal = true;
  v.Line = "a\033[2Jb";
  // The letters on both sides are part of the search because Render itself opens with the same
  // clear-screen sequence, which alone would always be found.
  EXPECT_THAT(Render(v), Not(HasSubstr("a\033[2Jb")));
}

}  // namespace
}  // namespace lock_screen_test
}  // namespace vantel::lock_screen
