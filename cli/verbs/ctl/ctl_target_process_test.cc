// Which attach `vantel ctl` drives, as a whole process: the runtime folder
// holds UI sockets served by the attach's own UI server (each answering
// ui.info as an attach of the local route does), sockets nobody listens on,
// and listeners that take a connection and never answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "cli/internal/sessions/attach_ui/attach_ui.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"

namespace vantel::verbs::ctl::testing {
namespace ctl_target_process_test {
namespace {

using namespace std::chrono_literals;

// An attach's answers; the working folder tells the attaches apart.
class AttachAnswers : public attach_ui::UIHandler {
 public:
  explicit AttachAnswers(attach_ui::UIInfo info) : info_(std::move(info)) {}
  base::Error Compose() override { return {}; }
  base::Error ComposeClosed(const std::string&) override { return {}; }
  base::Result<std::string> CopyJoin() override { return std::string("off"); }
  base::Error Draft(const std::string&) override { return {}; }
  base::Result<attach_ui::UIInfo> Info() override { return info_; }
  base::Error Lock() override { return {}; }
  base::Error Ping() override { return {}; }
  base::Result<attach_ui::UIRunResponse> Run(const std::string&) override { return attach_ui::UIRunResponse{}; }
  base::Error Submit(const std::string&) override { return {}; }
  base::Result<std::string> Upload(const std::string&, const std::string&, base::Chan<std::monostate>,
                                   const std::function<void(attach_ui::UIProgress)>&) override {
    return std::string();
  }

 private:
  attach_ui::UIInfo info_;
};

// Takes every connection and keeps it open without a word.
class SilentListener {
 public:
  explicit SilentListener(std::unique_ptr<base::Listener> ln) : ln_(std::move(ln)) {
    thread_ = std::thread([this] {
      for (;;) {
        base::Result<std::shared_ptr<base::Conn>> c = ln_->Accept();
        if (!c.ok()) return;
        std::lock_guard lk(mu_);
        held_.push_back(*c);
      }
    });
  }
  ~SilentListener() {
    (void)ln_->Close();
    thread_.join();
    for (const std::shared_ptr<base::Conn>& c : held_) (void)c->Close();
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

 private:
  std::unique_ptr<base::Listener> ln_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::shared_ptr<base::Conn>> held_;
};

class CtlTargetProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = home_.Join("rt");
    ASSERT_FALSE(base::MkdirAll(runtime_, 0700));
    base::Result<std::string> probe = attach_ui::SocketPath(runtime_, "local", "s1", "x-ui");
    ASSERT_TRUE(probe.ok()) << probe.error().Text();
    ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(*probe), 0700));
    // The home knows the local gateway and its user, as after a first attach.
    vantel::testing::ScopedEnv env_home("HOME", home_.path());
    client_config::Config cfg;
    cfg.Gateways[std::string(client_config::kLocalRoute)].Kind = std::string(client_config::kLocalRoute);
    ASSERT_FALSE(cfg.AddGatewayUser("local", "dev"));
    base::Result<client_config::UpdateResult> u = client_config::Update(cfg);
    ASSERT_TRUE(u.ok()) << u.error().Text();
  }

  // The socket of the handle (its name sorts by the handle).
  std::string PathOf(const std::string& handle) {
    base::Result<std::string> p = attach_ui::SocketPath(runtime_, "local", "s1", handle + "-ui");
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : std::string();
  }

  // An attach of sid in block (empty: outside trell) on the local route.
  void Serve(const std::string& handle, const std::string& sid, const std::string& block, const std::string& cwd) {
    attach_ui::UIInfo i;
    i.sid = sid;
    i.name = "shell-" + sid;
    i.user = "dev";
    i.gateway = "local";
    i.route = "local";
    i.connected = true;
    i.writer = true;
    i.trell_block = block;
    i.remote_cwd = cwd;
    i.rows = 24;
    base::Result<std::unique_ptr<attach_ui::Server>> srv =
        attach_ui::ListenUI(PathOf(handle), std::make_shared<AttachAnswers>(std::move(i)));
    ASSERT_TRUE(srv.ok()) << srv.error().Text();
    servers_.push_back(std::move(*srv));
  }

  // A socket file left behind by an attach that died.
  void Dead(const std::string& handle) {
    base::Result<std::unique_ptr<base::Listener>> ln = base::ListenUnix(PathOf(handle), 0600);
    ASSERT_TRUE(ln.ok()) << ln.error().Text();
    ASSERT_FALSE((*ln)->CloseKeepingPath());
  }

  void Silent(const std::string& handle) {
    base::Result<std::unique_ptr<base::Listener>> ln = base::ListenUnix(PathOf(handle), 0600);
    ASSERT_TRUE(ln.ok()) << ln.error().Text();
    silent_.push_back(std::make_unique<SilentListener>(std::move(*ln)));
  }

  base::RunResult Ctl(const std::vector<std::string>& words, const std::vector<std::string>& env = {}) {
    base::ProcessSpec how;
    how.argv = {verb_kit::testing::ProgramBinary(), "ctl"};
    how.argv.insert(how.argv.end(), words.begin(), words.end());
    how.env = {"HOME=" + home_.path(), "USER=dev", "XDG_RUNTIME_DIR=" + runtime_};
    how.env.insert(how.env.end(), env.begin(), env.end());
    how.unset_env = {"TRELL_BLOCK", "TRELL_SESSION", "TRELL_SERVER"};
    how.out = base::Stdio::Pipe();
    how.err = base::Stdio::Pipe();
    return base::Run(how, std::chrono::steady_clock::now() + 60s);
  }

  // The working folder of the attach that answered `info --json`.
  static std::string AnsweredBy(const base::RunResult& r) {
    const std::string key = R"("remote_cwd":")";
    const std::size_t at = r.out.find(key);
    if (r.status.code != 0 || at == std::string::npos) return "<exit " + std::to_string(r.status.code) + ">" + r.err;
    return r.out.substr(at + key.size(), r.out.find('"', at + key.size()) - at - key.size());
  }

  vantel::testing::TempDir home_;
  std::string runtime_;
  std::vector<std::unique_ptr<attach_ui::Server>> servers_;
  std::vector<std::unique_ptr<SilentListener>> silent_;
};

// Two attaches of one session: the one whose socket sorts first answers,
// by address and by block, whichever started first.
TEST_F(CtlTargetProcess, OfTwoAttachesOfASessionTheFirstSocketAnswers) {
  ASSERT_NO_FATAL_FAILURE(Serve("b", "s1", "b1", "/second"));
  ASSERT_NO_FATAL_FAILURE(Serve("a", "s1", "b1", "/first"));
  for (const std::vector<std::string>& target :
       {std::vector<std::string>{"dev@local/s1"}, std::vector<std::string>{"--block", "b1"}}) {
    std::vector<std::string> words = target;
    words.insert(words.end(), {"info", "--json"});
    EXPECT_EQ(AnsweredBy(Ctl(words)), "/first") << target[0];
  }
}

// A socket before the attach that does not answer is passed over; a search
// by block removes one that nobody listens on, a search by address leaves
// it; a listener that takes the connection and stays silent is passed over
// once the exchange's time is up, and stays.
TEST_F(CtlTargetProcess, ASocketThatDoesNotAnswerIsPassedOver) {
  ASSERT_NO_FATAL_FAILURE(Serve("z", "s1", "b1", "/live"));
  struct Case {
    bool silent;
    std::vector<std::string> target;
    bool kept;
  } cases[] = {
      {false, {"dev@local/s1"}, true},
      {false, {"--block", "b1"}, false},
      {true, {"dev@local/s1"}, true},
      {true, {"--block", "b1"}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string handle = "a" + std::to_string(n++);
    SCOPED_TRACE(std::string(c.silent ? "silent " : "dead ") + c.target[0]);
    if (c.silent) {
      ASSERT_NO_FATAL_FAILURE(Silent(handle));
    } else {
      ASSERT_NO_FATAL_FAILURE(Dead(handle));
    }
    std::vector<std::string> words = c.target;
    words.insert(words.end(), {"info", "--json"});
    EXPECT_EQ(AnsweredBy(Ctl(words)), "/live");
    EXPECT_EQ(base::Lstat(PathOf(handle))->exists, c.kept);
    // The next case meets only its own stale socket.
    (void)base::Remove(PathOf(handle));
    silent_.clear();
  }
}

// A block no attach reports finds, through the block's trell label, the
// attach of the session the label names in another block; an attach that
// reports the block itself wins wherever it sorts, and one outside trell is
// never found through the label.
TEST_F(CtlTargetProcess, ABlockLabelFindsTheAttachUnlessOneReportsTheBlock) {
  const std::string script = home_.Join("trell-script.json");
  ASSERT_FALSE(base::WriteFile(script, R"({"describe": {"block": {"label": "vantel:local:dev:s1"}}})"));
  const char* path = std::getenv("PATH");
  const std::vector<std::string> trell = {
      "TRELL_BLOCK=b1", "TRELL_SESSION=S1", "TRELL_STANDIN_SCRIPT=" + script,
      "TRELL_STANDIN_LOG=" + home_.Join("trell.log"),
      // The stand-in is a Python program: its start may pass the tool's
      // 2 s limit on a starved machine.
      "VANTEL_TEST_TRELL_LIMIT_MS=60000",
      "PATH=" + vantel::testing::SourceDir() + "/standin/trell/bin:" + (path ? path : "/usr/bin:/bin")};
  const std::vector<std::string> words = {"--block", "b9", "info", "--json"};
  ASSERT_NO_FATAL_FAILURE(Serve("a", "s1", "", "/outside"));
  ASSERT_NO_FATAL_FAILURE(Serve("b", "s1", "b1", "/moved"));
  EXPECT_EQ(AnsweredBy(Ctl(words, trell)), "/moved");
  ASSERT_NO_FATAL_FAILURE(Serve("c", "s2", "b9", "/exact"));
  EXPECT_EQ(AnsweredBy(Ctl(words, trell)), "/exact");
  // Outside trell the label is not learnt.
  servers_.pop_back();
  base::RunResult outside = Ctl(words);
  EXPECT_EQ(outside.status.code, 1);
  EXPECT_EQ(outside.err, "! no Vantel attach for block b9\n");
}

}  // namespace
}  // namespace ctl_target_process_test
}  // namespace vantel::verbs::ctl::testing
