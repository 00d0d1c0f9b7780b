// Running the built program in tests: as a whole process with a private
// HOME (standard input from /dev/null), or inside a real terminal that a
// private tmux server provides, for the questions asked on the terminal.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/wait_testutil.h"

namespace vantel::verb_kit::testing {

// Generous: a busy 2-core machine still gets there, and a pass never waits
// for it.
inline constexpr auto kProgramWait = std::chrono::seconds(60);

struct RunOutcome {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string ProgramBinary() { return vantel::testing::BinaryDir() + "/cli/cmd/vantel/vantel"; }

inline RunOutcome RunProgram(const std::string& home, const std::vector<std::string>& args) {
  base::ProcessSpec launch;
  launch.argv = {ProgramBinary()};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.env = {"HOME=" + home};
  launch.unset_env = {"VANTEL_SID", "VANTEL_HARNESS", "QUILLANE_TRANSPORT_SOCK", "LOOP_BOUND_PROJECT"};
  base::RunOptions opts;
  opts.max_stderr = std::size_t(16) << 20;
  base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + kProgramWait, opts);
  return {r.error ? -1 : (r.status.exited() ? r.status.code : -1), r.out, r.err};
}

// The terminal a TmuxRun gives the program, and what its shell runs once
// the program has ended (before the exit code is written; the code stays the
// program's).
struct TmuxOptions {
  int cols = 200;
  int rows = 30;
  std::string then;
  // A command the program's standard output is piped into; the code is then
  // that command's.
  std::string pipe;
  // Runs in the pane's shell before the program (what the terminal shows
  // when the program starts).
  std::string before;
  // A file the program's standard error goes to instead of the pane.
  std::string stderr_path;
  // Another binary to run in place of the program (a test tool).
  std::string program;
  // The pane's history limit in lines; 0 keeps tmux's own.
  int history_limit = 0;
};

// One program run in a terminal of a private tmux server. The command runs
// under sh with HOME set; when it ends, the shell writes its exit code to a
// file, so the test waits for that file rather than for a time.
// A name for a private tmux server, unique in this process.
inline std::string TmuxSocketName(const std::string& prefix) {
  static std::atomic<int> n{0};
  return prefix + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

// One tmux command on the private server socket (no user configuration).
inline base::RunResult RunTmux(const std::string& socket, const std::vector<std::string>& args) {
  base::ProcessSpec launch;
  launch.argv = {"tmux", "-L", socket, "-f", "/dev/null"};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  return base::Run(launch, std::chrono::steady_clock::now() + kProgramWait);
}

class TmuxRun {
 public:
  // env: further NAME=value settings of the program's environment.
  TmuxRun(const std::string& home, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
          const TmuxOptions& opts = {})
      : socket_(TmuxSocketName("vantel-cmd-")),
        code_file_(home + "/.tmux-exit-code") {
    ::unlink(code_file_.c_str());  // a code from an earlier run
    std::string cmd = opts.before.empty() ? std::string() : opts.before + "; ";
    for (const std::string& e : env) {  // the name bare, or sh would not read an assignment
      const std::size_t eq = e.find('=');
      cmd += e.substr(0, eq + 1) + base::strings::ShellQuote(e.substr(eq + 1)) + " ";
    }
    cmd += "HOME=" + base::strings::ShellQuote(home) + " " + base::strings::ShellQuote(opts.program.empty() ? ProgramBinary() : opts.program);
    for (const std::string& a : args) cmd += " " + base::strings::ShellQuote(a);
    if (!opts.stderr_path.empty()) cmd += " 2>" + base::strings::ShellQuote(opts.stderr_path);
    if (!opts.pipe.empty()) cmd += " | " + opts.pipe;
    cmd += "; code=$?; ";
    if (!opts.then.empty()) cmd += opts.then + "; ";
    cmd += "echo $code > " + base::strings::ShellQuote(code_file_) + "; sleep 600";
    std::vector<std::string> start;
    // The limit is read when the pane is made: it is set on the server first.
    if (opts.history_limit > 0) {
      start = {"start-server", ";", "set-option", "-g", "history-limit", std::to_string(opts.history_limit), ";"};
    }
    std::vector<std::string> session = {"new-session", "-d", "-x", std::to_string(opts.cols), "-y", std::to_string(opts.rows), "env", "-u", "VANTEL_SID", "-u", "VANTEL_HARNESS",
                     "-u", "LOOP_BOUND_PROJECT", "sh", "-c", cmd};
    start.insert(start.end(), session.begin(), session.end());
    started_ = Tmux(start).status.success();
  }
  ~TmuxRun() { (void)Tmux({"kill-server"}); }
  TmuxRun(const TmuxRun&) = delete;
  TmuxRun& operator=(const TmuxRun&) = delete;

  bool started() const { return started_; }
  // A tmux format of the pane (`#{pane_tty}`, `#{alternate_on}`…), without
  // its line end.
  std::string Display(const std::string& format) {
    std::string out = Tmux({"display-message", "-p", format}).out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The visible screen; -N keeps the blanks a line ends with.
  std::string Screen() { return Tmux({"capture-pane", "-p", "-N"}).out; }
  // The scrollback and the screen, oldest line first.
  std::string History() { return Tmux({"capture-pane", "-p", "-S", "-"}).out; }
  // capture-pane -p with further flags ("-e" for attributes, "-S", "-").
  std::string Capture(const std::vector<std::string>& flags) {
    std::vector<std::string> args{"capture-pane", "-p"};
    args.insert(args.end(), flags.begin(), flags.end());
    return Tmux(args).out;
  }
  bool SendKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    return Tmux(args).status.success();
  }
  // A tmux format of the pane ("#{pane_title}"), as display-message prints it.
  std::string Query(const std::string& format) {
    std::string out = Tmux({"display-message", "-p", format}).out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Copies what the program writes to the terminal from now on into path.
  bool PipeOutput(const std::string& path) {
    return Tmux({"pipe-pane", "-O", "cat >> " + base::strings::ShellQuote(path)}).status.success();
  }
  // Any other tmux command on this server (load-buffer, paste-buffer…).
  bool Command(const std::vector<std::string>& args) { return Tmux(args).status.success(); }
  // What tmux commands print, run as one (several joined by ";"): one
  // process where a wait's every look would start several.
  std::string Output(const std::vector<std::string>& args) { return Tmux(args).out; }
  bool ResizeWindow(int cols, int rows) {
    return Tmux({"resize-window", "-x", std::to_string(cols), "-y", std::to_string(rows)}).status.success();
  }
  // Waits until a tmux format of the pane has the value.
  bool WaitForQuery(const std::string& format, const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + kProgramWait;
    vantel::testing::PollPause pause;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Query(format) == want) return true;
      pause();
    }
    return false;
  }
  // Waits until the screen shows the text.
  bool WaitForScreen(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kProgramWait;
    vantel::testing::PollPause pause;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Screen().find(text) != std::string::npos) return true;
      pause();
    }
    return false;
  }
  // Waits until the program has written the text to the terminal, from
  // byte `from` on of what PipeOutput(path) copies: for a line that a later
  // repaint may take away before a screen is read (a composer's feedback
  // line lasts until the composer's next repaint, often within a second).
  bool WaitForDrawn(const std::string& path, const std::string& text, std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + kProgramWait;
    vantel::testing::PollPause pause;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string drawn = vantel::testing::ReadFileOrEmpty(path);
      if (drawn.size() > from && drawn.find(text, from) != std::string::npos) return true;
      pause();
    }
    return false;
  }
  // How much PipeOutput(path) has copied so far.
  static std::size_t DrawnSize(const std::string& path) { return vantel::testing::ReadFileOrEmpty(path).size(); }
  // The row (from 1) the cursor stood on when byte `at` of drawn was
  // written: the one the last absolute move before it set ("ESC [ r ; c H",
  // "ESC [ r d"); 0 when none did, or a line feed, a relative move, a cursor
  // restore or a scroll region came after it. It tells where a text the
  // program takes away by itself was painted, which a screen read may come
  // too late to see.
  static int DrawnRowAt(const std::string& drawn, std::size_t at) {
    int row = 0;
    const std::size_t end = std::min(at, drawn.size());
    for (std::size_t i = 0; i < end; ++i) {
      const char c = drawn[i];
      if (c == '\n') {
        row = 0;
      } else if (c == '\x1b' && i + 1 < end && drawn[i + 1] != '[') {
        // ESC 8 restores a saved place, ESC D / E / M move by a line.
        const char next = drawn[++i];
        if (next == '8' || next == 'D' || next == 'E' || next == 'M') row = 0;
      } else if (c == '\x1b' && i + 1 < end) {
        std::size_t j = i + 2;
        while (j < end && (static_cast<unsigned char>(drawn[j]) < 0x40 || static_cast<unsigned char>(drawn[j]) > 0x7e)) {
          ++j;
        }
        if (j >= end) break;
        const std::string params = drawn.substr(i + 2, j - i - 2);
        const char cmd = drawn[j];
        const bool plain = params.empty() || (params[0] >= '0' && params[0] <= '9') || params[0] == ';';
        if (plain && (cmd == 'H' || cmd == 'f' || cmd == 'd')) {
          row = params.empty() || params[0] == ';' ? 1 : std::max(std::atoi(params.c_str()), 1);
        } else if (plain && (cmd == 'A' || cmd == 'B' || cmd == 'E' || cmd == 'F' || cmd == 'r')) {
          row = 0;
        }
        i = j;
      }
    }
    return row;
  }
  // Waits for the program to end; its exit code, or -1.
  int WaitForExit() {
    const auto deadline = std::chrono::steady_clock::now() + kProgramWait;
    vantel::testing::PollPause pause;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string text = vantel::testing::ReadFileOrEmpty(code_file_);
      if (!text.empty() && text.back() == '\n') return std::stoi(text);
      pause();
    }
    return -1;
  }

 private:
  base::RunResult Tmux(const std::vector<std::string>& args) { return RunTmux(socket_, args); }

  std::string socket_;
  std::string code_file_;
  bool started_ = false;
};

}  // namespace vantel::verb_kit::testing
