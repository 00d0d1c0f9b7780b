// The kept screen: remote output through the attach's real output side into
// a pipe read back by an emulator, a box opened and closed over it; what the
// close writes puts the covered rows back. Also the model on its own: held
// output, scrolls, a lost model.
#include "cli/app/session/attach_screen.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/format.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/testutil/attach_testutil.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "core/protocol/pty_frame.h"
#include "headless-term/terminal.h"

namespace vantel::app::attach {
namespace attach_screen_test {
namespace {

namespace pty = protocol::pty;
using testutil::ReadAvailable;

// An attach whose writes land in a pipe, read back through an emulator: what
// a terminal would show. Remote output goes through the output side.
class Screen {
 public:
  Screen(int cols, int rows, bool kept) {
    s = std::make_shared<AttachSession>();
    EXPECT_EQ(::pipe2(out_, O_CLOEXEC | O_NONBLOCK), 0);
    s->out.out_fd = out_[1];
    s->stream.hooks.terminal_size = [cols, rows] {
      return session::WireSize{static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows)};
    };
    s->cursor_trk = std::make_shared<cursor::Tracker>(rows, cols);
    if (kept) s->kept = session::NewKeptScreen(cols, rows);
    term = term::Terminal::New({term::WithSize(rows, cols)});
  }
  ~Screen() {
    s.reset();
    ::close(out_[0]);
    ::close(out_[1]);
  }

  void Remote(std::string_view bytes) {
    HandleOutputFrame(*s, pty::kLiveOutput, bytes);
    (void)Show();
  }
  std::string Show() {
    std::string got = testutil::ReadAvailable(out_[0]);
    (void)term->Write(got);
    return got;
  }
  std::string Row(int row1) const { return term->LineContent(row1 - 1); }
  std::pair<int, int> Cursor() const {
    auto [r, c] = term->CursorPos();
    return {r + 1, c + 1};
  }
  void Open(const std::string& line) {
    const int caret = static_cast<int>(line.size());
    setComposer(*s, true, line, caret);
    drawBoxFeedback(*s, line, caret, "", "");
    (void)Show();
  }
  int Reserved() {
    std::lock_guard lk(s->composer.composerMu);
    return s->composer.box_reserved;
  }

  std::shared_ptr<AttachSession> s;
  std::unique_ptr<term::Terminal> term;

 private:
  int out_[2] = {-1, -1};
};

std::string Lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += base::Sprintf("%s\x1b[3%dmline %d\x1b[m", i == from ? "" : "\r\n", i % 8, i);
  return out;
}

// Remote output the box's opening does not see: lines pushed down by an
// insertion (the cursor tracker follows the cursor, not the rows that
// moved) run under the box.
struct CoverCase {
  std::string name;
  std::string held;  // output that arrives while the box is up
};

class KeptScreenClose : public ::testing::TestWithParam<CoverCase> {};

TEST_P(KeptScreenClose, TheCoveredRowsComeBackOnClose) {
  const CoverCase& c = GetParam();
  Screen sc(80, 24, true);
  // Lines 1..20, then three lines inserted at row 5: lines 5..20 on rows 8..23.
  sc.Remote(Lines(1, 20) + "\x1b[5;1H\x1b[3L");
  ASSERT_EQ(sc.Row(23), "line 20");
  sc.Open("/nosuchcmd");
  int reserved = 0, scroll = 0;
  {
    std::lock_guard lk(sc.s->composer.composerMu);
    reserved = sc.s->composer.box_reserved;
    scroll = sc.s->composer.box_scroll;
  }
  const int top = 24 - reserved + 1;
  ASSERT_LE(top, 23 - scroll) << "the box covers remote lines";
  if (!c.held.empty()) sc.Remote(c.held);
  closeBoxDiscard(*sc.s, /*repaint=*/true, /*discard=*/false);
  const std::string closed = sc.Show();
  // Every line back where the scroll that opened the box left it.
  for (int k = 1; k <= 20; ++k) {
    const int row = (k <= 4 ? k : k + 3) - scroll;
    if (row < 1) continue;
    EXPECT_EQ(sc.Row(row), base::Sprintf("line %d", k)) << "row " << row << "\n" << closed;
  }
  // Each covered row positioned and drawn in its colour before the remote
  // cursor goes back.
  const int k_top = top + scroll - 3;
  const std::string want = base::Sprintf("\x1b[%d;1H\x1b[0m\x1b[0m\x1b[3%dmline %d", top, k_top % 8, k_top);
  EXPECT_NE(closed.find(want), std::string::npos) << closed;
  EXPECT_LT(closed.find(want), closed.find("\x1b" "8")) << closed;
  // The held output follows, at the remote cursor.
  EXPECT_EQ(sc.Cursor(), std::make_pair(5 - scroll, 1 + static_cast<int>(c.held.size())));
  if (!c.held.empty()) {
    EXPECT_EQ(sc.Row(5 - scroll), c.held);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptScreenClose,
                         ::testing::Values(CoverCase{"NothingHeld", ""}, CoverCase{"HeldOutput", "held"}),
                         [](const ::testing::TestParamInfo<CoverCase>& info) { return info.param.name; });

// The box scrolled a full screen up to open room: the rows it covered were
// blank after the scroll, and stay so; the lines above are where they were.
TEST(KeptScreen, AScrolledOpenLeavesTheCoveredRowsBlank) {
  Screen sc(80, 24, true);
  sc.Remote(Lines(1, 24));
  sc.Open("x");
  const int reserved = sc.Reserved();
  closeBoxDiscard(*sc.s, /*repaint=*/true, /*discard=*/false);
  (void)sc.Show();
  EXPECT_EQ(sc.Row(24 - reserved), "line 24");
  for (int row = 24 - reserved + 1; row <= 24; ++row) EXPECT_EQ(sc.Row(row), "") << row;
  EXPECT_EQ(sc.Cursor(), std::make_pair(24 - reserved, 8));
}

// The model on its own.
TEST(KeptScreen, RowsFollowFeedsScrollsAndHolds) {
  session::KeptScreen k(20, 6);
  k.Feed("a\r\nb\r\nc", false);
  EXPECT_EQ(k.PaintRows(0, 3, 4, base::kSecond), std::optional<std::string>("\x1b[4;1H\x1b[0ma\x1b[0m\x1b[5;1H\x1b[0mb\x1b[0m\x1b[6;1H\x1b[0mc\x1b[0m"));
  // Rows 1..3 up by one: "a" leaves, the cursor goes up with "c".
  k.Scroll(3, 1);
  k.Feed("!", false);
  EXPECT_EQ(k.PaintRows(0, 3, 1, base::kSecond), std::optional<std::string>("\x1b[1;1H\x1b[0mb\x1b[0m\x1b[2;1H\x1b[0mc!\x1b[0m"));
  // Held output does not show until the hold ends.
  k.Feed("\r\nheld", true);
  EXPECT_EQ(k.PaintRows(2, 1, 3, base::kSecond), std::optional<std::string>(""));
  k.Unhold();
  EXPECT_EQ(k.PaintRows(2, 1, 3, base::kSecond), std::optional<std::string>("\x1b[3;1H\x1b[0mheld\x1b[0m"));
  // Lost until the next clear.
  k.Lose();
  EXPECT_EQ(k.PaintRows(0, 1, 1, base::kSecond), std::nullopt);
  k.Reset();
  k.Feed("z", false);
  EXPECT_EQ(k.PaintRows(0, 1, 1, base::kSecond), std::optional<std::string>("\x1b[1;1H\x1b[0mz\x1b[0m"));
  // Losses in a row (a docked attach loses the model with every frame) are
  // one loss; a loss after the model was trusted again still counts.
  for (int i = 0; i < 3; ++i) k.Lose();
  EXPECT_EQ(k.PaintRows(0, 1, 1, base::kSecond), std::nullopt);
  k.Reset();
  k.Feed("y", false);
  EXPECT_EQ(k.PaintRows(0, 1, 1, base::kSecond), std::optional<std::string>("\x1b[1;1H\x1b[0my\x1b[0m"));
  k.Lose();
  EXPECT_EQ(k.PaintRows(0, 1, 1, base::kSecond), std::nullopt);
  k.Reset();
  EXPECT_EQ(k.PaintRows(0, 1, 1, base::kSecond), std::optional<std::string>(""));
}

// Output that streams on past the backlog: the oldest frames go, and the
// model starts again from where the oldest kept frame began.
TEST(KeptScreen, PastTheBacklogTheOldestFramesGo) {
  // Nothing is taken before a question: the settle never comes.
  session::KeptScreen k(20, 6, /*backlog=*/8, /*settle=*/base::kSecond * 3600);
  k.Feed("gone", false, 0, 0);
  k.Feed("x\r\ny", false, 2, 3);
  k.Feed("z", false, 3, 1);
  const std::optional<std::string> rows = k.PaintRows(0, 6, 1, base::kSecond * 10);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->find("gone"), std::string::npos) << *rows;
  EXPECT_NE(rows->find("\x1b[3;1H"), std::string::npos) << *rows;
  EXPECT_NE(rows->find("   x"), std::string::npos) << *rows;
  EXPECT_NE(rows->find("\x1b[4;1H\x1b[0myz"), std::string::npos) << *rows;
  // A frame longer than the backlog is kept whole.
  k.Feed(std::string(32, 'w'), false, 0, 0);
  const std::optional<std::string> wide = k.PaintRows(0, 6, 1, base::kSecond * 10);
  ASSERT_TRUE(wide.has_value());
  EXPECT_NE(wide->find("wwww"), std::string::npos) << *wide;
}

}  // namespace
}  // namespace attach_screen_test
}  // namespace vantel::app::attach
