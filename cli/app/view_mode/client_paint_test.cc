/*
 * Checks client painting at three levels: viewport arithmetic, the exact bytes of a built frame,
 * and whole pictures replayed into a second screen model to see what a terminal would show.
 * PaintedStream adds the attach around it: frames go in through a socket, and what is drawn comes
 * out of a pipe. Replaying matters because a picture's bytes differ from the program's own, so
 * only the resulting screens can be compared.
 */
#include "cli/app/view_mode/client_paint.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/files.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/testutil/attach_testutil.h"
#include "cli/app/attach_ends/first_open.h"
#include "cli/internal/terminal/screen_grid/grid.h"
#include "core/protocol/pty_frame.h"
#include "core/screen/screen.h"
#include "core/screen/screen_testutil.h"

namespace vantel::app::view_mode {
namespace client_paint_test {
namespace {

namespace pty = protocol::pty;
using namespace std::chrono_literals;

using testutil::ReadAvailable;

// The text of every row of a model, trailing blanks cut.
std::vector<std::string> Text(const screen::Model& m) {
  // Only the rune of a cell is read, so comparisons built on this see characters and not colours
  // or attributes.
  std::vector<std::string> out;
  for (const screen::Row& row : m.Screen()) {
    std::u32string line;
    for (const screen::Cell& c : row) {
      // The second cell of a wide character carries no text of its own; counting it would put a
      // blank after the character.
      if (c.WideSpacer) continue;
      // A cell that was never written and a written blank must compare equal, because a painted
      // row erases its tail instead of drawing blanks.
      line.push_back(c.Rune == 0 ? U' ' : c.Rune);
    }
    while (!line.empty() && line.back() == U' ') line.pop_back();
    std::string utf8;
    for (char32_t r : line) {
      // Encodes the rune as UTF-8. U+4E2D, for example, takes the three-byte branch and gives e4
      // b8 ad.
      if (r < 0x80) {
        utf8.push_back(static_cast<char>(r));
      } else if (r < 0x800) {
        utf8.push_back(static_cast<char>(0xc0 | (r >> 6)));
        utf8.push_back(static_cast<char>(0x80 | (r & 0x3f)));
      } else if (r < 0x10000) {
        utf8.push_back(static_cast<char>(0xe0 | (r >> 12)));
        utf8.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3f)));
        utf8.push_back(static_cast<char>(0x80 | (r & 0x3f)));
      } else {
        utf8.push_back(static_cast<char>(0xf0 | (r >> 18)));
        utf8.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3f)));
        utf8.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3f)));
        utf8.push_back(static_cast<char>(0x80 | (r & 0x3f)));
      }
    }
    out.push_back(utf8);
  }
  return out;
}

TEST(PaintViewport, Table) {
  struct Row {
    int rows, cursor, clamp;
    int top, height;
  };
  // The top row is cursor - clamp + 1, held between 0 and rows - clamp. For cursor 22 and clamp 20
  // that is 3, within the limit of 4; for cursor 5 it is -14 and becomes 0.
  const Row rows[] = {
      {24, 22, 20, 3, 20},  // the cursor row ends the viewport
      {24, 5, 20, 0, 20},   // near the top: from row 0
      {24, 23, 20, 4, 20},  // at the bottom: the last 20 rows
      {24, 10, 0, 0, 24},   // no clamp: the whole grid
      {24, 10, 24, 0, 24},  // a clamp that leaves every row: the whole grid
  };
  for (const Row& r : rows) {
    PaintViewport v = PaintViewportFor(r.rows, r.cursor, r.clamp);
    EXPECT_EQ(v.top, r.top) << r.cursor << "/" << r.clamp;
    EXPECT_EQ(v.height, r.height) << r.cursor << "/" << r.clamp;
  }
}

// The expected text comes from the grid's own renderer, so the tests below pin down positions,
// erases and cursor placement, not how a pen is written.
std::string RowText(const screen_grid::Grid& g, int row, int width) {
  return screen_grid::Render(row, 0, 1, width, g).front();
}

TEST(BuildPaintFrameAt, RowsPositionedCursorLast) {
  // Row 0 uses two columns, row 1 three counting the red blank, and row 2 none, so that row is
  // positioned and erased without any text. The one-row view further down leaves the cursor's row
  // out, so its frame ends with the cursor still hidden.
  screen_grid::Grid g = screen_grid::Parse("ab\r\n\x1b[41m \x1b[0mcd\x1b[2;2H", 4, 3);
  // Each row up to its last drawn cell (a coloured blank counts), the rest
  // erased; the cursor placed and shown last.
  EXPECT_EQ(BuildPaintFrameAt(0, 0, 3, 4, 80, 0, g), "\x1b[?25l\x1b[1;1H" + RowText(g, 0, 2) + "\x1b[K\x1b[2;1H" +
                                                         RowText(g, 1, 3) + "\x1b[K\x1b[3;1H\x1b[K\x1b[2;2H\x1b[?25h");
  // Below two kept rows.
  EXPECT_EQ(BuildPaintFrameAt(0, 0, 1, 4, 80, 2, g), "\x1b[?25l\x1b[3;1H" + RowText(g, 0, 2) + "\x1b[K");
  // A row drawn to the terminal's last column erases nothing.
  screen_grid::Grid full = screen_grid::Parse("abcd", 4, 1);
  // Grid, viewport and terminal are all 4 wide, so an erase after the last cell is left out. The
  // cursor stays on column 4 after the last letter.
  EXPECT_EQ(BuildPaintFrameAt(0, 0, 1, 4, 4, 0, full), "\x1b[?25l\x1b[1;1H" + RowText(full, 0, 4) + "\x1b[1;4H\x1b[?25h");
}

TEST(BuildPaintFrameAt, SoftWrapRunsOnOnlyAtTheTerminalsWidth) {
  // At 4 columns the text splits into "abcd", marked as wrapped, and "ef".
  screen_grid::Grid g = screen_grid::Parse("abcdef", 4, 2);
  ASSERT_TRUE(g.Wrapped[0]);
  const std::string wide = BuildPaintFrameAt(0, 0, 2, 4, 4, 0, g);
  EXPECT_EQ(wide.find("\x1b[2;1H"), std::string::npos) << "the wrapped row runs on";
  // The two rows must touch: a cursor move or an erase between them would end the wrap that the
  // local terminal keeps for copying.
  EXPECT_NE(wide.find(RowText(g, 0, 4) + RowText(g, 1, 2)), std::string::npos);
  const std::string narrow = BuildPaintFrameAt(0, 0, 2, 4, 10, 0, g);
  EXPECT_NE(narrow.find("\x1b[2;1H"), std::string::npos) << "a terminal wider than the grid positions every row";
}

TEST(BuildPaintFrameAt, HiddenCursorStaysHidden) {
  // The hide sequence is part of the parsed text, so the grid itself says that the cursor is not
  // shown.
  screen_grid::Grid g = screen_grid::Parse("x\x1b[?25l", 4, 2);
  const std::string out = BuildPaintFrameAt(0, 0, 2, 4, 80, 0, g);
  EXPECT_TRUE(out.starts_with("\x1b[?25l"));
  EXPECT_EQ(out.find("\x1b[?25h"), std::string::npos);
}

TEST(PaintedPicture, ViewportFollowsTheCursor) {
  // 24 rows, 20 left to the remote screen, the cursor on row 22.
  std::string bytes;
  // Each line ends with a line break, so the text fills rows 0 to 21 and the cursor rests on the
  // empty row 22. The viewport then starts at 22 - 20 + 1 = 3, which puts line3 first and line21
  // at index 18.
  for (int i = 0; i < 22; ++i) bytes += "line" + std::to_string(i) + "\r\n";
  auto m = screen::testutil::Fed(20, 24, bytes);
  const std::string pic = PaintedPicture(*m, 20, 20, nullptr);
  auto seen = screen::NewVTWithTranscript(20, 20, nullptr);
  seen->Feed(pic);
  const std::vector<std::string> text = Text(*seen);
  EXPECT_EQ(text.front(), "line3");
  EXPECT_EQ(text[18], "line21");
  EXPECT_EQ(text[19], "");
  EXPECT_EQ(std::get<0>(seen->Cursor()), 19) << "the cursor lands on the viewport's last row";
}

TEST(PaintedPicture, AClearingFrameSparesTheKeptLines) {
  // The clear in these bytes reaches only the model. PaintedPicture cannot see it there, so the
  // caller passes clear separately, as WritePaintedFrameLocked does after searching the frame's
  // bytes.
  auto m = screen::testutil::Fed(20, 10, "\x1b[2J\x1b[H$ ");
  session::FirstOpenFields margin;
  margin.rows.store(5);
  const std::string kept = PaintedPicture(*m, 20, 0, &margin, /*clear=*/true);
  EXPECT_EQ(margin.rows.load(), 5);
  EXPECT_EQ(kept.find("\x1b[2J"), std::string::npos);
  // Five kept lines occupy terminal rows 1 to 5, so the erase starts at row 5 + 1 = 6. Without a
  // margin the whole screen is cleared.
  EXPECT_TRUE(kept.starts_with("\x1b[6;1H\x1b[J")) << "erased from the remote screen's first row down";
  EXPECT_TRUE(PaintedPicture(*m, 20, 0, nullptr, true).starts_with("\x1b[2J"));
}

// The attach's output side with painting on, on a real socketpair; what it
// draws lands in a pipe.
class PaintedStream {
 public:
  explicit PaintedStream(bool paint) {
    s = std::make_shared<attach::AttachSession>();
    // Nothing reads the pipe until Drawn is called, so it is enlarged below to 1 MiB to keep the
    // drawing side from blocking on a full pipe.
    EXPECT_EQ(::pipe2(out_, O_CLOEXEC), 0);
    ::fcntl(out_[0], F_SETPIPE_SZ, 1 << 20);
    s->out.out_fd = out_[1];
    s->cfg.ClientPaint = paint;
    // Painting is armed from the configuration, so the setting has to be stored first, and both
    // must be done before the stream is attached.
    ArmClientPaint(*s);
    s->stream.hooks.reader = attach::ReadStream;
    s->stream.hooks.terminal_size = [] { return session::WireSize{40, 10}; };
    s->stream.hooks.live_probe = [] { return base::Error(); };
    auto pair = base::SocketPair();
    EXPECT_TRUE(pair.ok());
    daemon = pair->first;
    attach::AttachStream(s, pair->second);
    ms_ = s->stream.live_stream.load();
  }
  // Closing the daemon's sending side ends the stream. The waits come before the pipe is closed so
  // that a late draw does not write to a closed or reused descriptor.
  ~PaintedStream() {
    (void)daemon->CloseWrite();
    (void)s->run.drop.RecvFor(60s);
    (void)ms_->stopped.RecvFor(60s);
    ::close(out_[0]);
    ::close(out_[1]);
  }
  void Send(std::uint8_t type, std::string_view payload) {
    ASSERT_FALSE(protocol::WritePTYFrame(*daemon, type, payload));
  }
  // The bye acknowledgement travels behind the frames already sent on the same socket. Once it
  // arrives, those frames have been handled and their output can be read from the pipe.
  std::string Drawn() {
    Send(pty::kByeAck, "");
    EXPECT_TRUE(s->run.bye_ack.RecvFor(60s).has_value());
    return testutil::ReadAvailable(out_[0]);
  }

  std::shared_ptr<attach::AttachSession> s;
  std::shared_ptr<base::Conn> daemon;

 private:
  int out_[2] = {-1, -1};
  std::shared_ptr<attach::MutableStream> ms_;
};

// The whole picture of a dense screen, byte for byte against a file: rows
// coloured in short runs of every colour form and attribute, wide
// characters (one cut by the edge), marks on one row and none on the rows
// after it, rows that wrap, a blank row, and the alternate screen, so a
// cheaper serialise, parse or build can be checked to paint the same bytes.
// VANTEL_UPDATE_GOLDENS=1 rewrites the file.
TEST(PaintedPicture, ADenseScreenMatchesTheFrameFile) {
  auto m = screen::NewVTWithTranscript(90, 24, nullptr);
  // Thirty lines go into 24 rows, so the first ones scroll away and must not appear in the
  // picture.
  std::string bytes = "\x1b[H";
  const char* pens[] = {"\x1b[31m", "\x1b[1;38;5;202m", "\x1b[38;2;10;200;30;48;2;1;2;3m", "\x1b[0m",
                        "\x1b[4;7;95m", "\x1b[2;3;9;44m"};
  for (int r = 0; r < 30; ++r) {
    if (r == 7) {
      bytes += "\r\n";
      continue;
    }
    if (r == 20) bytes += "e\u0301 and a\u0308 marked ";
    // Lines of 130 wrap at 90 columns. The others hold 60 + r characters, and each wide one takes
    // an extra column: r = 27 gives 87 + 4 = 91 columns, which wraps as well.
    const int len = r % 5 == 0 ? 130 : 60 + r;
    for (int c = 0; c < len; ++c) {
      // The pen changes every seven characters and starts one entry later on each line. Attributes
      // pile up until the reset entry comes round, which yields mixed pens.
      if (c % 7 == 0) bytes += pens[(r + c / 7) % 6];
      bytes += c % 23 == 11 ? "会" : std::string(1, static_cast<char>('a' + (r * 3 + c) % 26));
    }
    bytes += "\x1b[0m\r\n";
  }
  bytes += "\x1b[5;3H";
  m->Feed(bytes);
  std::string got = PaintedPicture(*m, 90, 0, nullptr);
  // A 120-column terminal is wider than the grid, so no row runs on and each one is positioned.
  // The cursor on row 4 keeps the ten-row viewport at the top.
  got += PaintedPicture(*m, 120, 10, nullptr, true);
  // Five wide characters fill columns 80 to 89; the sixth meets the edge with a single column
  // left.
  m->Feed("\x1b[?1049h\x1b[H\x1b[33mon the other screen\x1b[0m \u0e01\u0e34 \x1b[2;80H会会会会会会");
  got += PaintedPicture(*m, 90, 0, nullptr);
  const std::string path = testing::SourceDir() + "/cli/app/view_mode/testdata/dense_picture.frame";
  const char* update = std::getenv("VANTEL_UPDATE_GOLDENS");
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_TRUE(base::WriteFile(path, got, 0644).ok()) << path;
    return;
  }
  EXPECT_EQ(testing::ReadFileOrEmpty(path), got) << "golden " << path;
}

TEST(ClientPaint, PaintedPictureShowsWhatTheBytesWould) {
  const std::string script =
      "\x1b[31mred\x1b[0m plain \xe4\xb8\xad\xe6\x96\x87 wide\r\n"
      "a long line that runs past forty columns and wraps once more\r\n"
      "\x1b[?1049h\x1b[Hfull screen\x1b[?1049l"
      "$ ";
  PaintedStream painted(true);
  // Byte 30 falls just before the first line break, so the second picture has to build on what the
  // model kept from the first.
  painted.Send(pty::kLiveOutput, script.substr(0, 30));
  painted.Send(pty::kLiveOutput, script.substr(30));
  const std::string picture = painted.Drawn();
  EXPECT_NE(picture.find("\x1b[?25l"), std::string::npos) << "painted, not passed through";
  EXPECT_EQ(picture.find("\x1b[?1049h"), std::string::npos) << "the program's own bytes never reach the terminal";

  // Both models have the size that the terminal_size hook reports, so the 60-character line wraps
  // after 40 columns in each.
  auto local = screen::NewVTWithTranscript(40, 10, nullptr);
  local->Feed(picture);
  auto direct = screen::NewVTWithTranscript(40, 10, nullptr);
  direct->Feed(script);
  EXPECT_EQ(Text(*local), Text(*direct));
  EXPECT_EQ(local->Cursor(), direct->Cursor());
}

TEST(ClientPaint, ReplayResetsTheModel) {
  PaintedStream painted(true);
  painted.Send(pty::kLiveOutput, "before");
  (void)painted.Drawn();
  // A repaint resets the model. As live output the text would have continued the row and given
  // "beforeafter".
  painted.Send(pty::kRepaintOutput, "after");
  auto local = screen::NewVTWithTranscript(40, 10, nullptr);
  local->Feed(painted.Drawn());
  EXPECT_EQ(Text(*local).front(), "after");
}

TEST(ClientPaint, OffWritesTheBytesAndDropsTheModel) {
  PaintedStream plain(false);
  plain.Send(pty::kLiveOutput, "as is");
  EXPECT_EQ(plain.Drawn(), "as is");
  // The paint model belongs to the draw thread, which works under stdout_mu, so the test takes
  // that lock to look at it.
  std::lock_guard lk(plain.s->stdout_mu);
  EXPECT_EQ(plain.s->paint.vt, nullptr);
}

TEST(ClientPaint, PictureUnderABoxReplacesWhatWasHeld) {
  PaintedStream painted(true);
  // While a box is active, pictures are held in box_buf instead of being written, so the pipe
  // stays empty.
  painted.s->out.box_active.store(true);
  painted.Send(pty::kLiveOutput, "one");
  painted.Send(pty::kLiveOutput, "two");
  EXPECT_EQ(painted.Drawn(), "");
  std::string held;
  {
    std::lock_guard lk(painted.s->stdout_mu);
    held = painted.s->out.box_buf;
  }
  auto local = screen::NewVTWithTranscript(40, 10, nullptr);
  local->Feed(held);
  // Both words show although one picture is held, because the model saw both frames while the
  // first picture was thrown away.
  EXPECT_EQ(Text(*local).front(), "onetwo");
  // The search starts at 1 to skip the hide sequence that opens the held picture; another one
  // would mean a second picture behind it.
  EXPECT_EQ(held.find("\x1b[?25l", 1), std::string::npos) << "only the newest picture is held";
  painted.s->out.box_active.store(false);
}

}  // namespace
}  // namespace client_paint_test
}  // namespace vantel::app::view_mode
