// Whole-process tests of pastes into the composer: the program under tmux,
// attached to a shell of the daemon stand-in, a bracketed paste from tmux's
// buffer into the open compose box, and what the stand-in received, what the
// client staged and what the box shows.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "core/protocol/pty_frame.h"
#include "standin/harness.h"

namespace vantel::app::composer {
namespace composer_paste_tmux_test {
namespace {

namespace pty = protocol::pty;

constexpr char kPasteScenario[] = R"({
  "daemon_version": "v0.5.0",
  "auth": "required",
  "login": {"unknown_keys": "accept", "result": {"upload_root": "/srv/up"}},
  "control": {"session.*": {"reply": {"sessions": [
    {"sid": "s1", "name": "shell", "shell": "sh", "cols": 80, "rows": 24, "state": "running", "alive": true}
  ]}}},
  "pty": {"program": ["/bin/sh"], "env": {"PS1": "$ "}, "shell": {"kind": "shell", "name": "sh"},
          "bracketed_paste": "on"}
})";

class PasteTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override { return kPasteScenario; }

  std::unique_ptr<verb_kit::testing::TmuxRun> Start() {
    auto run = Attach();
    // Every byte painted is kept: a feedback lasts only until the next
    // clock redraw of the box, which a busy machine's screen polls can miss.
    EXPECT_TRUE(run->PipeOutput(painted_));
    EXPECT_TRUE(testing::Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
    EXPECT_TRUE(testing::Eventually([&] { return run->Screen().find("❯") == std::string::npos; })) << run->Screen();
    EXPECT_TRUE(run->SendKeys({"C-]"}));
    EXPECT_TRUE(testing::Eventually([&] { return run->Screen().find("❯") != std::string::npos; })) << run->Screen();
    return run;
  }

  // Waits until the program has painted text on its terminal, however
  // briefly it stood there.
  bool WaitPainted(const std::string& text) {
    return testing::Eventually([&] { return vantel::testing::ReadFileOrEmpty(painted_).find(text) != std::string::npos; });
  }

  // Pastes text as a terminal pastes it: between bracketed-paste markers.
  void Paste(verb_kit::testing::TmuxRun& run, const std::string& text) {
    const std::string buf = home_.Join("paste-buffer-" + std::to_string(pastes_++));
    ASSERT_FALSE(base::WriteFile(buf, text));
    ASSERT_TRUE(run.Command({"load-buffer", "-b", "p", buf}));
    ASSERT_TRUE(run.Command({"paste-buffer", "-p", "-d", "-b", "p"}));
  }

  std::vector<std::string> Notes() {
    std::vector<std::string> out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (!l.note.empty()) out.push_back(l.note);
    }
    return out;
  }

  // The groups of the first note matching re, once there is one.
  std::vector<std::string> WaitNote(const std::string& re) {
    // RE2 rather than std::regex, whose code gcc 12 warns about at -O2.
    const RE2 r(re);
    EXPECT_TRUE(r.ok()) << re;
    const int n_groups = r.NumberOfCapturingGroups();
    std::vector<std::string> groups;
    EXPECT_TRUE(testing::Eventually([&] {
      for (const std::string& n : Notes()) {
        std::vector<re2::StringPiece> m(static_cast<std::size_t>(n_groups) + 1);
        if (r.Match(n, 0, n.size(), RE2::ANCHOR_BOTH, m.data(), static_cast<int>(m.size()))) {
          for (const re2::StringPiece& g : m) groups.emplace_back(g.data(), g.size());
          return true;
        }
      }
      return false;
    })) << re;
    return groups;
  }

  // The payloads of the frames of one type the client sent, in order.
  std::vector<std::string> Sent(std::uint8_t type) { return daemon_->FramesIn(type); }

  // What the remote program was typed, all input frames joined.
  std::string Typed() {
    std::string out;
    for (const std::string& p : Sent(pty::kInput)) out += p;
    return out;
  }

  int pastes_ = 0;
  const std::string painted_ = home_.Join("painted");
};

TEST_F(PasteTmux, ALongTextIsStagedSentAsABlobAndEnterWaitsForTheAck) {
  ASSERT_FALSE(daemon_->Command("blob-hold on"));
  auto run = Start();
  const std::string text(5000, 'x');
  Paste(*run, text);
  // The blob arrives whole under the staged copy's name.
  std::vector<std::string> m = WaitNote(R"(blob (\.tmp/(\d{4}-\d\d-\d\d)/(paste-\d+-[0-9a-f]{16}\.txt)) 5000 bytes)");
  ASSERT_EQ(m.size(), 4u);
  const std::string remote = m[1], date = m[2], name = m[3];
  const std::string staged = home_.Join(std::string(build_channel::Names().UserDir) + "/" +
                                       build_channel::StateName(".tmp") + "/" + date + "/" + name);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(staged), text);
  struct stat st {};
  ASSERT_EQ(::stat(staged.c_str(), &st), 0) << staged;
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(base::filepath::Base(remote), name);
  ASSERT_TRUE(run->WaitForScreen("[text: /srv/up/.tmp/" + date + "/paste-")) << run->Screen();

  // Enter while the daemon has not answered holds the line; the ack sends it.
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_FALSE(daemon_->Command("blob-release"));
  const std::string tag = "[text: /srv/up/" + remote + "]";
  ASSERT_TRUE(testing::Eventually([&] { return Typed().find(tag) != std::string::npos; })) << Typed();
  ASSERT_FALSE(daemon_->Command("blob-hold off"));
}

TEST_F(PasteTmux, ABigFileStreamsAndASecondPasteMeanwhileStaysText) {
  const std::string big = home_.Join("big.bin");
  ASSERT_FALSE(base::WriteFile(big, std::string(9 * 1024 * 1024, 'b')));
  const std::string small = home_.Join("small.txt");
  ASSERT_FALSE(base::WriteFile(small, "tiny"));
  ASSERT_FALSE(daemon_->Command("blob-hold on"));
  auto run = Start();
  Paste(*run, big);
  WaitNote(R"(upload to \.tmp/\d{4}-\d\d-\d\d/paste-\d+-[0-9a-f]{16}\.bin of 9437184 bytes)");
  WaitNote(R"(upload [0-9a-f]{32} received 9437184 bytes from offset 0)");
  ASSERT_TRUE(run->WaitForScreen("[file: /srv/up/.tmp/")) << run->Screen();

  // The stream's final answer is held: the upload still runs.
  Paste(*run, small);
  ASSERT_TRUE(WaitPainted("upload already in progress — pasted as text")) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("small.txt")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("blob-release"));
  ASSERT_TRUE(testing::Eventually([&] { return run->Screen().find("uploading…") == std::string::npos; })) << run->Screen();
  EXPECT_NE(run->Screen().find("[file:"), std::string::npos) << run->Screen();
  ASSERT_FALSE(daemon_->Command("blob-hold off"));
}

TEST_F(PasteTmux, CtrlCCancelsARunningUploadAndTakesItsTagOut) {
  const std::string big = home_.Join("big.iso");
  ASSERT_FALSE(base::WriteFile(big, std::string(9 * 1024 * 1024, 'c')));
  ASSERT_FALSE(daemon_->Command("blob-hold on"));
  auto run = Start();
  ASSERT_TRUE(run->SendKeys({"-l", "see"}));
  ASSERT_TRUE(run->WaitForScreen("❯ see")) << run->Screen();
  Paste(*run, big);
  WaitNote(R"(upload [0-9a-f]{32} received 9437184 bytes from offset 0)");
  ASSERT_TRUE(run->WaitForScreen("[file:")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"C-c"}));
  ASSERT_TRUE(WaitPainted("upload cancelled")) << run->Screen();
  EXPECT_EQ(run->Screen().find("[file:"), std::string::npos) << run->Screen();
  EXPECT_NE(run->Screen().find("see"), std::string::npos) << run->Screen();
  ASSERT_FALSE(daemon_->Command("blob-hold off"));
}

TEST_F(PasteTmux, ARejectedUploadTakesTheTagOutAndKeepsTheText) {
  const std::string small = home_.Join("note.txt");
  ASSERT_FALSE(base::WriteFile(small, "tiny"));
  ASSERT_FALSE(daemon_->Command("blob-reject disk full"));
  auto run = Start();
  ASSERT_TRUE(run->SendKeys({"-l", "keep me"}));
  ASSERT_TRUE(run->WaitForScreen("keep me")) << run->Screen();
  Paste(*run, small);
  WaitNote(R"(blob \.tmp/\d{4}-\d\d-\d\d/paste-\d+-[0-9a-f]{16}\.txt 4 bytes)");
  ASSERT_TRUE(WaitPainted("paste upload: rejected: disk full")) << run->Screen();
  EXPECT_EQ(run->Screen().find("[file:"), std::string::npos) << run->Screen();
  EXPECT_NE(run->Screen().find("keep me"), std::string::npos) << run->Screen();
  // The line is still the user's: Enter types it.
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(testing::Eventually([&] { return Typed().find("keep me") != std::string::npos; })) << Typed();
  EXPECT_EQ(Typed().find("[file:"), std::string::npos) << Typed();
}

TEST_F(PasteTmux, TextTypedBeforeTheTagStaysWhenItsUploadFails) {
  const std::string small = home_.Join("n.txt");
  ASSERT_FALSE(base::WriteFile(small, "tiny"));
  ASSERT_FALSE(daemon_->Command("blob-hold on"));
  ASSERT_FALSE(daemon_->Command("blob-reject nope"));
  auto run = Start();
  Paste(*run, small);
  WaitNote(R"(blob \.tmp/\d{4}-\d\d-\d\d/paste-\d+-[0-9a-f]{16}\.txt 4 bytes)");
  ASSERT_TRUE(run->WaitForScreen("❯ [file:")) << run->Screen();
  // The tag moves right as text goes in front of it.
  ASSERT_TRUE(run->SendKeys({"C-a"}));
  ASSERT_TRUE(run->SendKeys({"-l", "lead "}));
  ASSERT_TRUE(run->WaitForScreen("❯ lead [file:")) << run->Screen();
  ASSERT_FALSE(daemon_->Command("blob-release"));
  ASSERT_TRUE(WaitPainted("paste upload: rejected: nope")) << run->Screen();
  EXPECT_EQ(run->Screen().find("[file:"), std::string::npos) << run->Screen();
  EXPECT_NE(run->Screen().find("❯ lead"), std::string::npos) << run->Screen();
  ASSERT_FALSE(daemon_->Command("blob-hold off"));
}

TEST_F(PasteTmux, AfterUploadAPastedFileURLBecomesItsPath) {
  const std::string f = home_.Join("My File.png");
  ASSERT_FALSE(base::WriteFile(f, "png"));
  auto run = Start();
  ASSERT_TRUE(run->SendKeys({"-l", "/upload "}));
  ASSERT_TRUE(run->WaitForScreen("/upload")) << run->Screen();
  Paste(*run, "file://" + base::strings::ReplaceAll(f, " ", "%20"));
  ASSERT_TRUE(run->WaitForScreen("/upload " + f)) << run->Screen();
  for (const std::string& n : Notes()) EXPECT_EQ(n.find("blob "), std::string::npos) << n;
}

// The remote shells a paste meets: one that has bracketed paste off (as a
// shell has while it runs a command, or when it never asks for it), and
// bash at its prompt, which switches it on for every prompt and off for
// every command it runs.
struct PasteShell {
  std::string name;
  std::string binary;     // the shell's program file
  std::string program;    // the scenario's pty program
  std::string announce;   // the stand-in's own announcement, or null
  // The line goes out between paste markers: 0 no, 1 yes, -1 either (bash's
  // first announcement may come in the replay, which decides nothing).
  int markers = 0;
};

void PrintTo(const PasteShell& p, std::ostream* os) { *os << p.name; }

class PasteShellTmux : public PasteTmux, public ::testing::WithParamInterface<PasteShell> {
 protected:
  void SetUp() override {
    if (::access(GetParam().binary.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << GetParam().binary;
    PasteTmux::SetUp();
  }
  std::string Scenario() const override {
    std::string sc = kPasteScenario;
    const std::string on = R"("bracketed_paste": "on")";
    sc.replace(sc.find(on), on.size(), R"("bracketed_paste": )" + GetParam().announce);
    const std::string prog = R"(["/bin/sh"])";
    sc.replace(sc.find(prog), prog.size(), GetParam().program);
    return sc;
  }
};

// The shell's switches never reach the terminal, which goes on bracketing
// pastes: a long paste ending in a line break (tmux gives it as CR) waits in
// the composer, line break and all, and nothing reaches the shell until
// Enter sends it as one line with what was typed after it.
TEST_P(PasteShellTmux, APasteEndingInALineBreakWaitsInTheDraftForEnter) {
  auto run = Start();
  const std::string text = "echo pasted-" + std::string(3000 - 13, 'p') + "\n";
  ASSERT_EQ(text.size(), 3000u);
  Paste(*run, text);
  ASSERT_TRUE(run->WaitForScreen("ppppppppppppppppppppppppppppppppppppppppp")) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "#typed-after"}));
  ASSERT_TRUE(run->WaitForScreen("#typed-after")) << run->Screen();
  for (const std::string& in : Sent(pty::kInput)) {
    EXPECT_EQ(in.find('\r'), std::string::npos) << "a paste pressed Enter: " << in.substr(0, 80);
  }
  EXPECT_TRUE(Sent(pty::kComposerLine).empty()) << Sent(pty::kComposerLine)[0].substr(0, 80);

  ASSERT_TRUE(run->SendKeys({"Enter"}));
  // Where the shell takes its Enter apart from the text, it is a frame of
  // its own after the text's: the wait is for that Enter, not the text.
  ASSERT_TRUE(testing::Eventually([&] {
    const std::string typed = Typed();
    return typed.find("#typed-after") != std::string::npos && typed.ends_with('\r');
  })) << Typed();
  const std::vector<std::string> lines = Sent(pty::kComposerLine);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], text + "#typed-after");
  const std::string typed = Typed();
  EXPECT_EQ(typed.find('\r'), typed.size() - 1) << "one Enter, the user's";
  if (GetParam().markers >= 0) {
    EXPECT_EQ(typed.find("\x1b[200~") != std::string::npos, GetParam().markers == 1) << typed.substr(0, 40);
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, PasteShellTmux,
                         ::testing::Values(PasteShell{"ShOff", "/bin/sh", R"(["/bin/sh"])", R"("off")", 0},
                                           PasteShell{"Bash", "/bin/bash", R"(["/bin/bash", "--norc", "--noprofile", "-i"])",
                                                      "null", -1}),
                         [](const ::testing::TestParamInfo<PasteShell>& p) { return p.param.name; });

}  // namespace
}  // namespace composer_paste_tmux_test
}  // namespace vantel::app::composer
