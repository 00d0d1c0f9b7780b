// The program attached inside a trell block, on a real terminal: the block
// and window labels it sets, the composer it opens as a trell layer, and
// the launcher's words no child sees. The trell tool is the stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/app/host_terminal/host_terminal_regroup.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"

namespace vantel::app::host_terminal {
namespace host_terminal_tmux_test {
namespace {

using vantel::testing::Eventually;
using verb_kit::testing::TmuxRun;

// The tmux window the stand-in started a moved command in.
struct LoggedWindow {
  std::string id;
};
VANTEL_JSON(LoggedWindow, (id, "id"))
struct LoggedCall {
  std::vector<std::string> argv;
  std::string method;
  base::json::Value payload;
  std::map<std::string, std::string> env;
  std::optional<LoggedWindow> window;
};
VANTEL_JSON(LoggedCall, (argv, "argv"), (method, "method"), (payload, "payload"), (env, "env"), (window, "window"))

class HostTerminalTmux : public tmux_rig::LocalShellTmux {
 protected:
  // `local -s s1` in block b1 of trell session s1; extra adds arguments.
  std::unique_ptr<TmuxRun> AttachInBlock(const std::string& script, std::vector<std::string> env = {},
                                         const std::vector<std::string>& extra = {}) {
    EXPECT_FALSE(base::WriteFile(home_.Join("trell.json"), script, 0644));
    const char* path = std::getenv("PATH");
    if (std::find(env.begin(), env.end(), "TRELL_SESSION=") == env.end()) env.push_back("TRELL_SESSION=s1");
    env.insert(env.end(), {"TRELL_BLOCK=b1", "TRELL_STANDIN_LOG=" + home_.Join("trell.log"),
                           "TRELL_STANDIN_SCRIPT=" + home_.Join("trell.json"), "VANTEL_TEST_TRELL_LIMIT_MS=60000",
                           "PATH=" + vantel::testing::SourceDir() + "/standin/trell/bin:" +
                               (path ? path : "/usr/bin:/bin")});
    std::vector<std::string> all{"USER=dev", "VANTEL_STATE_DIR=" + StateDir(), "SHELL=/bin/sh"};
    all.insert(all.end(), env.begin(), env.end());
    std::vector<std::string> args{"local", "-s", "s1"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The program waits for the pipe of its output to be in place.
    auto run = std::make_unique<TmuxRun>(
        home_.path(), args, all,
        verb_kit::testing::TmuxOptions{
            .cols = 80, .rows = 24, .before = "until [ -e " + home_.Join("go") + " ]; do sleep 0.05; done"});
    EXPECT_TRUE(run->started());
    EXPECT_TRUE(run->PipeOutput(home_.Join("bytes")));
    EXPECT_FALSE(base::WriteFile(home_.Join("go"), "", 0644));
    return run;
  }

  std::vector<LoggedCall> Calls() {
    std::vector<LoggedCall> out;
    for (const std::string& line :
         base::strings::Split(base::ReadFile(home_.Join("trell.log")).value_or(""), "\n")) {
      LoggedCall c;
      if (!line.empty() && !base::json::Unmarshal(line, c)) out.push_back(std::move(c));
    }
    return out;
  }

  // The payloads of method's calls, as JSON text.
  std::vector<std::string> Payloads(const std::string& method) {
    std::vector<std::string> out;
    for (const LoggedCall& c : Calls()) {
      if (c.method == method) out.push_back(c.argv.back());
    }
    return out;
  }

  // The bytes the program wrote so far.
  std::string Bytes() { return base::ReadFile(home_.Join("bytes")).value_or(""); }
  static std::size_t Count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
  }
  // Waits until the attach's room watch is open at the daemon.
  bool WatchOpen() {
    return Eventually([&] {
      base::Result<std::vector<standin::FrameLogLine>> log = daemon_->FrameLog();
      if (!log.ok()) return false;
      for (const standin::FrameLogLine& l : *log) {
        if (l.kind == "note" && l.note == "watch started") return true;
      }
      return false;
    });
  }

  bool Called(const std::string& method, const std::string& payload) {
    for (const std::string& p : Payloads(method)) {
      if (p == payload) return true;
    }
    return false;
  }

  // The calls of the attach in block b1 that make or undo a move, as
  // "<method> -s <group> <payload>", or the words of new and run with the
  // program's path as <self>.
  std::vector<std::string> MoveCalls() {
    static const std::set<std::string> kinds = {"session.set_block_label", "session.focus_window",
                                                "session.focus_block",     "block.close",
                                                "session.close_window",    "session.destroy"};
    std::vector<std::string> out;
    for (const LoggedCall& c : Calls()) {
      auto block = c.env.find("TRELL_BLOCK");
      if (block == c.env.end() || block->second != "b1") continue;
      if (c.method == "new" || c.method == "run") {
        std::vector<std::string> words = c.argv;
        for (std::string& w : words) {
          if (w.ends_with("/cli/cmd/vantel/vantel")) w = "<self>";
        }
        out.push_back(base::strings::Join(words, " "));
      } else if (kinds.count(c.method) != 0 && c.argv.size() == 6) {
        out.push_back(c.method + " -s " + c.argv[3] + " " + c.argv[5]);
      }
    }
    return out;
  }
  // The attach of a move: this machine's box is mac (0000000a), so the
  // labels and the attach command are the same on every machine.
  std::unique_ptr<TmuxRun> MoveInBlock(const std::string& script, std::vector<std::string> env = {}) {
    EXPECT_FALSE(base::WriteFile(home_.Join(std::string(build_channel::Names().UserDir) + "/" +
                                            std::string(build_channel::Names().ClientConfigFile)),
                                 R"({"boxes":{"0000000a":{"id":"0000000a","name":"mac","local":true}}})", 0600));
    return AttachInBlock(script, std::move(env));
  }
  // Waits for the attach's own pane to be closed, then for the attach to end.
  bool OldPaneClosed(TmuxRun& run) {
    const bool closed = Eventually([&] { return Called("block.close", R"({"block_id":"b1"})"); });
    return closed && run.WaitForExit() != -1;
  }
};

// The attach's pane b1 lies in group s1 "scratch"; with home, an empty
// group g2 dev@local is its home. A closed b1 hangs up on the attach that
// labelled it; extra adds script members.
std::string MoveScript(bool home, const std::string& extra) {
  std::string ls = R"({"session_id":"s1","label":"scratch"})";
  if (home) ls += R"(,{"session_id":"g2","label":"dev@local"})";
  return R"({"methods":["session.describe_block","session.set_block_label","session.set_window_label",)"
         R"("session.focus_window","session.focus_block","session.view","block.close","session.close_window",)"
         R"("session.destroy"],"hangup":true,"ls":{"sessions":[)" +
         ls +
         R"(]},"views":{"s1":{"active_window_id":"w1","windows":[{"window_id":"w1","focused_block_id":"b1",)"
         R"("layers":[{"blocks":[{"block_id":"b1","label":"vantel:0000000a:dev:s1"}]}]}]},"g2":{"windows":[]}})" +
         extra + "}";
}
constexpr char kLabelB1[] = R"(session.set_block_label -s s1 {"block_id":"b1","label":"vantel:0000000a:dev:s1"})";

// The calls of a move that opened the session in group (the open command's
// words first) and closed b1.
std::vector<std::string> MadeMove(const std::string& open, const std::string& group, bool focused) {
  std::vector<std::string> calls = {
      kLabelB1, open,
      "session.set_block_label -s " + group + R"( {"block_id":"nb1","label":"vantel:0000000a:dev:s1"})"};
  if (focused) {
    calls.push_back("session.focus_window -s " + group + R"( {"window_id":"nw1"})");
    calls.push_back("session.focus_block -s " + group + R"( {"block_id":"nb1"})");
  }
  calls.push_back(R"(block.close -s s1 {"block_id":"b1"})");
  return calls;
}

constexpr char kBlockMethods[] =
    R"({"methods":["session.describe_block","session.set_block_label","session.set_window_label",)"
    R"("session.new_layer","session.focus_block"]})";

TEST_F(HostTerminalTmux, TheBlockAndWindowAreLabelledAndNoChildSeesTheReason) {
  // Inline: the composer opens in the terminal, for the rename below.
  auto run = AttachInBlock(kBlockMethods, {"VANTEL_TRELL_REASON=nightly build"}, {"-ui=inline"});
  ASSERT_TRUE(Eventually([&] { return !Payloads("session.set_window_label").empty(); }))
      << run->Screen();
  const std::vector<std::string> block = Payloads("session.set_block_label");
  ASSERT_EQ(block.size(), 1u);
  EXPECT_TRUE(block[0].starts_with(R"({"block_id":"b1","label":"vantel:)")) << block[0];
  EXPECT_TRUE(block[0].ends_with(R"(:s1"})")) << block[0];
  EXPECT_EQ(Payloads("session.set_window_label").front(),
            R"({"window_id":"w1","label":"shell — nightly build"})");
  for (const LoggedCall& c : Calls()) EXPECT_EQ(c.env.count("VANTEL_TRELL_REASON"), 0u) << c.method;

  // A rename here relabels the window.
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("❯") != std::string::npos; })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "/name web"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  EXPECT_TRUE(Eventually([&] { return Called("session.set_window_label", R"({"window_id":"w1","label":"web — nightly build"})"); }))
      << run->Screen();
  EXPECT_TRUE(Payloads("session.new_layer").empty());
}

TEST_F(HostTerminalTmux, QuittingClearsTheStatusOnceAndInlineHasNoLinkReport) {
  auto run = AttachInBlock(kBlockMethods, {}, {"-ui=inline"});
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
  // Quitting clears the block's status once; inline, no link report ever.
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("❯") != std::string::npos; })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "/quit"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_GE(run->WaitForExit(), 0) << run->Screen();
  const std::string bytes = base::ReadFile(home_.Join("bytes")).value_or("");
  const std::string clear = "\x1b]7501;state=clear\x1b\\";
  EXPECT_NE(bytes.find(clear), std::string::npos);
  EXPECT_EQ(bytes.find(clear), bytes.rfind(clear));
  EXPECT_EQ(bytes.find("vantel/link"), std::string::npos);
}

// TRELL_BLOCK alone: the default server that resolves the block gives the
// session every later call names; an answer that does not resolve it
// leaves the attach outside trell.
TEST_F(HostTerminalTmux, ABlockAloneIsLocatedOnTheDefaultServer) {
  const std::string resolved =
      R"({"results":[{"status":"resolved","target":{"session_id":"s7","block_id":"b1"}}]})";
  auto run = AttachInBlock(std::string(kBlockMethods).insert(1, R"("resolve":)" + resolved + ","), {"TRELL_SESSION="});
  ASSERT_TRUE(Eventually([&] { return !Payloads("session.set_block_label").empty(); })) << run->Screen();
  for (const LoggedCall& c : Calls()) {
    if (c.method == "session.set_block_label") {
      EXPECT_EQ(std::vector<std::string>(c.argv.begin(), c.argv.begin() + 4),
                (std::vector<std::string>{"api", "call", "-s", "s7"}));
    }
  }
}

// TRELL_BLOCK alone, held by a view server only: after the default server
// the own box's view and then the other boxes' views are asked (a view
// whose socket is gone is not), and the one holding the block is the
// server every later call names.
TEST_F(HostTerminalTmux, ABlockAloneIsLocatedOnTheViewServerHoldingIt) {
  ASSERT_FALSE(base::WriteFile(home_.Join(std::string(build_channel::Names().UserDir) + "/" +
                                          std::string(build_channel::Names().ClientConfigFile)),
                               R"({"boxes":{"0000000a":{"id":"0000000a","name":"mac","local":true},)"
                               R"("1a2b3c4d":{"id":"1a2b3c4d","name":"lab","gateway_fp":"9c2e5f01a7b3c4d5"}}})",
                               0600));
  const std::string views = home_.Join(".local/state/vantel/trell-views");
  ASSERT_FALSE(base::MkdirAll(views, 0700));
  const std::string resolved =
      R"({"results":[{"status":"resolved","target":{"session_id":"s7","block_id":"b1"}}]})";
  struct Row {
    std::string what;
    std::string socket;  // the view server's socket; the endpoint asked is its link when there is one
    std::string link;
  } rows[] = {
      {"the own box's view", views + "/0000000a.sock", ""},
      {"another box's view", views + "/1a2b3c4d.sock", views + "/9c2e5f01a7b3c4d5-lab.sock"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const std::string& left : {home_.Join("trell.log"), home_.Join("trell.json.state"), home_.Join("go")}) {
      (void)base::Remove(left);
    }
    auto server = base::ListenUnix(row.socket);
    ASSERT_TRUE(server.ok());
    if (!row.link.empty()) {
      ASSERT_FALSE(base::Symlink(row.socket, row.link));
    }
    const std::string endpoint = "unix://" + (row.link.empty() ? row.socket : row.link);
    auto run = AttachInBlock(
        std::string(kBlockMethods).insert(1, R"("servers":{")" + endpoint + R"(":{"resolve":)" + resolved + "}},"),
        {"TRELL_SESSION="});
    ASSERT_TRUE(Eventually([&] { return !Payloads("session.set_block_label").empty(); })) << run->Screen();
    std::vector<std::string> asked;
    for (const LoggedCall& c : Calls()) {
      const bool named = c.argv.size() >= 2 && c.argv[0] == "-S";
      if (c.method == "target.resolve") asked.push_back(named ? c.argv[1] : "default");
      if (c.method != "session.set_block_label") continue;
      ASSERT_GE(c.argv.size(), 6u);
      EXPECT_EQ(std::vector<std::string>(c.argv.begin(), c.argv.begin() + 6),
                (std::vector<std::string>{"-S", endpoint, "api", "call", "-s", "s7"}));
    }
    // Each detection of the attach locates afresh, in the same order.
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.size() % 2, 0u);
    for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i], i % 2 == 0 ? "default" : endpoint) << i;
    (void)(*server)->Close();
    if (!row.link.empty()) (void)base::Remove(row.link);
  }
}

TEST_F(HostTerminalTmux, ABlockNoServerResolvesIsAttachedWithoutTrell) {
  const std::string two =
      R"({"results":[{"status":"resolved","target":{"session_id":"s7","block_id":"b1"}},)"
      R"({"status":"resolved","target":{"session_id":"s8","block_id":"b1"}}]})";
  auto run = AttachInBlock(std::string(kBlockMethods).insert(1, R"("resolve":)" + two + ","), {"TRELL_SESSION="});
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
  ASSERT_TRUE(Eventually([&] { return !Payloads("target.resolve").empty(); }));
  // Outside trell the compose key opens the composer in the terminal.
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("❯") != std::string::npos; })) << run->Screen();
  for (const LoggedCall& c : Calls()) EXPECT_EQ(c.method, "target.resolve");
}

TEST_F(HostTerminalTmux, TheComposeKeyOpensALayerThenFocusesIt) {
  auto run = AttachInBlock(kBlockMethods);
  ASSERT_TRUE(Eventually([&] { return !Payloads("session.set_window_label").empty(); }))
      << run->Screen();
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  ASSERT_TRUE(Eventually([&] { return !Payloads("session.new_layer").empty(); }))
      << run->Screen();
  const std::string layer = Payloads("session.new_layer").front();
  EXPECT_TRUE(layer.ends_with(R"(","ctl","compose","--inside","--block","b1"],"anchor":"bottom","width":"100%",)"
                              R"("rows":4,"focus":true})"))
      << layer;
  EXPECT_TRUE(layer.starts_with(R"({"block_id":"b1","command":[")")) << layer;
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  ASSERT_TRUE(Eventually([&] { return Called("session.focus_block", R"({"block_id":"lb1"})"); }))
      << run->Screen();
  EXPECT_EQ(Payloads("session.new_layer").size(), 1u);
}

TEST_F(HostTerminalTmux, WithoutNewLayerTheComposerOpensInTheTerminalWithANotice) {
  auto run = AttachInBlock(R"({"methods":["session.describe_block"]})");
  // The attach asks which server holds its block before it starts: its
  // shell's prompt, not that first call, says the host is set up.
  ASSERT_TRUE(Eventually([&] { return !Payloads("session.describe_block").empty(); }))
      << run->Screen();
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  // The notice is the composer's feedback line, which its next repaint
  // takes away: it is looked for in what was drawn.
  EXPECT_TRUE(run->WaitForDrawn(home_.Join("bytes"), "Trell: trell lists no session.new_layer")) << run->Screen();
}

// The room's attention and activity events reach the block as status
// reports: only changes, the children capped at 63 with the rest counted
// on the root, the vanished cleared before the root in one go.
TEST_F(HostTerminalTmux, PushedAttentionAndActivityAreReportedOnTheBlock) {
  auto run = AttachInBlock(kBlockMethods, {}, {"-ui=inline"});
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
  ASSERT_TRUE(WatchOpen());
  const std::string attention = R"(attention s1 {"kind":"question","text":"pick one","app":"ed","progress":40})";
  const std::string question = "\x1b]7501;state=blocked:kind=question:progress=40:app=ed:msg=cGljayBvbmU=\x1b\\";
  ASSERT_FALSE(daemon_->Command(attention));
  ASSERT_TRUE(Eventually([&] { return Bytes().find(question) != std::string::npos; })) << run->Screen();
  ASSERT_FALSE(daemon_->Command(attention));

  ASSERT_FALSE(daemon_->Command("activity s1 70 working"));
  // The root carries the count of the dropped: "+7 more".
  const std::string root70 = "\x1b]7501;state=blocked:kind=question:progress=40:app=ed:msg=cGljayBvbmU=:title=KzcgbW9yZQ==\x1b\\";
  ASSERT_TRUE(Eventually([&] {
    const std::string b = Bytes();
    const std::size_t at = b.find(root70);
    return at != std::string::npos && Count(b.substr(at), ":id=p") == 63;
  })) << Bytes().size();
  EXPECT_EQ(Count(Bytes(), question), 1u) << "a repeated attention writes nothing";
  EXPECT_EQ(Bytes().find(":id=p63"), std::string::npos);

  ASSERT_FALSE(daemon_->Command("activity s1 2 working"));
  std::string shrink;
  for (int i = 2; i < 63; ++i) shrink += base::Sprintf("\x1b]7501;state=clear:id=p%02d\x1b\\", i);
  shrink += question;
  EXPECT_TRUE(Eventually([&] { return Bytes().find(shrink) != std::string::npos; })) << Bytes().size();
}

// In trell mode the block shows "reconnecting…" while the stream is down
// and clears it when the stream is back.
TEST_F(HostTerminalTmux, TheLinkReportFollowsADroppedStream) {
  auto run = AttachInBlock(kBlockMethods);
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
  const std::string down = "\x1b]7501;state=blocked:id=vantel/link:msg=cmVjb25uZWN0aW5n4oCm\x1b\\";
  const std::string up = "\x1b]7501;state=clear:id=vantel/link\x1b\\";
  EXPECT_EQ(Bytes().find("vantel/link"), std::string::npos);
  ASSERT_FALSE(daemon_->Command("down on"));
  ASSERT_FALSE(daemon_->Command("drop"));
  ASSERT_TRUE(Eventually([&] { return Bytes().find(down) != std::string::npos; })) << run->Screen();
  ASSERT_FALSE(daemon_->Command("down off"));
  ASSERT_TRUE(Eventually([&] { return Bytes().find(up, Bytes().find(down)) != std::string::npos; }))
      << run->Screen();
  EXPECT_EQ(Count(Bytes(), down), 1u);
}

// A rename pushed by the daemon relabels the window, as /name does.
TEST_F(HostTerminalTmux, APushedRenameRelabelsTheWindow) {
  auto run = AttachInBlock(kBlockMethods, {}, {"-ui=inline"});
  ASSERT_TRUE(Eventually([&] { return !Payloads("session.set_window_label").empty(); })) << run->Screen();
  ASSERT_TRUE(WatchOpen());
  ASSERT_FALSE(daemon_->Command(R"(session-set s1 {"name":"web"})"));
  ASSERT_FALSE(daemon_->Command("renamed s1"));
  EXPECT_TRUE(Eventually([&] { return Called("session.set_window_label", R"({"window_id":"w1","label":"web"})"); }))
      << run->Screen();
}

// A daemon with a history, for the history view.
class HostTerminalHistoryTmux : public HostTerminalTmux {
 protected:
  std::string Scenario() const override {
    return R"({"daemon_version":"v0.4.7","auth":"required","login":{"unknown_keys":"accept"},)"
           R"("control":{"session.*":{"reply":{"history_lines":30,"sessions":[{"sid":"s1","name":"shell",)"
           R"("shell":"sh","cols":80,"rows":24,"state":"running","alive":true}]}}},)"
           R"("pty":{"program":["/bin/sh"],"env":{"PS1":"$ "},"history":[],)"
           R"("shell":{"kind":"shell","name":"sh"},"bracketed_paste":"off"}})";
  }
  // The session listings the daemon was asked for.
  std::size_t Listings() {
    std::size_t n = 0;
    base::Result<std::vector<standin::FrameLogLine>> log = daemon_->FrameLog();
    if (!log.ok()) return 0;
    for (const standin::FrameLogLine& l : *log) n += l.kind == "control" && l.dir == "in" && l.verb == "session.list";
    return n;
  }
};

// Under a full-screen view the block hears nothing; closing the view
// writes what changed under it, once.
TEST_F(HostTerminalHistoryTmux, AttentionUnderTheHistoryViewIsWrittenWhenItCloses) {
  auto run = AttachInBlock(kBlockMethods, {}, {"-ui=inline"});
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
  ASSERT_TRUE(WatchOpen());
  ASSERT_TRUE(run->SendKeys({"C-]"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("❯") != std::string::npos; })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "/history"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  ASSERT_TRUE(run->WaitForScreen("history · shell")) << run->Screen();
  const std::size_t before = Listings();
  ASSERT_FALSE(daemon_->Command(R"(attention s1 {"kind":"question","text":"pick one","app":"ed","progress":40})"));
  // The room watch takes its events in order: once the rename after the
  // attention has the listing asked for, the attention was seen.
  ASSERT_FALSE(daemon_->Command("renamed s1"));
  ASSERT_TRUE(Eventually([&] { return Listings() > before; })) << run->Screen();
  const std::string question = "\x1b]7501;state=blocked:kind=question:progress=40:app=ed:msg=cGljayBvbmU=\x1b\\";
  EXPECT_EQ(Bytes().find(question), std::string::npos);
  ASSERT_TRUE(run->SendKeys({"q"}));
  ASSERT_TRUE(Eventually([&] { return Bytes().find(question) != std::string::npos; })) << run->Screen();
  EXPECT_EQ(Count(Bytes(), question), 1u);
}

// A block the default server does not hold but a box's view server does:
// every label of the attach goes to that view server.
TEST_F(HostTerminalTmux, AnAttachInABoxsViewLabelsItsBlockThere) {
  ASSERT_FALSE(base::WriteFile(home_.Join(std::string(build_channel::Names().UserDir) + "/" +
                                          std::string(build_channel::Names().ClientConfigFile)),
                               R"({"boxes":{"1a2b3c4d":{"id":"1a2b3c4d","name":"lab","gateway_fp":"9c2e5f01a7b3c4d5"}}})",
                               0600));
  const std::string views = home_.Join(".local/state/vantel/trell-views");
  ASSERT_FALSE(base::MkdirAll(views, 0700));
  auto server = base::ListenUnix(views + "/1a2b3c4d.sock");
  ASSERT_TRUE(server.ok());
  ASSERT_FALSE(base::Symlink(views + "/1a2b3c4d.sock", views + "/9c2e5f01a7b3c4d5-lab.sock"));
  auto run = AttachInBlock(std::string(kBlockMethods).insert(
      1, R"("servers":{"":{"faults":{"session.describe_block":{"code":3,"stderr":"no block\n"}}}},)"));
  ASSERT_TRUE(Eventually([&] { return !Payloads("session.set_block_label").empty(); })) << run->Screen();
  for (const LoggedCall& c : Calls()) {
    if (c.method != "session.set_block_label" && c.method != "session.set_window_label") continue;
    ASSERT_GE(c.argv.size(), 2u);
    EXPECT_EQ(c.argv[0], "-S") << c.method;
    EXPECT_EQ(c.argv[1], "unix://" + views + "/9c2e5f01a7b3c4d5-lab.sock") << c.method;
  }
}

// The attach's pane lies in "scratch"; its home group dev@local already
// shows the session: that pane takes the focus and the attach's own pane is
// closed, with nothing opened.
TEST_F(HostTerminalTmux, AnAttachOutsideItsHomeGroupGoesToThePaneAlreadyThere) {
  const std::string pane = "vantel:local:dev:s1";
  auto run = AttachInBlock(
      R"({"methods":["session.describe_block","session.set_block_label","session.set_window_label",)"
      R"("session.focus_block","session.view","block.close"],)"
      R"("ls":{"sessions":[{"session_id":"s1","label":"scratch"},{"session_id":"g2","label":"dev@local"}]},)"
      R"("views":{"s1":{"active_window_id":"w1","windows":[{"window_id":"w1","focused_block_id":"b1",)"
      R"("layers":[{"blocks":[{"block_id":"b1","label":")" + pane + R"("}]}]}]},)"
      R"("g2":{"windows":[{"window_id":"w7","layers":[{"blocks":[{"block_id":"b7","label":")" + pane +
      R"("}]}]}]}}})");
  ASSERT_TRUE(Eventually([&] { return !Payloads("block.close").empty(); })) << run->Screen();
  EXPECT_EQ(Payloads("block.close"), std::vector<std::string>{R"({"block_id":"b1"})"});
  EXPECT_TRUE(Called("session.focus_block", R"({"block_id":"b7"})"));
  for (const LoggedCall& c : Calls()) {
    EXPECT_NE(c.method, "run") << "nothing is opened";
    if (c.method == "block.close") {
      EXPECT_EQ(std::vector<std::string>(c.argv.begin(), c.argv.begin() + 4),
                (std::vector<std::string>{"api", "call", "-s", "s1"}));
    }
  }
}

// Outside its home group the attach opens the session again in g2, in a
// new window whose attach runs in the new block, labels and focuses it, and
// closes its own pane, which ends it.
TEST_F(HostTerminalTmux, AnAttachOutsideItsHomeGroupMovesIntoIt) {
  auto run = MoveInBlock(MoveScript(true, R"(,"window":true,"appear":0)"));
  ASSERT_TRUE(OldPaneClosed(*run)) << run->Screen();
  EXPECT_EQ(MoveCalls(), MadeMove("run -s g2 --shell=none --json -- <self> dev@mac -s s1", "g2", true));
  std::string window;
  for (const LoggedCall& c : Calls()) {
    if (c.method == "run" && c.window) window = c.window->id;
  }
  ASSERT_FALSE(window.empty());
  // The new window's attach: inside block nb1 of g2, showing the shell.
  EXPECT_TRUE(Eventually([&] {
    for (LoggedCall& c : Calls()) {
      if (c.method == "session.set_block_label" && c.env["TRELL_BLOCK"] == "nb1" && c.env["TRELL_SESSION"] == "g2") {
        return true;
      }
    }
    return false;
  }));
  // Typing there reaches the session.
  ASSERT_TRUE(run->Command({"send-keys", "-t", window, "-l", "echo moved-$((6*7))"}));
  ASSERT_TRUE(run->Command({"send-keys", "-t", window, "Enter"}));
  EXPECT_TRUE(Eventually([&] { return run->Capture({"-t", window}).find("moved-42") != std::string::npos; }))
      << run->Capture({"-t", window});
}

// No home group anywhere: one is made, titled with the key.
TEST_F(HostTerminalTmux, WithoutAHomeGroupTheMoveMakesOne) {
  auto run = MoveInBlock(MoveScript(false, R"(,"appear":0)"));
  ASSERT_TRUE(OldPaneClosed(*run)) << run->Screen();
  EXPECT_EQ(MoveCalls(), MadeMove("new dev@local --shell=none --json -- <self> dev@mac -s s1", "g1", true));
}

// A saved layout owns its window only when it reads as a layout: one whose
// tree is not a split node leaves the file without saved layouts, and the
// attach moves as it would without it.
TEST_F(HostTerminalTmux, ALayoutWhoseTreeIsNoNodeOwnsNoWindow) {
  const std::string layouts = home_.Join(".local/state/vantel/trell-layouts.json");
  ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(layouts), 0700));
  std::string script = MoveScript(false, R"(,"appear":0)");
  const std::string w1 = R"("window_id":"w1",)";
  script.insert(script.find(w1) + w1.size(), R"("label":"web",)");
  for (const std::string tree : {R"("oops")", R"({"dir":5})", R"({"a":[1,2]})"}) {
    SCOPED_TRACE(tree);
    ASSERT_FALSE(base::WriteFile(layouts, R"({"groups":{"scratch":[{"name":"web","order":1,"tree":)" + tree + "}]}}",
                                 0600));
    for (const std::string& left : {home_.Join("trell.log"), home_.Join("trell.json.state"), home_.Join("go")}) (void)base::Remove(left);
    auto run = MoveInBlock(script);
    ASSERT_TRUE(OldPaneClosed(*run)) << run->Screen();
    EXPECT_EQ(MoveCalls(), MadeMove("new dev@local --shell=none --json -- <self> dev@mac -s s1", "g1", true));
  }
}

// Started in the background, the moved pane takes no focus.
TEST_F(HostTerminalTmux, InTheBackgroundTheMovedPaneTakesNoFocus) {
  auto run = MoveInBlock(MoveScript(true, R"(,"appear":0)"), {"VANTEL_TRELL_BACKGROUND=1"});
  ASSERT_TRUE(OldPaneClosed(*run)) << run->Screen();
  EXPECT_EQ(MoveCalls(), MadeMove("run -s g2 --shell=none --focus=false --json -- <self> dev@mac -s s1", "g2", false));
}

// The new pane never shows: its block and window are closed again, the
// failure is in the connection log, and the attach goes on in its pane.
TEST_F(HostTerminalTmux, AMovedPaneThatNeverShowsIsClosedAndTheAttachGoesOn) {
  auto run = MoveInBlock(MoveScript(true, ""), {std::string(kPaneWaitEnv) + "=1000"});
  ASSERT_TRUE(Eventually([&] { return !tmux_rig::ConnLogEvents(StateDir(), "trell_regroup").empty(); }))
      << run->Screen();
  const std::vector<conn_log::Entry> logged = tmux_rig::ConnLogEvents(StateDir(), "trell_regroup");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].cause, "trell: the moved pane did not appear in its group");
  EXPECT_EQ(logged[0].sid, "s1");
  EXPECT_EQ(MoveCalls(), (std::vector<std::string>{
                             kLabelB1, "run -s g2 --shell=none --json -- <self> dev@mac -s s1",
                             R"(session.set_block_label -s g2 {"block_id":"nb1","label":"vantel:0000000a:dev:s1"})",
                             R"(block.close -s g2 {"block_id":"nb1"})",
                             R"(session.close_window -s g2 {"window_id":"nw1"})"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("$ ") != std::string::npos; })) << run->Screen();
  ASSERT_TRUE(run->SendKeys({"-l", "echo still-$((6*7))"}));
  ASSERT_TRUE(run->SendKeys({"Enter"}));
  EXPECT_TRUE(run->WaitForScreen("\nstill-42")) << run->Screen();
}

// A close of the session stream while the move waits is held back: the
// attach redials only once the move has failed.
TEST_F(HostTerminalTmux, ACloseDuringAMoveIsHeldUntilTheMoveFails) {
  auto run = MoveInBlock(MoveScript(true, ""), {std::string(kPaneWaitEnv) + "=3000"});
  auto attaches = [&] {
    int n = 0;
    base::Result<std::vector<standin::FrameLogLine>> log = daemon_->FrameLog();
    if (log.ok()) {
      for (const standin::FrameLogLine& l : *log) n += l.kind == "note" && l.note.starts_with("pty attach sid s1");
    }
    return n;
  };
  ASSERT_TRUE(Eventually([&] { return !Payloads("run").empty() && attaches() == 1; })) << run->Screen();
  ASSERT_FALSE(daemon_->Command("drop"));
  // Until the failure is logged, no second attach.
  int before_failure = 0;
  ASSERT_TRUE(Eventually([&] {
    const int n = attaches();
    if (!tmux_rig::ConnLogEvents(StateDir(), "trell_regroup").empty()) return true;
    before_failure = std::max(before_failure, n);
    return false;
  })) << run->Screen();
  EXPECT_EQ(before_failure, 1);
  EXPECT_TRUE(Eventually([&] { return attaches() == 2; })) << run->Screen();
}

}  // namespace
}  // namespace host_terminal_tmux_test
}  // namespace vantel::app::host_terminal
