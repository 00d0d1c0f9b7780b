// The attach's output side as view mode and the read-only paint see it, for
// their tests: a real socketpair for the daemon's end, what the attach draws
// in a pipe, read back through the emulator.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/unix_socket.h"
#include "base/utf8.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/testutil/attach_testutil.h"
#include "cli/app/view_mode/view_pane.h"
#include "core/protocol/pty_frame.h"
#include "core/screen/screen.h"

namespace vantel::app::view_mode::testing {

namespace pty = protocol::pty;
using namespace std::chrono_literals;

// Row `row` of a model as UTF-8, never-written cells as spaces.
inline std::string RowText(const screen::Model& m, int row) {
  const std::vector<screen::Row> rows = m.Screen();
  std::string out;
  for (const screen::Cell& c : rows[static_cast<std::size_t>(row)]) {
    if (c.WideSpacer) continue;
    base::utf8::AppendRune(out, c.Rune == 0 ? U' ' : static_cast<char32_t>(c.Rune));
  }
  return out;
}

inline std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

// A writer's screen of cols × rows whose every cell tells its place, the
// cursor left at (cursor_row, cursor_col), 1-based.
inline std::string WriterScreen(int cols, int rows, int cursor_row, int cursor_col) {
  std::string out = "\x1b[H\x1b[2J";
  for (int r = 0; r < rows; ++r) {
    out += "\x1b[" + std::to_string(r + 1) + ";1H";
    for (int c = 0; c < cols; ++c) out.push_back(static_cast<char>('A' + (r * 7 + c) % 26));
  }
  out += "\x1b[" + std::to_string(cursor_row) + ";" + std::to_string(cursor_col) + "H";
  return out;
}
inline std::string WriterCells(int row, int from, int n) {
  std::string out;
  for (int c = from; c < from + n; ++c) out.push_back(static_cast<char>('A' + (row * 7 + c) % 26));
  return out;
}

struct ViewStreamOptions {
  int cols = 80, rows = 24;
  bool viewer = true;        // the gate demoted: another device writes
  std::string version;       // the daemon's version, when it said one
  int keep_rows = 0;         // kept rows (keep-rows on when above 0)
};

// The attach's output side on a real socketpair, its gate demoted (unless
// the options say this client writes), with
// the view sync handed over by the test; what it draws lands in a pipe and
// is read back through the emulator at the terminal's size.
class ViewStream {
 public:
  explicit ViewStream(ViewStreamOptions o = {})
      : sync_([this](attach::AttachSession&) -> base::Result<ViewSync> {
          ViewSync v;
          v.records = records;
          v.stop = [records = records] { records.Close(); };
          opened_.store(true);
          return v;
        }),
        local(screen::NewVTWithTranscript(o.cols, o.rows, nullptr)) {
    s = std::make_shared<attach::AttachSession>();
    EXPECT_EQ(::pipe2(out_, O_CLOEXEC | O_NONBLOCK), 0);
    ::fcntl(out_[0], F_SETPIPE_SZ, 1 << 20);
    s->out.out_fd = out_[1];
    s->stream.hooks.reader = attach::ReadStream;
    const int cols = o.cols, rows = o.rows;
    if (!o.version.empty()) s->stream.daemon.NoteHello(session::DaemonHello{.version = o.version});
    if (o.keep_rows > 0) {
      s->stream.wire.keep_on.store(true);
      s->stream.wire.keep_rows.store(static_cast<std::uint32_t>(o.keep_rows));
    }
    s->stream.hooks.terminal_size = [cols, rows] {
      return session::WireSize{static_cast<std::uint16_t>(cols), static_cast<std::uint16_t>(rows)};
    };
    s->stream.hooks.live_probe = [] { return base::Error(); };
    write_gate::Writer laptop;
    laptop.device = "laptop";
    laptop.kind = "tui";
    if (o.viewer) {
      EXPECT_TRUE(s->wgate.Demote(laptop));
    }
    auto pair = base::SocketPair();
    EXPECT_TRUE(pair.ok());
    daemon = pair->first;
    AttachStream(s, pair->second);
    ms_ = s->stream.live_stream.load();
  }
  ~ViewStream() {
    records.Close();
    (void)daemon->CloseWrite();
    (void)s->run.drop.RecvFor(60s);
    (void)ms_->stopped.RecvFor(60s);
    ms_.reset();
    // The sync follower holds the record until its queue is drained.
    for (int i = 0; i < 3000 && s.use_count() > 1; ++i) std::this_thread::sleep_for(10ms);
    ::close(out_[0]);
    ::close(out_[1]);
  }
  void Send(std::uint8_t type, std::string_view payload) {
    ASSERT_FALSE(protocol::WritePTYFrame(*daemon, type, payload));
  }
  // Whether the attach sends a frame of that type (waited for up to 60 s).
  bool WaitSent(std::uint8_t want) {
    daemon->SetReadDeadline(std::chrono::steady_clock::now() + 60s);
    bool seen = false;
    for (;;) {
      base::Result<protocol::PTYFrame> f = protocol::ReadPTYFrame(*daemon);
      if (!f.ok()) break;
      if (f->type == want) {
        seen = true;
        break;
      }
    }
    daemon->SetReadDeadline({});
    return seen;
  }
  // The frames the attach sent of one type, read on the daemon's end until a
  // frame of type `until` arrives (or 60 s pass).
  std::vector<std::string> SentBefore(std::uint8_t want, std::uint8_t until) {
    std::vector<std::string> got;
    daemon->SetReadDeadline(std::chrono::steady_clock::now() + 60s);
    for (;;) {
      base::Result<protocol::PTYFrame> f = protocol::ReadPTYFrame(*daemon);
      if (!f.ok() || f->type == until) break;
      if (f->type == want) got.push_back(f->payload);
    }
    daemon->SetReadDeadline({});
    return got;
  }
  // Everything drawn so far, fed to the local terminal too.
  std::string Drain() {
    std::string got = testutil::ReadAvailable(out_[0]);
    local->Feed(got);
    all += got;
    return got;
  }
  // Waits (generously) until the local terminal shows what `ready` wants.
  bool WaitFor(const std::function<bool()>& ready) {
    for (int i = 0; i < 3000; ++i) {
      Drain();
      if (ready()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // offset: the output offset the picture stands at (0: none given).
  void Seed(int cols, int rows, std::string payload, std::int64_t offset = 0) {
    protocol::SessionSyncChunk c;
    c.kind = "seed";
    c.cols = static_cast<std::uint16_t>(cols);
    c.rows = static_cast<std::uint16_t>(rows);
    c.offset = offset;
    c.payload = std::move(payload);
    ASSERT_TRUE(records.Send(std::move(c)));
  }

  base::Chan<protocol::SessionSyncChunk> records{16};
  std::shared_ptr<attach::AttachSession> s;
  std::shared_ptr<base::Conn> daemon;
  std::string all;

 private:
  std::atomic<bool> opened_{false};
  ScopedOpenViewSync sync_;

 public:
  std::unique_ptr<screen::Model> local;

 private:
  int out_[2] = {-1, -1};
  std::shared_ptr<attach::MutableStream> ms_;
};

}  // namespace vantel::app::view_mode::testing
