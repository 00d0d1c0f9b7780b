// The reference screen harness: one script of typed lines and keys run twice,
// through the client attached to a real shell of the daemon stand-in in a
// tmux pane of W x H, and directly, the same shell in a second tmux pane that
// is kept at the size the client gives the remote pty. After each step the
// two panes are compared cell by cell (text and attributes, capture-pane -e)
// over the rows the remote owns, the cursor with them, and the rows the
// client keeps below the remote's must be blank or hold only what the step
// allows there. tmux draws both, so what the client shows is held to what a
// plain terminal of the pty's size shows for the same program.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "core/protocol/pty_frame.h"

namespace vantel::app::testutil {

// One step of a script. `line` is typed (tmux send-keys -l) and followed by
// Enter ("{rows}" in it stands for the client's rows); `keys` are tmux key names sent as they are ("j", "Space", "C-l");
// `resize` ("120x35") resizes the client's window, and the direct pane
// follows the pty. `chrome` says the step leaves a box of the client's on
// the screen (its composer): nothing is compared until a later step closes
// it, and the step waits for the box to show `chrome_text` on one row.
struct ScreenStep {
  std::string line;
  std::vector<std::string> keys;
  std::string resize;
  bool chrome = false;
  std::string chrome_text = "\u276f";  // the composer's prompt mark
  // The step is the client's own (its composer, its views): the direct pane
  // gets nothing.
  bool client_only = false;
  // The step opens a full-screen view of the client that shows this text.
  // The view is held to its own drawing on a fresh terminal: the bytes the
  // client wrote from the view's switch to the alternate screen on, drawn
  // into a new tmux pane of the same size, must show what the client's pane
  // shows, whatever state the session left the terminal in.
  std::string view;
  // A command of the stand-in's command channel ("drop": the stream ends and
  // the client reconnects).
  std::string daemon;
  // The step brings the client another screen: that of the named direct
  // pane ("session" is the first one's). A name not seen before is a fresh
  // shell started at the pty's size (another session of the stand-in, a
  // harness shown in place of the session); the one left keeps its screen
  // for a step that comes back to it.
  std::string screen;
  // The row the client keeps above the screen the step opens (the switch
  // picker's divider), which starts with this text: the fresh shell starts
  // a row lower, and a client row that starts so stands for a blank one.
  std::string above;
  // The step attaches a second client, which views while the first writes:
  // from then on the viewer's pane is the one compared, typed lines and keys
  // reach the writer, and the client's own keys the viewer. The viewer's
  // first row is its view-mode band (which shows `view_band`); the
  // rows under it show the writer's screen from the row that keeps the
  // writer's cursor in view, cell for cell as the direct pane shows them.
  bool viewer = false;
  std::string view_band;
};

// The size the client last told the daemon for the pty: the init line's,
// then each resize frame's.
struct PtySize {
  int cols = 0;
  int rows = 0;
  bool operator==(const PtySize&) const = default;
};

inline PtySize LastPtySize(const standin::DaemonStandin& daemon) {
  PtySize size;
  auto log = daemon.FrameLog();
  if (!log.ok()) return size;
  for (const standin::FrameLogLine& l : *log) {
    if (l.dir != "in") continue;
    if (l.kind == "init" && l.raw.find("\"kind\":\"pty\"") != std::string::npos && l.json.is_object()) {
      base::Result<std::int64_t> cols = l.json["cols"].Int64();
      base::Result<std::int64_t> rows = l.json["rows"].Int64();
      if (cols.ok() && rows.ok()) size = {static_cast<int>(*cols), static_cast<int>(*rows)};
      continue;
    }
    const std::string p = l.payload();
    if (l.kind != "frame" || p.size() != 5 || p[0] != protocol::pty::kResize) continue;
    auto u16 = [&](int i) { return (static_cast<unsigned char>(p[i]) << 8) | static_cast<unsigned char>(p[i + 1]); };
    size = {u16(1), u16(3)};
  }
  return size;
}

// A captured line with its escapes shown, for a failure message.
inline std::string ShowRow(std::string_view row) {
  std::string out;
  for (char c : row) {
    if (c == '\x1b') {
      out += "\\e";
    } else {
      out += c;
    }
  }
  return out;
}

// How many rows of a screen show text.
inline int RowsShowing(const std::string& screen, std::string_view text) {
  int n = 0;
  for (const std::string& row : base::strings::Split(screen, "\n")) {
    if (row.find(text) != std::string::npos) ++n;
  }
  return n;
}

// The last n bytes of s.
inline std::string LastBytes(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

// A captured row without the attribute changes at its end: tmux writes them
// for blank cells a program wrote, whose blanks it then leaves out, so they
// tell only how the row was drawn, not what it shows.
inline std::string WithoutTrailingAttributes(std::string row) {
  for (;;) {
    const std::size_t esc = row.rfind("\x1b[");
    if (esc == std::string::npos || row.back() != 'm' ||
        row.find_first_not_of("0123456789;", esc + 2) != row.size() - 1) {
      return row;
    }
    row.erase(esc);
  }
}

// A captured row without the attribute changes at its start that only go
// back to the default ones.
inline std::string WithoutLeadingDefaults(std::string row) {
  for (;;) {
    if (!row.starts_with("\x1b[")) return row;
    const std::size_t end = row.find('m');
    if (end == std::string::npos || row.find_first_not_of("0123456789;", 2) != end) return row;
    for (const std::string& p : base::strings::Split(row.substr(2, end - 2), ";")) {
      if (p != "" && p != "0" && p != "39" && p != "49") return row;
    }
    row.erase(0, end + 1);
  }
}

// The rows of a capture (its last line break dropped), padded to n.
inline std::vector<std::string> CaptureRows(const std::string& capture, std::size_t n) {
  std::vector<std::string> rows = base::strings::Split(capture, "\n");
  if (!rows.empty() && rows.back().empty()) rows.pop_back();
  for (std::string& row : rows) row = WithoutTrailingAttributes(std::move(row));
  rows.resize(std::max(rows.size(), n));
  return rows;
}

// A row of a capture with its attribute changes taken out: its text.
inline std::string WithoutAttributes(std::string_view row) {
  std::string out;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\x1b' && i + 1 < row.size() && row[i + 1] == '[') {
      const std::size_t end = row.find('m', i + 2);
      if (end != std::string_view::npos) {
        i = end;
        continue;
      }
    }
    out += row[i];
  }
  return out;
}

// One look at a pane: its rows (text and attributes) and its cursor.
struct PaneLook {
  std::vector<std::string> rows;
  std::string cursor;  // x,y,shown
};

// Reads a pane of `height` rows in one tmux run: capture-pane, then the
// cursor on the line after the screen's.
inline PaneLook LookAt(verb_kit::testing::TmuxRun& pane, int height) {
  std::string out = pane.Output(
      {"capture-pane", "-p", "-e", ";", "display-message", "-p", "#{cursor_x},#{cursor_y},#{cursor_flag}"});
  if (!out.empty() && out.back() == '\n') out.pop_back();
  PaneLook look;
  const std::size_t last = out.rfind('\n');
  look.cursor = last == std::string::npos ? out : out.substr(last + 1);
  out.resize(last == std::string::npos ? 0 : last + 1);
  look.rows = CaptureRows(out, static_cast<std::size_t>(height));
  return look;
}

// A shell the same in both panes: nothing of the test's environment, the
// fixture folder as its home and working folder, no start-up files.
inline std::string ReferenceShell(const std::string& dir) {
  return "cd " + base::strings::ShellQuote(dir) + " && exec env -i HOME=" + base::strings::ShellQuote(dir) +
         " TERM=screen LANG=C.UTF-8 LC_ALL=C.UTF-8 PATH=/usr/bin:/bin LESSHISTFILE=- MANPAGER=less"
         " PS1='$ ' bash --norc --noprofile";
}

class ReferenceScreenTmux : public tmux_rig::LocalShellTmux {
 protected:
  // The folder both shells start in; SetUpFiles writes the fixtures there.
  std::string FilesDir() const { return home_.Join("files"); }

  // What the client's environment adds (NAME=value).
  virtual std::vector<std::string> ClientEnv() const { return {}; }

  std::string Scenario() const override {
    std::string program;
    base::json::AppendQuoted(program, ReferenceShell(FilesDir()));
    return R"({"daemon_version": "v0.5.0", "auth": "required", "login": {"unknown_keys": "accept"},
      "control": {"session.*": {"reply": {"sessions": [
        {"sid": "s1", "name": "shell", "shell": "bash", "cols": 80, "rows": 24, "state": "running", "alive": true}
      ]}}},
      "pty": {"program": ["/bin/sh", "-c", )" +
           program + R"(], "env": {"PS1": "$ "}}})";
  }

  // Starts the client on a cols x rows pane and the direct shell beside it,
  // and waits for both prompts.
  void StartBoth(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    client_ = AttachFrom(home_.path(), StateDir(), cols, rows, "", ClientEnv());
    ASSERT_TRUE(client_->PipeOutput(DrawnPath()));
    direct_ = std::make_unique<verb_kit::testing::TmuxRun>(
        home_.path(), std::vector<std::string>{"-c", ReferenceShell(FilesDir())}, std::vector<std::string>{},
        verb_kit::testing::TmuxOptions{.cols = cols, .rows = rows, .program = "/bin/sh"});
    ASSERT_TRUE(direct_->started());
    ASSERT_TRUE(client_->WaitForScreen("$ ")) << client_->Screen();
    ASSERT_TRUE(direct_->WaitForScreen("$ ")) << direct_->Screen();
    direct_size_ = {cols, rows};
    ASSERT_NO_FATAL_FAILURE(Compare("the first screen"));
  }

  // Runs one step in both panes, then compares them.
  void Step(const ScreenStep& step) {
    std::string what;
    const std::size_t drawn_from = verb_kit::testing::TmuxRun::DrawnSize(DrawnPath());
    if (!step.resize.empty()) {
      const std::size_t x = step.resize.find('x');
      cols_ = std::stoi(step.resize.substr(0, x));
      rows_ = std::stoi(step.resize.substr(x + 1));
      ASSERT_TRUE(client_->ResizeWindow(cols_, rows_));
      what = "resize " + step.resize;
    }
    if (!step.daemon.empty()) {
      // What the step does next waits for the stream the client opens
      // again: keys typed while it reconnects go to its reconnect box.
      const std::size_t streams = daemon_->PtyInitConns().size();
      ASSERT_FALSE(daemon_->Command(step.daemon));
      what = "the stand-in's " + step.daemon;
      ASSERT_TRUE(vantel::testing::EventuallyWithin(std::chrono::seconds(10), [&] {
        return daemon_->PtyInitConns().size() > streams;
      })) << "after " << what << ", no new stream:\n" << client_->Screen();
    }
    if (step.viewer) {
      ASSERT_NO_FATAL_FAILURE(StartViewer(step.view_band));
      what = "a viewer attached";
    }
    std::vector<verb_kit::testing::TmuxRun*> panes{writer_ && !step.client_only ? writer_.get() : client_.get()};
    if (!step.client_only) panes.push_back(direct_.get());
    if (!step.line.empty()) {
      std::string line = step.line;
      if (const std::size_t at = line.find("{rows}"); at != std::string::npos) {
        line.replace(at, 6, std::to_string(rows_));
      }
      for (auto* pane : panes) {
        ASSERT_TRUE(pane->SendKeys({"-l", line}));
        ASSERT_TRUE(pane->SendKeys({"Enter"}));
      }
      what = "typed " + step.line;
    }
    if (!step.keys.empty()) {
      for (auto* pane : panes) ASSERT_TRUE(pane->SendKeys(step.keys));
      what = "keys " + base::strings::Join(step.keys, " ");
    }
    if (!step.view.empty()) {
      ASSERT_NO_FATAL_FAILURE(CompareView(what, step.view, drawn_from));
      return;
    }
    if (!step.screen.empty() && step.screen != screen_) {
      ASSERT_NO_FATAL_FAILURE(ShowScreen(step.screen, step.above));
      what += ", to the screen of " + step.screen;
    }
    if (step.chrome) {
      // On one row only: a box drawn again (at a new size, say) must not
      // leave the old one on the screen. After a resize the box must stay
      // so for a while: its clock draws it again each second.
      using Clock = std::chrono::steady_clock;
      const auto quiet = step.resize.empty() ? Clock::duration{} : Clock::duration(std::chrono::milliseconds(1500));
      std::optional<Clock::time_point> since;
      ASSERT_TRUE(vantel::testing::EventuallyWithin(std::chrono::seconds(10), [&] {
        if (RowsShowing(client_->Screen(), step.chrome_text) != 1) {
          since.reset();
          return false;
        }
        if (!since) since = Clock::now();
        return Clock::now() - *since >= quiet;
      })) << "after " << what << ", not on one row: " << step.chrome_text << "\n" << client_->Screen();
      return;
    }
    ASSERT_NO_FATAL_FAILURE(Compare(what));
  }

  // Makes the named direct pane the one compared, keeping the one left; a
  // new name starts a fresh shell at the pty's size, a row lower with
  // `above`.
  void ShowScreen(const std::string& name, const std::string& above) {
    others_[screen_] = std::move(direct_);
    screen_ = name;
    above_ = above;
    if (auto it = others_.find(name); it != others_.end()) {
      direct_ = std::move(it->second);
      others_.erase(it);
      direct_size_ = {};  // the first look of the comparison sizes it
      return;
    }
    const std::string shell = (above.empty() ? "" : "echo; ") + ReferenceShell(FilesDir());
    direct_ = std::make_unique<verb_kit::testing::TmuxRun>(
        home_.path(), std::vector<std::string>{"-c", shell}, std::vector<std::string>{},
        verb_kit::testing::TmuxOptions{.cols = direct_size_.cols, .rows = direct_size_.rows, .program = "/bin/sh"});
    ASSERT_TRUE(direct_->started());
    ASSERT_TRUE(direct_->WaitForScreen("$ ")) << direct_->Screen();
  }

  // A second client on a pane of the client's size, with a home and state
  // of its own: it views the session the first one writes. The first one
  // goes on as the writer.
  void StartViewer(const std::string& band) {
    const std::string home = home_.Join("viewer");
    const std::string data_dir = home + "/" + std::string(build_channel::Names().UserDir) + "/" +
                                 std::string(build_channel::Names().UserDataDir);
    ASSERT_FALSE(base::MkdirAll(data_dir, 0700));
    ASSERT_FALSE(base::Symlink(daemon_->socket_path(), data_dir + "/local.sock"));
    writer_ = std::move(client_);
    client_ = AttachFrom(home, home + "/state", cols_, rows_, "", ClientEnv());
    view_band_ = band;
    ASSERT_TRUE(client_->WaitForScreen(band)) << client_->Screen();
  }

  // Empty when the viewer's band row shows what it should, the rows under it
  // are the direct pane's from the row that keeps its cursor in view (the
  // first row while it fits), its cursor is the direct one's there and the
  // rows it keeps below are blank; else the first difference. The viewer's
  // area is the rows it would give the pty, the writer's at the same size:
  // the band and one row fewer of the writer's screen.
  std::string ViewerDifference() {
    const int remote_rows = direct_size_.rows;
    const int view_rows = remote_rows - 1;
    std::vector<std::string> mine = CaptureRows(client_->Capture({"-e"}), rows_);
    const std::vector<std::string> text = CaptureRows(client_->Capture({}), rows_);
    const std::vector<std::string> theirs = CaptureRows(direct_->Capture({"-e"}), remote_rows);
    mine[1] = WithoutLeadingDefaults(std::move(mine[1]));  // the row under the band
    if (text[0].find(view_band_) == std::string::npos) return "the band row is " + ShowRow(text[0]);
    const std::string want = direct_->Query("#{cursor_y},#{cursor_x},#{cursor_flag}");
    const std::vector<std::string> at = base::strings::Split(want, ",");
    if (at.size() != 3) return "no cursor in the direct pane: " + want;
    const int cursor_y = std::stoi(at[0]);
    const int top = std::max(0, std::min(cursor_y - view_rows + 1, remote_rows - view_rows));
    for (int r = 0; r < view_rows; ++r) {
      if (mine[r + 1] != theirs[top + r]) {
        return "view row " + std::to_string(r + 2) + " differs\n  viewer: " + ShowRow(mine[r + 1]) +
               "\n  direct row " + std::to_string(top + r + 1) + ": " + ShowRow(theirs[top + r]);
      }
    }
    for (int r = remote_rows; r < rows_; ++r) {
      if (text[r].find_first_not_of(' ') != std::string::npos) {
        return "kept row " + std::to_string(r + 1) + " is not blank: " + ShowRow(text[r]);
      }
    }
    const std::string cursor = client_->Query("#{cursor_y},#{cursor_x},#{cursor_flag}");
    const std::string shifted = std::to_string(cursor_y - top + 1) + "," + at[1] + "," + at[2];
    if (at[2] == "1" && cursor != shifted) return "viewer cursor (y,x,shown) " + cursor + ", wanted " + shifted;
    return {};
  }

  // What the client has written to its terminal since it started.
  std::string DrawnPath() const { return home_.Join("client.drawn"); }

  // Waits for the view to show text, then holds the client's pane to the
  // view's own bytes (from its last switch to the alternate screen after
  // byte `from` of what was drawn, else from `from`) drawn on a fresh pane
  // of the same size.
  void CompareView(const std::string& after, const std::string& text, std::size_t from) {
    ASSERT_TRUE(vantel::testing::EventuallyWithin(std::chrono::seconds(10), [&] { return client_->Screen().find(text) != std::string::npos; })) << "after " << after << ":\n" << client_->Screen();
    std::string why;
    int agreed = 0;
    std::unique_ptr<verb_kit::testing::TmuxRun> fresh;
    std::string shown;
    const bool same = vantel::testing::EventuallyWithin(std::chrono::seconds(10), [&] {
      const std::string drawn = vantel::testing::ReadFileOrEmpty(DrawnPath());
      // A view over a full-screen program draws on that program's
      // alternate screen, with no switch of its own: its bytes are all the
      // step's.
      std::size_t at = drawn.rfind("\x1b[?1049h");
      if (at == std::string::npos || at < from) at = std::min(from, drawn.size());
      const std::string bytes = drawn.substr(at);
      if (bytes.empty()) {
        why = "the view drew nothing";
        return false;
      }
      if (!fresh || bytes != shown) {
        // The view drew more: draw it again from the start on a new pane.
        shown = bytes;
        agreed = 0;
        const std::string file = home_.Join("view.bytes");
        if (base::WriteFile(file, bytes)) return false;
        fresh = std::make_unique<verb_kit::testing::TmuxRun>(
            home_.path(), std::vector<std::string>{"-c", "cat " + base::strings::ShellQuote(file)},
            std::vector<std::string>{}, verb_kit::testing::TmuxOptions{.cols = cols_, .rows = rows_, .program = "/bin/sh"});
        return false;
      }
      const std::vector<std::string> mine = CaptureRows(client_->Capture({"-e"}), rows_);
      const std::vector<std::string> theirs = CaptureRows(fresh->Capture({"-e"}), rows_);
      why.clear();
      for (int r = 0; r < rows_; ++r) {
        if (mine[r] != theirs[r]) {
          why = "row " + std::to_string(r + 1) + " differs\n  client: " + ShowRow(mine[r]) +
                "\n  fresh:  " + ShowRow(theirs[r]);
          break;
        }
      }
      agreed = why.empty() ? agreed + 1 : 0;
      return agreed >= 3;
    });
    ASSERT_TRUE(same) << "after " << after << ", the view: " << why << "\nclient screen:\n"
                      << client_->Screen() << "\nthe view drawn on a fresh terminal:\n"
                      << (fresh ? fresh->Screen() : std::string());
  }

  void Run(const std::vector<ScreenStep>& steps) {
    for (const ScreenStep& step : steps) ASSERT_NO_FATAL_FAILURE(Step(step));
  }

  // Waits until the two panes agree on three looks in a row (the output of a
  // step may reach them at different times), keeping the direct pane at the
  // pty's size; fails with the first row that differs.
  void Compare(const std::string& after) {
    using Clock = std::chrono::steady_clock;
    std::string why;
    int agreed = 0;
    Clock::time_point since{};
    // The panes must agree for a while: a program redraws a moment after
    // its terminal changed size, and keys sent before it has would find it
    // at the old size in one pane only.
    auto quiet = std::chrono::milliseconds(150);
    // The pty's size is read from the whole frame log: only at the first
    // look, while the panes differ, and before an agreement is taken. True
    // while the direct pane is not yet at the pty's size.
    auto follow_pty = [&] {
      const PtySize pty = LastPtySize(*daemon_);
      if (pty.cols <= 0 || pty.rows <= 0 || pty == direct_size_) return false;
      agreed = 0;
      // The client gives the pty a new size when the remote program
      // switches screens, so the remote program has made that switch
      // before it sees the size. The direct one gets it at the same point
      // of its run: on a loaded machine it may not have read the key that
      // makes the switch yet, and a program resized as it reads a key may
      // drop the key (nano does, every time).
      if (RemoteAlternateOn() != direct_->Query("#{alternate_on}")) return true;
      if (direct_->ResizeWindow(pty.cols, pty.rows)) direct_size_ = pty;
      quiet = std::chrono::milliseconds(1000);
      return true;
    };
    bool first = true;
    const bool same = vantel::testing::EventuallyWithin(std::chrono::seconds(10), [&] {
      if (std::exchange(first, false) && follow_pty()) return false;
      why = Difference();
      if (!why.empty()) {
        agreed = 0;
        (void)follow_pty();
        return false;
      }
      if (agreed++ == 0) since = Clock::now();
      if (agreed < 3 || Clock::now() - since < quiet) return false;
      return !follow_pty();
    });
    ASSERT_TRUE(same) << "after " << after << ": " << why << "\nclient screen:\n"
                      << client_->Screen() << "\ndirect screen:\n"
                      << direct_->Screen() << "\nthe pty: " << direct_size_.cols << "x" << direct_size_.rows
                      << " (alternate screen: client " << RemoteAlternateOn() << ", direct "
                      << direct_->Query("#{alternate_on}") << ")"
                      << "\nthe last bytes the client drew:\n"
                      << ShowRow(LastBytes(vantel::testing::ReadFileOrEmpty(DrawnPath()), 1500));
  }

  // Whether the writing client's terminal is in the alternate screen: it
  // switches as the remote program does. A viewer draws its band on the
  // screen it has.
  std::string RemoteAlternateOn() { return (writer_ ? *writer_ : *client_).Query("#{alternate_on}"); }

  // Empty when the client's remote rows and cursor are the direct pane's and
  // its kept rows are blank; else the first difference.
  std::string Difference() {
    if (writer_) return ViewerDifference();
    const int remote_rows = direct_size_.rows;
    PaneLook mine = LookAt(*client_, rows_);
    const PaneLook theirs = LookAt(*direct_, remote_rows);
    bool skipped = false;
    for (int r = 0; r < remote_rows && r < rows_; ++r) {
      if (!above_.empty() && theirs.rows[r].empty() && WithoutAttributes(mine.rows[r]).starts_with(above_)) {
        skipped = true;
        continue;
      }
      // tmux tells the attributes a row starts with as changes from the
      // row above: under a row left out, those back to the default.
      if (std::exchange(skipped, false)) mine.rows[r] = WithoutLeadingDefaults(std::move(mine.rows[r]));
      if (mine.rows[r] != theirs.rows[r]) {
        return "row " + std::to_string(r + 1) + " differs\n  client: " + ShowRow(mine.rows[r]) +
               "\n  direct: " + ShowRow(theirs.rows[r]);
      }
    }
    for (int r = remote_rows; r < rows_; ++r) {
      const std::string text = WithoutAttributes(mine.rows[r]);
      if (text.find_first_not_of(' ') != std::string::npos) {
        return "kept row " + std::to_string(r + 1) + " is not blank: " + ShowRow(text);
      }
    }
    if (mine.cursor != theirs.cursor) return "cursor (x,y,shown) " + mine.cursor + ", direct " + theirs.cursor;
    return {};
  }

  int cols_ = 0;
  int rows_ = 0;
  PtySize direct_size_;
  std::unique_ptr<verb_kit::testing::TmuxRun> client_;
  std::unique_ptr<verb_kit::testing::TmuxRun> direct_;
  // The name of the screen direct_ shows, the rows the client keeps above
  // it, and the direct panes of the screens left.
  std::string screen_ = "session";
  std::string above_;
  std::map<std::string, std::unique_ptr<verb_kit::testing::TmuxRun>> others_;
  // With a viewer attached: the writing client (client_ is the viewer) and
  // the text the viewer's band starts with.
  std::unique_ptr<verb_kit::testing::TmuxRun> writer_;
  std::string view_band_;
};

}  // namespace vantel::app::testutil
