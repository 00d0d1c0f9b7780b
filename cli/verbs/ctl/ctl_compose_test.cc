// The compose process against a UI socket served in the test (the attach's
// side recorded), with its keys on a pipe and the trell stand-in on the
// host side.
#include "cli/verbs/ctl/ctl_compose.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/sessions/attach_ui/attach_ui.h"

namespace vantel::verbs::ctl {
namespace ctl_compose_test {
namespace {

using namespace std::chrono_literals;

TEST(ComposeLayerHeight, FitsTheTextUnderTheCap) {
  const std::string twelve = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12";
  struct Case {
    std::string line;
    int cols, rows, want;
  } cases[] = {
      {"", 80, 0, 7},
      {"", 80, 24, 7},
      {twelve, 80, 0, 14},
      {twelve, 80, 24, 9},
      {twelve, 80, 5, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(composeLayerHeight(c.line, c.cols, c.rows), c.want) << c.rows;
}

TEST(ComposeText, CleanLinesAndCtrlC) {
  EXPECT_EQ(cleanLines("a\x1b[31m\nb"), "a?[31m\nb");
  EXPECT_TRUE(isComposeCtrlC("x\x03y"));
  EXPECT_TRUE(isComposeCtrlC("\x1b[99;5u"));
  EXPECT_FALSE(isComposeCtrlC("\x1b[99u"));
}

template <class F>
bool composeEventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class ComposeRecorder : public attach_ui::UIHandler {
 public:
  std::vector<std::string> Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  bool Saw(const std::string& call) {
    for (const std::string& c : Calls()) {
      if (c == call) return true;
    }
    return false;
  }
  std::string LastDraft() {
    std::string d = "<none>";
    for (const std::string& c : Calls()) {
      if (c.starts_with("draft ")) d = c.substr(6);
    }
    return d;
  }
  std::atomic<bool> upload_waits{false};
  std::atomic<bool> lock_fails{false};
  std::atomic<bool> connected{true};
  std::string run_feedback;

  base::Error Compose() override { return {}; }
  base::Error ComposeClosed(const std::string& id) override { return note("closed " + id); }
  base::Result<std::string> CopyJoin() override { return std::string("off"); }
  base::Error Draft(const std::string& t) override { return note("draft " + t); }
  base::Result<attach_ui::UIInfo> Info() override {
    attach_ui::UIInfo i;
    i.sid = "0123456789abcdef";
    i.name = "shell";
    i.connected = connected;
    i.trell_block = "b1";
    i.layer_id = "L1";
    i.rows = 24;
    i.draft = "";
    return i;
  }
  base::Error Lock() override {
    (void)note("lock");
    if (lock_fails) return base::MakeError("the attach is busy (a full-screen view is open)");
    return {};
  }
  base::Error Ping() override { return {}; }
  base::Result<attach_ui::UIRunResponse> Run(const std::string& line) override {
    (void)note("run " + line);
    if (line == "/switch") return attach_ui::UIRunResponse{.view = true};
    return attach_ui::UIRunResponse{.feedback = run_feedback};
  }
  base::Error Submit(const std::string& t) override { return note("submit " + t); }
  base::Result<std::string> Upload(const std::string& path, const std::string&, base::Chan<std::monostate> gone,
                                   const std::function<void(attach_ui::UIProgress)>& progress) override {
    (void)note("upload " + path);
    progress({.sent = 1, .total = 2});
    if (upload_waits) {
      (void)gone.Recv();
      return base::MakeError("cancelled");
    }
    return std::string("[file: /box/up/.tmp/x.txt]");
  }

 private:
  base::Error note(std::string s) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(s));
    return {};
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

class ComposeScreen : public base::Writer {
 public:
  base::Error Write(std::string_view d) override {
    std::lock_guard lk(mu_);
    text_ += d;
    return {};
  }
  bool Has(std::string_view s) {
    std::lock_guard lk(mu_);
    return text_.find(s) != std::string::npos;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

// One compose process run in a thread of the test.
class ComposeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = attach_ui::SocketPath(tmp_.path(), "local", "s1", attach_ui::UIBlockHandle("local", "s1", "b1"));
    ASSERT_TRUE(p.ok());
    auto srv = attach_ui::ListenUI(*p, rec_);
    ASSERT_TRUE(srv.ok()) << srv.error().Text();
    srv_ = std::move(*srv);
    ASSERT_EQ(::pipe2(keys_, O_CLOEXEC), 0);
    trell_log_ = tmp_.Join("trell.log");
  }
  void TearDown() override {
    if (keys_[1] >= 0) ::close(keys_[1]);
    if (runner_.joinable()) runner_.join();
    ::close(keys_[0]);
  }

  void Start() {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    ComposeDeps d;
    d.ctx = ctx;
    d.in_fd = keys_[0];
    d.out = &screen_;
    d.err_out = &screen_;
    d.dial = [](const std::string& path) { return attach_ui::DialUI(path, 500ms); };
    d.host = trell_client::Host{.Inside = true, .Session = "S1", .Block = "b1"};
    d.client = std::make_shared<trell_client::Client>(vantel::testing::SourceDir() + "/standin/trell/bin/trell");
    d.now = [] { return base::Time::Now(); };
    d.size = [] { return std::pair<int, int>{80, 7}; };
    d.refresh = 200 * base::kMillisecond;
    env_.emplace_back(std::make_unique<vantel::testing::ScopedEnv>("TRELL_STANDIN_LOG", trell_log_));
    // The stand-in is a Python program: its start may pass the tool's 2 s
    // limit on a starved machine.
    env_.emplace_back(std::make_unique<vantel::testing::ScopedEnv>("VANTEL_TEST_TRELL_LIMIT_MS", "60000"));
    runner_ = std::thread([this, d] { code_ = composeHereWith(srv_->Path(), d); });
  }
  void Type(std::string_view bytes) { ASSERT_EQ(::write(keys_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void EndInput() {
    ::close(keys_[1]);
    keys_[1] = -1;
  }
  int Wait() {
    runner_.join();
    return code_;
  }

  vantel::testing::TempDir tmp_;
  std::shared_ptr<ComposeRecorder> rec_ = std::make_shared<ComposeRecorder>();
  std::unique_ptr<attach_ui::Server> srv_;
  ComposeScreen screen_;
  int keys_[2] = {-1, -1};
  std::string trell_log_;
  std::vector<std::unique_ptr<vantel::testing::ScopedEnv>> env_;
  base::CancelFunc cancel_;
  std::thread runner_;
  int code_ = -1;
};

TEST_F(ComposeRun, DraftFollowsEditsAndEnterSubmits) {
  Start();
  Type("ls");
  ASSERT_TRUE(composeEventually([&] { return rec_->LastDraft() == "ls"; }));
  Type("\r");
  EXPECT_EQ(Wait(), 0);
  EXPECT_TRUE(rec_->Saw("submit ls"));
  EXPECT_EQ(rec_->Calls().back(), "closed L1");
}

// Keys typed after the line that ends the run go with the run.
TEST_F(ComposeRun, KeysAfterASubmittedLineAreDropped) {
  Start();
  Type("ls");
  ASSERT_TRUE(composeEventually([&] { return rec_->LastDraft() == "ls"; }));
  Type("\rpwd");
  Type("more");
  EXPECT_EQ(Wait(), 0);
  EXPECT_TRUE(rec_->Saw("submit ls"));
  EXPECT_FALSE(rec_->Saw("draft p"));
}

TEST_F(ComposeRun, PassphraseLineIsNeverADraft) {
  Start();
  Type("/lock ");
  ASSERT_TRUE(composeEventually([&] { return rec_->LastDraft() == "/lock "; }));
  Type("p");
  ASSERT_TRUE(composeEventually([&] { return rec_->LastDraft() == ""; }));
  Type("w");
  EndInput();
  EXPECT_EQ(Wait(), 0);
  for (const std::string& c : rec_->Calls()) EXPECT_EQ(c.find("pw"), std::string::npos) << c;
}

TEST_F(ComposeRun, QuitClosesTheTrellWindow) {
  Start();
  Type("  /quit\r");
  EXPECT_EQ(Wait(), 0);
  const std::string log = vantel::testing::ReadFileOrEmpty(trell_log_);
  const std::size_t describe = log.find(R"("method": "session.describe_block", "payload": {"block_id": "b1"})");
  const std::size_t close = log.find(R"("method": "session.close_window", "payload": {"window_id": "w1"})");
  ASSERT_NE(describe, std::string::npos) << log;
  ASSERT_NE(close, std::string::npos) << log;
  EXPECT_LT(describe, close);
}

TEST_F(ComposeRun, BareSwitchIsRunInTheAttach) {
  Start();
  Type("/switch\r");
  EXPECT_EQ(Wait(), 0);
  EXPECT_TRUE(rec_->Saw("run /switch"));
}

TEST_F(ComposeRun, RunFeedbackKeepsTheBoxOpen) {
  rec_->run_feedback = "renamed to x";
  Start();
  Type("/name x\r");
  ASSERT_TRUE(composeEventually([&] { return screen_.Has("renamed to x"); }));
  EndInput();
  EXPECT_EQ(Wait(), 0);
  EXPECT_TRUE(rec_->Saw("run /name x"));
}

TEST_F(ComposeRun, LockKeyEndsOnlyWhenTheLockHeld) {
  rec_->lock_fails = true;
  Start();
  Type("\x1c");
  ASSERT_TRUE(composeEventually([&] { return screen_.Has("the attach is busy"); }));
  rec_->lock_fails = false;
  Type("\x1c");
  EXPECT_EQ(Wait(), 0);
}

TEST_F(ComposeRun, PastedPathBecomesTheAttachsTag) {
  const std::string file = tmp_.Join("notes.txt");
  ASSERT_FALSE(base::WriteFile(file, "hello"));
  Start();
  Type("see ");
  Type("\x1b[200~" + file + "\x1b[201~");
  ASSERT_TRUE(composeEventually([&] { return rec_->LastDraft() == "see \n[file: /box/up/.tmp/x.txt]"; })) << rec_->LastDraft();
  EXPECT_TRUE(rec_->Saw("upload " + file));
  EndInput();
  EXPECT_EQ(Wait(), 0);
}

TEST_F(ComposeRun, CtrlCCancelsTheUploadAndTakesTheTagOut) {
  rec_->upload_waits = true;
  const std::string file = tmp_.Join("big.bin");
  ASSERT_FALSE(base::WriteFile(file, "x"));
  Start();
  Type("\x1b[200~" + file + "\x1b[201~");
  ASSERT_TRUE(composeEventually([&] { return rec_->Saw("upload " + file); }));
  ASSERT_TRUE(composeEventually([&] { return screen_.Has("uploading"); }));
  Type("\x03");
  ASSERT_TRUE(composeEventually([&] { return screen_.Has("upload cancelled"); }));
  EXPECT_EQ(rec_->LastDraft(), "");
  EndInput();
  EXPECT_EQ(Wait(), 0);
}

TEST_F(ComposeRun, SecondPasteDuringAnUploadStaysText) {
  rec_->upload_waits = true;
  const std::string file = tmp_.Join("a.bin");
  ASSERT_FALSE(base::WriteFile(file, "x"));
  Start();
  Type("\x1b[200~" + file + "\x1b[201~");
  ASSERT_TRUE(composeEventually([&] { return rec_->Saw("upload " + file); }));
  Type("\x1b[200~" + file + "\x1b[201~");
  ASSERT_TRUE(composeEventually([&] { return screen_.Has("upload already in progress — pasted as text"); }));
  EndInput();  // the run abandons the upload and still reports its close
  EXPECT_EQ(Wait(), 0);
  EXPECT_EQ(rec_->Calls().back(), "closed L1");
}

TEST_F(ComposeRun, GoneAttachShowsTheEndAndAnyKeyCloses) {
  Start();
  Type("a");
  ASSERT_TRUE(composeEventually([&] { return rec_->LastDraft() == "a"; }));
  (void)srv_->Close();
  ASSERT_TRUE(composeEventually([&] { return screen_.Has("session ended — any key closes"); }));
  Type("x");
  EXPECT_EQ(Wait(), 0);
  EXPECT_FALSE(rec_->Saw("closed L1"));
}

TEST_F(ComposeRun, CancellationEndsWith130AfterTheClose) {
  Start();
  Type("a");
  ASSERT_TRUE(composeEventually([&] { return rec_->LastDraft() == "a"; }));
  cancel_();
  EXPECT_EQ(Wait(), 130);
  EXPECT_EQ(rec_->Calls().back(), "closed L1");
}

}  // namespace
}  // namespace ctl_compose_test
}  // namespace vantel::verbs::ctl
