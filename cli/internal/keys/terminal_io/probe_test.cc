// The start-up probes against a fake terminal on a real pty: answering at
// once, late, never, refusing, or with typed keys around the answer.
#include "cli/internal/keys/terminal_io/probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cli/internal/keys/terminal_io/terminal_io.h"
#include "cli/internal/keys/terminal_io/terminal_io_testutil.h"

namespace vantel::terminal_io {
namespace probe_test {
namespace {

using testutil::FakeTerminal;
using testutil::Pty;
using testutil::WriteAll;

constexpr std::string_view kRowQuery = "\x1b[6n";
constexpr std::string_view kStyleQuery = "\x1bP$q q\x1b\\";
constexpr std::string_view kColorQuery = "\x1b]10;?\x07\x1b]11;?\x07\x1b]12;?\x07";

// A pty whose slave is raw, as at start-up.
struct RawPty : Pty {
  RawPty() { EXPECT_TRUE(MakeRaw(slave).ok()); }
};

// Reads what reached the slave after a probe (a late reply, say).
std::string Drain(int fd) {
  std::string got;
  char buf[256];
  for (;;) {
    base::Result<std::size_t> n = ReadWithTimeout(fd, buf, sizeof buf, 300 * base::kMillisecond);
    if (!n.ok() || *n == 0) return got;
    got.append(buf, *n);
  }
}

// The stand-in terminal answers from a thread of its own, which a loaded
// machine may run late. A probe that gets its answer returns at once, so
// the answered cases wait long; one that waits out its window for an answer
// that never comes whole waits a few seconds.
constexpr base::Duration kAnswered = std::chrono::seconds(30);
constexpr base::Duration kWholeWindow = std::chrono::seconds(3);

TEST(ParseCursorReport, Cases) {
  struct Case {
    std::string in;
    int row;
    bool found;
    std::string rest;
  } cases[] = {
      {"ab\x1b[12;40Rcd", 12, true, "abcd"},
      {"\x1b[0;5R", 0, false, "\x1b[0;5R"},
      {"\x1b[5R", 0, false, "\x1b[5R"},
      {"\x1b[1;2;3R", 0, false, "\x1b[1;2;3R"},
      {"\x1b[x\x1b[3;1R", 3, true, "\x1b[x"},
      {"\x1b[3;R", 0, false, "\x1b[3;R"},
      {"\x1b[99999999999;1R", 0, false, "\x1b[99999999999;1R"},
      {"no report", 0, false, "no report"},
  };
  for (const Case& c : cases) {
    CursorReport r = parseCursorReport(c.in);
    EXPECT_EQ(r.row, c.row) << c.in;
    EXPECT_EQ(r.found, c.found) << c.in;
    EXPECT_EQ(r.rest, c.rest) << c.in;
  }
}

TEST(ProbeCursorRow, AnswersWithTypedKeysAround) {
  RawPty p;
  CursorRowProbe got;
  {
    FakeTerminal term(p.master, std::string(kRowQuery), [](int m) { WriteAll(m, "q\x1b[7;20R\x1b[A"); });
    ScopedProbeWait wait(kAnswered);
    got = detectCursorRow(p.slave, p.slave);
  }
  EXPECT_EQ(got.row, 7);
  // The typed keys are kept in order; an arrow typed after the answer may
  // still be in the terminal if it came in a later read.
  const std::string keys = got.stray + Drain(p.slave);
  EXPECT_EQ(keys, "q\x1b[A");
}

TEST(ProbeCursorRow, LateOrNeverIsUnknown) {
  {
    RawPty p;
    CursorRowProbe got;
    {
      FakeTerminal term(p.master, std::string(kRowQuery), [](int m) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past every bound
        WriteAll(m, "\x1b[7;20R");
      });
      got = detectCursorRow(p.slave, p.slave);
      EXPECT_EQ(got.row, 0);
      EXPECT_EQ(got.stray, "");
    }
    EXPECT_EQ(Drain(p.slave), "\x1b[7;20R");  // the late answer was never taken as one
  }
  RawPty silent;
  CursorRowProbe none;
  {
    FakeTerminal term(silent.master, std::string(kRowQuery), nullptr);
    none = detectCursorRow(silent.slave, silent.slave);
  }
  EXPECT_EQ(none.row, 0);
  EXPECT_EQ(none.stray, "");
}

TEST(ProbeCursorRow, KeysWithoutAnswerComeBackAsStray) {
  RawPty p;
  CursorRowProbe got;
  {
    FakeTerminal term(p.master, std::string(kRowQuery), [](int m) { WriteAll(m, "x\x1b[B"); });
    got = detectCursorRow(p.slave, p.slave);
  }
  EXPECT_EQ(got.row, 0);
  EXPECT_EQ(got.stray + Drain(p.slave), "x\x1b[B");
}

// A slow terminal answers the row's question while the style probe waits:
// the answer is used, not handed on as keys; a key typed meanwhile is kept.
TEST(Probes, AnAnswerReadByALaterProbeIsTakenOutAndUsed) {
  RawPty p;
  CursorRowProbe row;
  CursorStyleProbe style;
  ColorsProbe colors;
  {
    FakeTerminal term(p.master, std::string(kRowQuery) + std::string(kStyleQuery),
                      [](int m) { WriteAll(m, "\x1b[1;1Rk\x1bP1$r2 q\x1b\\"); });
    row = detectCursorRow(p.slave, p.slave);
    ScopedProbeWait wait(kAnswered);
    style = detectCursorStyle(p.slave, p.slave);
  }
  {
    FakeTerminal term(p.master, std::string(kColorQuery), [](int m) { WriteAll(m, "\x1b]11;rgb:0000/0000/0000\x07"); });
    ScopedProbeWait wait(kWholeWindow);
    colors = detectTermColors(p.slave, p.slave);
  }
  ASSERT_EQ(row.row, 0) << "the row's own probe gave up";
  EXPECT_EQ(style.style, 2);
  std::string stray = row.stray + style.stray + colors.stray;
  takeLateAnswers(stray, row, style, colors);
  EXPECT_EQ(row.row, 1);
  EXPECT_EQ(stray, "k");
  EXPECT_EQ(colors.bg, "rgb:0000/0000/0000");
}

TEST(TakeLateAnswers, Cases) {
  struct Case {
    std::string stray;
    int row_before;  // 0: the row's probe went unanswered
    int style_before;
    std::string bg_before;
    std::string want_stray;
    int want_row;
    int want_style;
    std::string want_fg;
  } cases[] = {
      {"a\x1b[4;9Rb", 0, 0, "", "ab", 4, 0, ""},
      // An answered probe's question is not asked again: a second report is
      // a key (Ctrl+F3 reads the same) and stays.
      {"\x1b[1;5R", 3, 1, "x", "\x1b[1;5R", 3, 1, ""},
      {"\x1bP1$r4 q\x1b\\\x1b]10;rgb:ffff/ffff/ffff\x1b\\", 0, 0, "x", "", 0, 4, "rgb:ffff/ffff/ffff"},
      {"\x1bP0$r\x1b\\z", 0, 0, "", "z", 0, 0, ""},
      {"plain keys", 0, 0, "", "plain keys", 0, 0, ""},
  };
  for (const Case& c : cases) {
    CursorRowProbe row;
    row.row = c.row_before;
    CursorStyleProbe style;
    style.style = c.style_before;
    ColorsProbe colors;
    colors.bg = c.bg_before;
    colors.cursor = c.bg_before;
    std::string stray = c.stray;
    takeLateAnswers(stray, row, style, colors);
    EXPECT_EQ(stray, c.want_stray) << c.stray;
    EXPECT_EQ(row.row, c.want_row) << c.stray;
    EXPECT_EQ(style.style, c.want_style) << c.stray;
    EXPECT_EQ(colors.fg, c.want_fg) << c.stray;
  }
}

TEST(ProbeCursorStyle, ValidAnswer) {
  RawPty p;
  CursorStyleProbe got;
  {
    FakeTerminal term(p.master, std::string(kStyleQuery), [](int m) { WriteAll(m, "k\x1bP1$r2 q\x1b\\"); });
    ScopedProbeWait wait(kAnswered);
    got = detectCursorStyle(p.slave, p.slave);
  }
  EXPECT_EQ(got.style, 2);
  EXPECT_EQ(got.stray, "k");
}

TEST(ProbeCursorStyle, RefusalWaitsAndIsCutOut) {
  RawPty p;
  CursorStyleProbe got;
  {
    FakeTerminal term(p.master, std::string(kStyleQuery), [](int m) { WriteAll(m, "\x1bP0$r\x1b\\z"); });
    ScopedProbeWait wait(kWholeWindow);
    got = detectCursorStyle(p.slave, p.slave);
  }
  EXPECT_EQ(got.style, 0);
  EXPECT_EQ(got.stray + Drain(p.slave), "z");
}

TEST(ProbeColors, AllInOneRead) {
  RawPty p;
  ColorsProbe got;
  {
    FakeTerminal term(p.master, std::string(kColorQuery), [](int m) {
      WriteAll(m, "\x1b]10;rgb:d0d0/d0d0/d0d0\x07\x1b]11;rgb:1e1e/1e1e/2e2e\x1b\\\x1b]12;#ffffff\x07");
    });
    ScopedProbeWait wait(kAnswered);
    got = detectTermColors(p.slave, p.slave);
  }
  EXPECT_EQ(got.fg, "rgb:d0d0/d0d0/d0d0");
  EXPECT_EQ(got.bg, "rgb:1e1e/1e1e/2e2e");
  EXPECT_EQ(got.cursor, "#ffffff");
  EXPECT_EQ(got.stray, "");
}

TEST(ProbeColors, OnlyBackgroundWithKeysInterleaved) {
  RawPty p;
  ColorsProbe got;
  {
    FakeTerminal term(p.master, std::string(kColorQuery), [](int m) {
      WriteAll(m, "a");
      WriteAll(m, "\x1b]11;rgb:0000/0000/0000\x07");
      WriteAll(m, "b");
    });
    ScopedProbeWait wait(kWholeWindow);
    got = detectTermColors(p.slave, p.slave);
  }
  EXPECT_EQ(got.fg, "");
  EXPECT_EQ(got.bg, "rgb:0000/0000/0000");
  EXPECT_EQ(got.cursor, "");
  EXPECT_EQ(got.stray + Drain(p.slave), "ab");
}

TEST(Probes, UnwritableOutputGivesNothing) {
  RawPty p;
  int pipefd[2];
  ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
  ::close(pipefd[0]);  // writes fail with EPIPE (SIGPIPE is ignored below)
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &old);
  WriteAll(p.master, "typed");
  CursorRowProbe got = detectCursorRow(p.slave, pipefd[1]);
  ::sigaction(SIGPIPE, &old, nullptr);
  ::close(pipefd[1]);
  EXPECT_EQ(got.row, 0);
  EXPECT_EQ(got.stray, "");
  EXPECT_EQ(Drain(p.slave), "typed");  // nothing was read
}

TEST(AnswerColorQueries, Table) {
  const std::string fg = "rgb:aaaa/bbbb/cccc", bg = "rgb:0000/0000/0000", cur = "#ffffff";
  struct Case {
    std::string chunk, fg, bg, cursor;
    bool answered;
    std::string output, replies;
  } cases[] = {
      {"plain text", fg, bg, cur, false, "", ""},
      {"a\x1b]11;?\x07" "b", fg, bg, cur, true, "ab", "\x1b]11;" + bg + "\x07"},
      {"a\x1b]10;?\x07" "b\x1b]11;?\x1b\\c\x1b]12;?\x07", fg, "", cur, true, "ab\x1b]11;?\x1b\\c",
       "\x1b]10;" + fg + "\x07\x1b]12;" + cur + "\x07"},
      {"\x1b]4;1;?\x07", fg, bg, cur, false, "", ""},
      {"\x1b]10;?\x07\x1b]10;?\x07", fg, bg, cur, true, "", "\x1b]10;" + fg + "\x07\x1b]10;" + fg + "\x07"},
      {"\x1b]11;?\x07", fg, "", cur, false, "", ""},
      {"\x1b]10;rgb:0/0/0\x07", fg, bg, cur, false, "", ""},
  };
  for (const Case& c : cases) {
    ColorAnswers a = answerColorQueries(c.chunk, c.fg, c.bg, c.cursor);
    EXPECT_EQ(a.answered, c.answered) << c.chunk;
    EXPECT_EQ(a.output, c.output) << c.chunk;
    EXPECT_EQ(a.replies, c.replies) << c.chunk;
  }
}

}  // namespace
}  // namespace probe_test
}  // namespace vantel::terminal_io
