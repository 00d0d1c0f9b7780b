// Copy joining in the attach: the log kept while copy_join is on, the output
// and size recording, and the request over an injected pasteboard.
#include "cli/app/attach/attach_copy_join.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "cli/app/attach/attach_keys.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/composer_status.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::attach {
namespace attach_copy_join_test {
namespace {

// A pasteboard held in memory; either side can be made to fail.
class MemoryBoard : public pasteboard::Board {
 public:
  explicit MemoryBoard(std::string text) : text(std::move(text)) {}
  base::Result<std::string> Read() override {
    if (fail_read) return base::MakeError("read refused");
    return text;
  }
  base::Error Write(const std::string& t) override {
    ++writes;
    if (fail_write) return base::MakeError("write refused");
    text = t;
    return {};
  }
  std::string text;
  bool fail_read = false, fail_write = false;
  int writes = 0;
};

const std::string kFirst = "Remote output: 0123456789abcdefghijklmno";  // 40 columns
const std::string kSecond = "pqrstuvwxyz and the rest.";

// A log of a remote line that a 40-column program broke at the width.
std::unique_ptr<drawn_rows::Log> WrappedLineLog(base::Time* now) {
  auto log = std::make_unique<drawn_rows::Log>([now] { return *now; });
  log->Size(40, 10);
  *now = now->Add(base::kSecond);
  log->Output("$ cat story\r\n" + kFirst + "\r\n" + kSecond + "\r\n$ ", drawn_rows::ChunkLive);
  return log;
}

TEST(AttachCopyJoin, LogOnlyWhileCopyJoinIsOn) {
  client_config::Config cfg;
  EXPECT_NE(newDrawnRows(cfg), nullptr);
  cfg.CopyJoin = true;
  EXPECT_NE(newDrawnRows(cfg), nullptr);
  cfg.CopyJoin = false;
  EXPECT_EQ(newDrawnRows(cfg), nullptr);
}

TEST(AttachCopyJoin, RunCopyJoin) {
  base::Time now = base::Time::FromUnix(1'800'000'000);
  std::unique_ptr<drawn_rows::Log> log = WrappedLineLog(&now);
  struct Case {
    std::string name;
    std::string copied;
    bool use_log = true, fail_read = false, fail_write = false;
    copy_join::Outcome want;
    int removed = 0;
    std::string board_after;
  };
  const std::string two = kFirst + "\n" + kSecond;
  const Case cases[] = {
      {"joined", two, true, false, false, copy_join::kJoined, 1, kFirst + kSecond},
      {"no log", two, false, false, false, copy_join::kOff, 0, two},
      {"unreadable board", two, true, true, false, copy_join::kUnavailable, 0, two},
      {"unwritable board", two, true, false, true, copy_join::kUnavailable, 0, two},
      {"real break", "$ cat story\n" + kFirst, true, false, false, copy_join::kNoBreakRemoved, 0,
       "$ cat story\n" + kFirst},
      {"single line", kSecond, true, false, false, copy_join::kSingle, 0, kSecond},
      {"empty", "", true, false, false, copy_join::kEmpty, 0, ""},
      {"not drawn", "a\nb", true, false, false, copy_join::kNotFound, 0, "a\nb"},
  };
  for (const Case& c : cases) {
    MemoryBoard board(c.copied);
    board.fail_read = c.fail_read;
    board.fail_write = c.fail_write;
    auto [outcome, removed] = runCopyJoin(c.use_log ? log.get() : nullptr, &board);
    EXPECT_EQ(copy_join::String(outcome), copy_join::String(c.want)) << c.name;
    EXPECT_EQ(removed, c.removed) << c.name;
    EXPECT_EQ(board.text, c.board_after) << c.name;
    EXPECT_EQ(board.writes, c.want == copy_join::kJoined || c.fail_write ? 1 : 0) << c.name;
  }
  // The platform's board refuses every access.
  EXPECT_EQ(runCopyJoin(log.get(), pasteboard::unsupported().get()).first, copy_join::kUnavailable);
}

// The session records what its output path draws and the sizes it reports,
// and an empty bracketed paste on the key loop rejoins the board.
TEST(AttachCopyJoin, SessionRequest) {
  base::FakeClock clock;
  auto s = std::make_shared<AttachSession>();
  int out[2] = {-1, -1};
  ASSERT_EQ(::pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
  s->out.out_fd = out[1];
  s->stream.hooks.terminal_size = [] { return session::WireSize{40, 10}; };
  s->status.once.SetClock(&clock);
  s->keys.clock = &clock;
  s->stream.clock = &clock;
  base::Time now = base::Time::FromUnix(1'800'000'000);
  s->drawn_log = std::make_shared<drawn_rows::Log>([&now] { return now; });

  NoteDrawnSize(*s, 40, 10);
  now = now.Add(base::kSecond);
  NoteDrawnOutput(*s, kFirst + "\r\n" + kSecond + "\r\n", protocol::pty::kLiveOutput);
  auto board = std::make_shared<MemoryBoard>(kFirst + "\n" + kSecond);
  s->board = board;

  // An empty bracketed paste, as the terminal sends it.
  (void)processChunk(*s, "\x1b[200~\x1b[201~");
  EXPECT_EQ(board->text, kFirst + kSecond);
  EXPECT_EQ(s->status.once.now(), "copy: 1 line break(s) removed");

  // The joined text is one line now.
  EXPECT_EQ(copyJoin(*s), copy_join::kSingle);

  // A repaint frame's rows cannot be trusted to this width.
  s->drawn_log->Reset();
  NoteDrawnSize(*s, 40, 10);
  now = now.Add(base::kSecond);
  NoteDrawnOutput(*s, kFirst + "\r\n" + kSecond + "\r\n", protocol::pty::kRepaintOutput);
  board->text = kFirst + "\n" + kSecond;
  EXPECT_EQ(copyJoin(*s), copy_join::kUnknownWidth);

  s->board = pasteboard::unsupported();
  EXPECT_EQ(copyJoin(*s), copy_join::kUnavailable);
  s->drawn_log = nullptr;
  EXPECT_EQ(copyJoin(*s), copy_join::kOff);
  ::close(out[0]);
  ::close(out[1]);
}

}  // namespace
}  // namespace attach_copy_join_test
}  // namespace vantel::app::attach
