// Whole-process tests of the attach: the program on a real terminal of a
// private tmux server, attached to a shell of the daemon stand-in on the
// private HOME's local socket; what the stand-in logged, what the pane shows
// and what the connection log kept.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "core/protocol/pty_frame.h"
#include "standin/harness.h"

namespace vantel::app::attach {
namespace attach_tmux_test {
namespace {

using verb_kit::testing::TmuxRun;

using vantel::testing::Eventually;

class AttachTmux : public tmux_rig::LocalShellTmux {
 protected:
  // The pty init lines the stand-in received, as sent.
  std::vector<std::string> PtyInitLines() {
    std::vector<std::string> out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.kind == "init" && l.dir == "in" && l.raw.find("\"kind\":\"pty\"") != std::string::npos) {
        out.push_back(l.raw);
      }
    }
    return out;
  }

  // Every line of the connection log.
  std::vector<std::string> ConnLogLines() {
    std::vector<std::string> out;
    const std::string dir = StateDir() + "/logs";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string text = vantel::testing::ReadFileOrEmpty(dir + "/" + name);
      std::size_t start = 0;
      while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
      }
    }
    ::closedir(d);
    return out;
  }

  bool ResizeLogged(const std::string& size, std::size_t after = 0) {
    const std::vector<std::string> r = Resizes();
    for (std::size_t i = after; i < r.size(); ++i) {
      if (r[i] == size) return true;
    }
    return false;
  }

  // The input frames the stand-in received, their payloads in order.
  std::vector<std::string> Inputs() { return daemon_->FramesIn(protocol::pty::kInput); }

  bool ConnLogHas(const std::string& a, const std::string& b) {
    for (const std::string& line : ConnLogLines()) {
      if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
    }
    return false;
  }

};

// The value of a string member in one line of compact JSON; empty when absent.
std::string Member(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":\"";
  const std::size_t at = json.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return json.substr(start, json.find('"', start) - start);
}

bool IsClientID(const std::string& id) {
  return id.size() == 18 && id.starts_with("p-") && id.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
}

TEST_F(AttachTmux, AttachesTheShellWithItsInitLineTitleAndGuard) {
  std::unique_ptr<TmuxRun> run = Attach();
  ASSERT_TRUE(Eventually([&] { return !PtyInitLines().empty(); })) << run->Screen();
  const std::vector<std::string> lines = PtyInitLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& init = lines[0];
  EXPECT_NE(init.find("\"cols\":80"), std::string::npos) << init;
  EXPECT_NE(init.find("\"rows\":24"), std::string::npos) << init;
  EXPECT_EQ(init.find("from_offset"), std::string::npos) << init;
  EXPECT_NE(init.find("\"demote_in_place\":true"), std::string::npos) << init;
  EXPECT_NE(init.find("\"pane_role\":true"), std::string::npos) << init;
  EXPECT_TRUE(IsClientID(Member(init, "client_id"))) << init;

  ASSERT_TRUE(Eventually([&] { return run->Query("#{pane_title}").starts_with("\xE2\x97\x8F "); }))
      << run->Query("#{pane_title}");
  const std::string title = run->Query("#{pane_title}");

  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  run->SendKeys({"echo h''i", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nhi")) << run->Screen();

  // A title the remote program sets never reaches the terminal.
  run->SendKeys({"printf '\\033]2;evil\\007'; echo don''e", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\ndone")) << run->Screen();
  EXPECT_EQ(run->Query("#{pane_title}"), title);
}

TEST_F(AttachTmux, TheRemoteAlternateScreenMovesTheWireSizeAndHealsItsModes) {
  std::unique_ptr<TmuxRun> run = Attach();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  run->SendKeys({"printf '\\033[?1049h\\033[>1u\\033[?1000h'", "Enter"});
  EXPECT_TRUE(Eventually([&] { return ResizeLogged("80x18"); })) << base::strings::Join(Resizes(), " ");
  EXPECT_TRUE(run->WaitForQuery("#{mouse_standard_flag}", "1"));

  const std::string piped = home_.Join("piped.bin");
  ASSERT_TRUE(run->PipeOutput(piped));
  const std::size_t before = Resizes().size();
  run->SendKeys({"printf '\\033[?1049l'", "Enter"});
  EXPECT_TRUE(run->WaitForQuery("#{mouse_standard_flag}", "0"));
  EXPECT_TRUE(Eventually([&] { return ResizeLogged("80x24", before); })) << base::strings::Join(Resizes(), " ");
  // The leave, then the undoing of the modes the program left on, in order.
  const std::string heal = "\x1b[?1049l\x1b[<9999u\x1b[?9l\x1b[?1000l";
  EXPECT_TRUE(Eventually([&] { return vantel::testing::ReadFileOrEmpty(piped).find(heal) != std::string::npos; }))
      << base::Quote(vantel::testing::ReadFileOrEmpty(piped));

  ASSERT_TRUE(run->ResizeWindow(100, 30));
  EXPECT_TRUE(Eventually([&] { return ResizeLogged("100x30"); }))
      << base::strings::Join(Resizes(), " ") << " pane " << run->Query("#{pane_width}x#{pane_height}");
}

TEST_F(AttachTmux, ANestedClientGetsItsKeysRaw) {
  std::unique_ptr<TmuxRun> run = Attach();
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  run->SendKeys({"printf '\\033]5227;nest=1\\007'; echo nes''ted", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nnested")) << run->Screen();
  auto count = [&](const std::string& bytes) {
    int n = 0;
    for (const std::string& in : Inputs()) n += in.find(bytes) != std::string::npos ? 1 : 0;
    return n;
  };
  run->SendKeys({"C-\\"});
  EXPECT_TRUE(Eventually([&] { return count("\x1c") == 1; }));

  // Two Ctrl+] end the nesting here; Ctrl+\ is no longer the nested client's.
  // (The shell's line holds the raw keys: it is emptied first.) They go in
  // one send, so a loaded machine cannot put them further apart than a
  // double press.
  run->SendKeys({"C-]", "C-]"});
  run->SendKeys({"C-u", "echo af''ter", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("\nafter")) << run->Screen() << base::Quote(base::strings::Join(Inputs(), "|"));
  // Ctrl+\ is the lock key now: without a passphrase a bare lock, which
  // Enter on an empty line opens.
  run->SendKeys({"C-\\"});
  ASSERT_TRUE(run->WaitForScreen("  passphrase: ")) << run->Screen();
  run->SendKeys({"Enter"});
  ASSERT_TRUE(vantel::testing::Eventually([&] { return run->Screen().find("  passphrase: ") == std::string::npos; }))
      << run->Screen();
  bool ran = false;
  for (int attempt = 0; attempt < 4 && !ran; ++attempt) {
    run->SendKeys({"C-u", "echo la''st", "Enter"});
    ran = vantel::testing::EventuallyWithin(std::chrono::seconds(10),
                                            [&] { return run->Screen().find("\nlast") != std::string::npos; });
  }
  ASSERT_TRUE(ran) << run->Screen();
  EXPECT_EQ(count("\x1c"), 1);
}

TEST_F(AttachTmux, RemoteExitEndsTheAttachWithTheTerminalRestored) {
  const std::string stty = home_.Join("stty.txt");
  std::unique_ptr<TmuxRun> run = Attach("stty -a > " + stty);
  ASSERT_TRUE(run->WaitForScreen("$ ")) << run->Screen();
  // The ended attach comes back to the session picker, which q ends.
  run->SendKeys({"exit", "Enter"});
  ASSERT_TRUE(run->WaitForScreen("new session (n)")) << run->Screen();
  run->SendKeys({"q"});
  EXPECT_NE(run->WaitForExit(), -1) << run->Screen();

  const std::string modes = vantel::testing::ReadFileOrEmpty(stty);
  EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
  EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
  EXPECT_EQ(modes.find("-icanon"), std::string::npos) << modes;

  EXPECT_TRUE(ConnLogHas("\"event\":\"dial\"", "\"ok\":true"));
  EXPECT_TRUE(ConnLogHas("\"event\":\"closed\"", "\"cause\":\"shell_exited\""));
}

}  // namespace
}  // namespace attach_tmux_test
}  // namespace vantel::app::attach
