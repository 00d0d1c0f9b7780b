// The attach's record: client ids, write modes, idle-lock settings, the
// terminal size it starts with, its identity and the title it writes.
#include "cli/app/attach/attach_session.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "cli/app/testutil/attach_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/terminal/cursor/cursor.h"
#include "cli/internal/terminal/term_out/term_out.h"
#include "cli/internal/terminal/term_title/term_title.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"

namespace vantel::app::attach {
namespace attach_session_test {
namespace {

// Initialised with the file's statics, before main runs the tests, so PrivateStateDir has been
// called by the time the first session is made.
const std::string& kSessionStateDir = testutil::PrivateStateDir();

// The counter moves only when the random step is called. The fourth row getting "p-fixed1"
// therefore also shows that the three hashed rows before it never asked for a random id. The third
// row repeats the first one's id with another session and reason, as only server and block are
// hashed.
TEST(AttachSession, ClientIDs) {
  int n = 0;
  ScopedAttachSteps steps({.random_id = [&] { return "p-fixed" + std::to_string(++n); }});
  struct {
    HostInfo host;
    std::string want;
  } cases[] = {
      {{.inside = true, .block = "blk-7", .server = "srv-1"}, "trell-5632ae99d7468a1b"},
      {{.inside = true, .block = "blk-8", .server = "srv-1"}, "trell-d9b2111216cffbcd"},
      // The id stays a trell id whatever the ui flag makes of trell mode.
      {{.inside = true, .session = "other", .block = "blk-7", .server = "srv-1", .reason = "x"},
       "trell-5632ae99d7468a1b"},
      {{.inside = true, .block = "", .server = "srv-1"}, "p-fixed1"},
      {{.inside = false, .block = "blk-7", .server = "srv-1"}, "p-fixed2"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClientIDFor(c.host), c.want) << c.host.block;
}

TEST(AttachSession, TrellModeAndTheIDItGives) {
  const HostInfo inside{.inside = true, .block = "blk-7", .server = "srv-1"};
  struct {
    std::string ui;
    HostInfo host;
    bool trell;
  } cases[] = {
      {"", inside, true},
      {"inline", inside, false},
      {"full", inside, true},
      {"", HostInfo{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrellModeFor(c.ui, c.host), c.trell) << c.ui;
    // Inline inside trell keeps the block's id all the same.
    if (c.host.inside) {
      // ClientIDFor is not given the ui flag, so the same block must hash to the same id in each
      // of these rows.
      EXPECT_EQ(ClientIDFor(c.host), "trell-5632ae99d7468a1b") << c.ui;
    }
  }
}

// Runs on the default random step, with no override. HostInfo{} is not inside trell, so each call
// takes the random path.
TEST(AttachSession, RandomClientIDsDifferPerAttach) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    const std::string id = ClientIDFor(HostInfo{});
    // 18 is "p-" and 16 digits; the search starts at 2 to skip the prefix, whose letters are not
    // hex digits.
    EXPECT_TRUE(id.size() == 18 && id.starts_with("p-") &&
                id.find_first_not_of("0123456789abcdef", 2) == std::string::npos)
        << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 4u);
}

// Names match exactly, so "hopView" and "Hop View" fall back to auto write and give true in trell
// mode. "unknown" falls back the same way and is false only because trell is false.
TEST(AttachSession, WriteModes) {
  struct {
    std::string mode;
    bool trell, want;
  } cases[] = {
      {"auto write", true, true}, {"auto-write", true, true}, {"auto write", false, false},
      {"hop view", true, false},  {"hop-view", true, false},  {"", true, true},
      {"hopView", true, true},    {"Hop View", true, true},   {"unknown", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(AutoWriteFor(c.mode, c.trell), c.want) << c.mode << " " << c.trell;
}

// The first row has no timeout set and gets the default of 3600 seconds. The rows with 0 and -5
// seconds, and the disabled ones, are neither active nor off, and idle_secs is 0 wherever the lock
// is not active.
TEST(AttachSession, IdleLockSettings) {
  struct {
    std::optional<int64_t> timeout;
    bool disabled;
    std::string hash;
    bool active, off;
    int64_t idle_secs;  // the idle timer of the attach
  } cases[] = {
      {std::nullopt, false, "$2a$hash", true, false, 3600},
      {120, false, "$2a$hash", true, false, 120},
      {120, false, "", false, true, 0},
      {0, false, "$2a$hash", false, false, 0},
      {-5, false, "", false, false, 0},
      {120, true, "$2a$hash", false, false, 0},
      {120, true, "", false, false, 0},
  };
  for (const auto& c : cases) {
    client_config::Config cfg;
    cfg.LockTimeout = c.timeout;
    cfg.LockDisabled = c.disabled;
    cfg.LockPassphraseHash = c.hash;
    // A fixed size keeps the test from depending on the terminal it runs in.
    ScopedAttachSteps steps({.term_size = [] { return std::pair{80, 24}; }});
    std::shared_ptr<AttachSession> s = NewAttachSession(AttachArgs{.sid = "s1"}, cfg);
    const std::string label = std::to_string(c.timeout.value_or(-1)) + " " + std::to_string(c.disabled) + c.hash;
    EXPECT_EQ(s->idle_lock_active, c.active) << label;
    EXPECT_EQ(s->idle_lock_off, c.off) << label;
    EXPECT_EQ(s->idle_timeout_ns.load(), c.idle_secs * base::kSecond.count()) << label;
    // The hash is stored even where the lock is disabled or has no timeout.
    EXPECT_EQ(s->idle_lock_hash, c.hash) << label;
  }
}

TEST(AttachSession, AMalformedLockHashTurnsTheIdleLockOff) {
  // The 7-character prefix and 53 more make 60 characters, the length of a bcrypt hash;
  // "$2b$12$short" has the same prefix and fails on the rest.
  const std::string valid = "$2b$12$" + std::string(53, 'a');
  struct {
    std::string hash, left;
    bool told;
  } cases[] = {
      {"", "", false},
      {valid, valid, false},
      {"not-a-hash", "", true},
      {"$2b$12$short", "", true},
  };
  for (const auto& c : cases) {
    client_config::Config cfg;
    cfg.LockPassphraseHash = c.hash;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    EXPECT_EQ(DisarmMalformedLockHash(cfg, fds[1]), c.told) << c.hash;
    ::close(fds[1]);
    char buf[512] = {};
    // The write end is closed by now, so with nothing written the read returns 0 at once and said
    // stays empty.
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    const std::string said = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    EXPECT_EQ(cfg.LockPassphraseHash, c.left) << c.hash;
    EXPECT_EQ(said.empty(), !c.told) << c.hash;
    if (c.told) {
      EXPECT_EQ(said, std::string(build_channel::Names().Client) +
                          ": ignoring malformed lock_passphrase_hash in config \xE2\x80\x94 idle-lock disabled; set a "
                          "new one in /settings (lock \xE2\x86\x92 passphrase)\r\n");
      // Only meaningful for a hash that is not empty, since find of an empty string gives 0; the
      // rows that are told all have one.
      EXPECT_EQ(said.find(c.hash), std::string::npos);  // the hash itself is never shown
    }
    // The attach built on it has an idle lock only with a valid hash.
    EXPECT_EQ(IdleLockFor(cfg).active, !c.left.empty()) << c.hash;
  }
}

// The last two rows have one good value each, and that value is dropped along with the bad one.
TEST(AttachSession, TerminalSizeFallsBackTo80By24) {
  struct {
    int cols, rows, want_cols, want_rows;
  } cases[] = {
      {120, 40, 120, 40}, {0, 0, 80, 24}, {100, 0, 80, 24}, {0, 30, 80, 24},
  };
  for (const auto& c : cases) {
    ScopedAttachSteps steps({.term_size = [&] { return std::pair{c.cols, c.rows}; }});
    std::shared_ptr<AttachSession> s = NewAttachSession(AttachArgs{.sid = "s1"}, client_config::Config{});
    EXPECT_EQ(s->term_cols, c.want_cols);
    EXPECT_EQ(s->term_rows, c.want_rows);
    // The tracker was made at that size: a move far off the screen stops at
    // its last row and column.
    s->cursor_trk->Feed("\x1b[999;999H");
    // Cursor() is (row, column) counted from 0, so 120x40 stops at (39, 119) and the fallback at
    // (23, 79).
    EXPECT_EQ(s->cursor_trk->Cursor(), (std::pair{c.want_rows - 1, c.want_cols - 1})) << c.cols << "x" << c.rows;
  }
}

// The attach draws every frame at the terminal's size, so the size is
// known rather than asked for each frame: while SIGWINCH is watched the
// terminal is asked again only after one comes; unwatched, every time.
TEST(AttachSession, TerminalSizeIsAskedAgainOnlyAfterAWindowChange) {
  int master = -1, slave = -1;
  winsize ws{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  // Setting the size on the master changes what the slave reports, as a resized terminal window
  // would.
  auto resize = [&](unsigned short cols, unsigned short rows) {
    winsize to{.ws_row = rows, .ws_col = cols, .ws_xpixel = 0, .ws_ypixel = 0};
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &to), 0);
  };
  // The queue gets its own descriptor for the slave, separate from the one openpty returned.
  const int out = ::fcntl(slave, F_DUPFD_CLOEXEC, 0);
  std::shared_ptr<term_out::TermQueue> q = term_out::startTermQueue(out, term_out::kLimit, nullptr);
  ASSERT_NE(q, nullptr);
  // Taken from the defaults and not from the active steps, so the real lookup is what gets tested.
  const std::function<std::pair<int, int>()> size = DefaultAttachSteps().term_size;

  // The watch starts before the first size is asked, so that answer is the one kept until a signal
  // comes.
  base::Chan<int> winch = terminal_io::WinchChan();
  EXPECT_EQ(size(), (std::pair{80, 24}));
  // This process is not the pty's foreground: the change sends it no signal.
  resize(100, 30);
  // The pty is already 100x30 here; the old answer shows that the terminal was not asked again.
  EXPECT_EQ(size(), (std::pair{80, 24}));
  ASSERT_EQ(::raise(SIGWINCH), 0);
  // Waits until the signal has come through the channel; asking for the size straight after raise
  // could be too early.
  EXPECT_EQ(winch.Recv(), SIGWINCH);
  EXPECT_EQ(size(), (std::pair{100, 30}));
  terminal_io::StopWinch(winch);

  resize(120, 40);
  // No signal is raised for this resize: with the watch stopped, the size is read afresh.
  EXPECT_EQ(size(), (std::pair{120, 40}));

  // The queue is stopped before the descriptor it was started on is closed.
  q->stopWithin(base::kSecond);
  ::close(out);
  ::close(slave);
  ::close(master);
}

// compose_name takes only the listed name, while the shown name falls back to the local record.
// The second row, listed with an empty name, gives "" for the one and "local-name" for the other.
TEST(AttachSession, IdentityAndTitleText) {
  auto local = std::make_shared<local_session::Session>("/nonexistent", local_session::Meta{.Name = "local-name"});
  struct {
    std::optional<protocol::SessionInfo> info;
    std::shared_ptr<local_session::Session> ls;
    std::string title, compose;
  } cases[] = {
      {protocol::SessionInfo{.sid = "s1", .name = "listed", .created_at = 42}, local, "listed", "listed"},
      {protocol::SessionInfo{.sid = "s1", .name = ""}, local, "local-name", ""},
      {std::nullopt, local, "local-name", ""},
      {std::nullopt, nullptr, "", ""},
  };
  for (const auto& c : cases) {
    AttachArgs args{.sid = "s1", .ls = c.ls, .auth = {.user = "dev"}, .info = c.info};
    std::shared_ptr<AttachSession> s = NewAttachSession(std::move(args), client_config::Config{});
    AdoptAttachIdentity(*s);
    EXPECT_EQ(s->name_sync.compose_name, c.compose);
    // The status bar, the divider and the quit card show the title's name.
    EXPECT_EQ(composerNameTags(*s).first, c.title);
    // CurrentAuth is null while both user and signers are empty; the user "dev" alone is enough to
    // make it non-null.
    ASSERT_NE(CurrentAuth(*s), nullptr);
    EXPECT_EQ(CurrentAuth(*s)->user, "dev");
    EXPECT_EQ(s->pty_info.Snapshot().has_value(), c.info.has_value());
    if (c.info) {
      EXPECT_EQ(s->pty_created_at.load(), c.info->created_at);
    }
  }
}

// Standard output swapped for a pipe while a test writes to it.
class CapturedStdout {
 public:
  CapturedStdout() {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
    // The copy is taken before dup2 replaces standard output, and at 3 or above so that it cannot
    // land on a standard descriptor.
    saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(fds_[1], STDOUT_FILENO);
  }
  ~CapturedStdout() {
    Restore();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // What was written so far.
  std::string Take() {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fds_[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  void Restore() {
    // Makes a second call do nothing: the test restores by hand and the destructor calls this
    // again.
    if (saved_ < 0) return;
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

// One record serves all rows, so title_written carries over. The second row leaves the
// disconnected title there, and the last three ask for the connected one; their silence comes from
// the flags and not from the check for an unchanged title.
TEST(AttachSession, EmitTitleWritesUnlessCoveredClosedOrHeld) {
  std::shared_ptr<AttachSession> s = NewAttachSession(AttachArgs{.sid = "s1"}, client_config::Config{});
  {
    std::lock_guard lk(s->name_sync.mu);
    s->name_sync.compose_name = "work";
  }
  struct {
    bool pager, closed, held, connected;
    std::string want;
  } cases[] = {
      {false, false, false, true, term_title::Set(true, "work")},
      {false, false, false, false, term_title::Set(false, "work")},
      {true, false, false, true, ""},
      {false, true, false, true, ""},
      {false, false, true, true, ""},
  };
  for (const auto& c : cases) {
    s->pager_open.store(c.pager);
    s->title_closed = c.closed;
    s->title_held = c.held;
    CapturedStdout out;
    EmitTitle(*s, c.connected);
    // Put back before the checks, so that a failure message goes to the real output and not into
    // the pipe.
    out.Restore();
    EXPECT_EQ(out.Take(), c.want) << c.pager << c.closed << c.held;
  }
  // The connected glyph, then the name (beta puts the channel's name first).
  const std::string title = term_title::Set(true, "work");
  EXPECT_NE(title.find("\xE2\x97\x8F "), std::string::npos);
  EXPECT_NE(title.find("work"), std::string::npos);
}

}  // namespace
}  // namespace attach_session_test
}  // namespace vantel::app::attach
