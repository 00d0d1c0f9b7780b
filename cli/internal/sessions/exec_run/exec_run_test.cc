#include "cli/internal/sessions/exec_run/exec_run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/io.h"
#include "base/unix_socket.h"
#include "core/protocol/control.h"

namespace vantel::exec_run {
namespace exec_run_test {
namespace {

const std::string kUnanswered = " — ravudid did not answer; is it running?";

std::string Classify(const base::Error& err) { return "vantel: " + err.Text(); }

// The retry schedule: a clock that only the waits move, and an open that
// fails the way the table says.
struct Schedule {
  base::Time start = base::Time::FromUnix(1'700'000'000, 0);
  base::Duration elapsed{};
  std::vector<base::Duration> attempts;
  std::vector<base::Duration> sleeps;
};

Deps ScheduleDeps(Schedule& s, const std::string& failure, bool transient = false) {
  Deps d;
  d.now = [&s] { return s.start.Add(s.elapsed); };
  d.sleep = [&s](const base::Context&, base::Duration dur) {
    s.sleeps.push_back(dur);
    s.elapsed += dur;
    return base::Error();
  };
  d.open = [&s, failure]() -> base::Result<std::shared_ptr<base::Conn>> {
    s.attempts.push_back(s.elapsed);
    return base::MakeError(failure);
  };
  d.classify = Classify;
  d.unanswered_detail = kUnanswered;
  d.transient = [transient](const base::Error&) { return transient; };
  return d;
}

std::vector<base::Duration> Secs(std::initializer_list<int> s) {
  std::vector<base::Duration> out;
  for (int x : s) out.push_back(x * base::kSecond);
  return out;
}

TEST(OpenWithRetry, RetriesAnUnansweredDaemonOnTheScheduleAndCutsTheLastWait) {
  struct Case {
    const char* name;
    base::Duration window;
    std::string failure;
    bool transient;
    std::vector<base::Duration> attempts;
  };
  const std::vector<Case> cases = {
      {"no time-out", kRetryWindow, "dial" + kUnanswered, false,
       Secs({0, 1, 3, 7, 15, 25, 35, 45, 55, 65, 75, 85, 90})},
      {"a 30s window", 30 * base::kSecond, "dial" + kUnanswered, false, Secs({0, 1, 3, 7, 15, 25, 30})},
      {"a 2s window", 2 * base::kSecond, "dial" + kUnanswered, false, Secs({0, 1, 2})},
      {"a passing ssh failure", 10 * base::kSecond, "ssh: connection reset", true, Secs({0, 1, 3, 7, 10})},
      {"a refusal is never retried", kRetryWindow, "ssh: Permission denied", false, Secs({0})},
  };
  for (const Case& c : cases) {
    Schedule s;
    Deps d = ScheduleDeps(s, c.failure, c.transient);
    base::Result<std::shared_ptr<base::Conn>> r = OpenWithRetry(base::Background(), c.window, d);
    EXPECT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Text(), c.failure) << c.name;
    EXPECT_EQ(s.attempts, c.attempts) << c.name;
  }
}

TEST(OpenWithRetry, AnInterruptedWaitEndsWithTheInterruptCode) {
  Schedule s;
  Deps d = ScheduleDeps(s, "dial" + kUnanswered);
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  d.sleep = [&, cancel = cancel](const base::Context& c, base::Duration) {
    cancel(NewInterruptError(143));
    return c.Err();
  };
  base::StringWriter err;
  d.err_out = &err;
  EXPECT_EQ(RunExec(ctx, base::Duration(0), d, Request{.user = "alice", .argv = {"true"}}), 143);
  EXPECT_EQ(err.data(), "");
  EXPECT_EQ(s.attempts.size(), 1u);
}

TEST(OpenWithRetry, AFailureThatIsNotRetriedIsTheClassifiedLine) {
  Schedule s;
  Deps d = ScheduleDeps(s, "no daemon socket");
  base::StringWriter err;
  d.err_out = &err;
  EXPECT_EQ(RunExec(base::Background(), base::Duration(0), d, Request{.user = "alice", .argv = {"true"}}), 255);
  EXPECT_EQ(err.data(), "vantel exec: vantel: no daemon socket\n");
}

using Frames = std::vector<std::pair<std::string, std::string>>;

// A daemon on the other end of a socketpair: it reads the request and sends
// the frames it was given, then holds the stream open until the client
// closes it.
class FakeDaemon {
 public:
  explicit FakeDaemon(std::vector<std::pair<std::string, std::string>> frames) {
    auto pair = base::SocketPair();
    EXPECT_TRUE(pair.ok());
    client_ = pair->first;
    server_ = pair->second;
    thread_ = std::thread([this, frames = std::move(frames)] {
      base::Result<protocol::ControlFrame> req = protocol::ReadControl(*server_);
      if (req.ok()) {
        std::lock_guard lk(mu_);
        request_ = req->verb + " " + std::to_string(req->id) + " " + std::string(req->payload);
      }
      for (const auto& [verb, payload] : frames) {
        if (protocol::WriteControl(*server_, verb, 1, base::json::Raw(payload))) return;
      }
      char b[64];
      while (server_->Read(b, sizeof b).ok()) {
      }
    });
  }
  ~FakeDaemon() {
    (void)server_->Close();
    thread_.join();
  }
  // Ends the stream from the daemon's side.
  void Hangup() { (void)server_->Close(); }
  std::string Request() {
    std::lock_guard lk(mu_);
    return request_;
  }
  std::shared_ptr<base::Conn> client_, server_;

 private:
  std::mutex mu_;
  std::string request_;
  std::thread thread_;
};

struct Outcome {
  int code;
  std::string out, err;
};

// The run's steps against daemon, writing to out and err, at a still clock.
Deps DepsFor(FakeDaemon& daemon, base::Writer& out, base::Writer& err) {
  Deps d;
  d.open = [&daemon]() -> base::Result<std::shared_ptr<base::Conn>> { return daemon.client_; };
  d.out = &out;
  d.err_out = &err;
  d.now = [] { return base::Time::FromUnix(0, 0); };
  d.sleep = SleepContext;
  d.classify = Classify;
  return d;
}

Outcome RunAgainst(FakeDaemon& daemon, base::Duration timeout = base::Duration(0),
                   const std::function<void(Deps&)>& adjust = {}, const base::Context& ctx = base::Background()) {
  base::StringWriter out, err;
  Deps d = DepsFor(daemon, out, err);
  if (adjust) adjust(d);
  int code = RunExec(ctx, timeout, d, Request{.user = "alice", .argv = {"sh", "-c", "exit 3"}});
  return {code, out.data(), err.data()};
}

TEST(RunExec, CopiesTheOutputAndEndsAsTheFrameSays) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> frames;
    base::Duration timeout;
    Outcome want;
  };
  const std::string o = R"({"kind":"stdout","data":"bwo="})";  // "o\n"
  const std::string e = R"({"kind":"stderr","data":"ZQo="})";  // "e\n"
  const std::vector<Case> cases = {
      {"status 3", {{"exec", o}, {"exec", R"({"kind":"progress"})"}, {"exec", e}, {"exec", R"({"kind":"end","exit_code":3})"}},
       {}, {3, "o\n", "e\n"}},
      {"status 0 counts when present", {{"exec", R"({"kind":"end","exit_code":0})"}}, {}, {0, "", ""}},
      {"no status", {{"exec", R"({"kind":"end"})"}}, {}, {255, "", "vantel exec: the daemon ended the command without an exit status\n"}},
      {"killed", {{"exec", R"({"kind":"end","code":"killed"})"}}, {}, {255, "", "vantel exec: the remote command was killed by a signal\n"}},
      {"timed out", {{"exec", R"({"kind":"end","code":"timeout"})"}}, base::kSecond,
       {255, "", "vantel exec: timed out after 1s; the remote command was killed\n"}},
      {"timed out without --timeout", {{"exec", R"({"kind":"end","code":"timeout"})"}}, {},
       {255, "", "vantel exec: timed out after 0s; the remote command was killed\n"}},
      {"refused", {{"exec", R"({"kind":"end","code":"denied","error":"not\u001b[31m here\nnow"})"}}, {},
       {255, "", "vantel exec: ravudid refused the command (denied): not?[31m here?now\n"}},
      {"another verb", {{"error", R"({"ok":false,"error":"unknown verb exec"})"}}, {},
       {255, "", "vantel exec: ravudid does not support exec; upgrade it on the box (it answered \"error\": unknown verb exec)\n"}},
      {"undecodable", {{"exec", R"({"kind":7})"}}, {}, {255, "", ""}},
  };
  for (const Case& c : cases) {
    FakeDaemon daemon(c.frames);
    Outcome got = RunAgainst(daemon, c.timeout);
    EXPECT_EQ(got.code, c.want.code) << c.name;
    EXPECT_EQ(got.out, c.want.out) << c.name;
    if (std::string(c.name) == "undecodable") {
      EXPECT_EQ(got.err.rfind("vantel exec: unreadable exec frame: ", 0), 0u) << got.err;
    } else {
      EXPECT_EQ(got.err, c.want.err) << c.name;
    }
  }
}

TEST(RunExec, EveryFormOfOutputReadsAsItsBytesWhateverFrameCameBefore) {
  // Frames are read and decoded through buffers kept from frame to frame:
  // a small frame after a large one, and the rarer forms a byte member
  // takes, must still give exactly their own bytes.
  std::string big;
  for (int i = 0; i < 300 * 1024; ++i) big.push_back(static_cast<char>(i * 7 % 251));
  const std::string big_frame = R"({"kind":"stdout","data":")" + base::base64::Encode(big) + R"("})";
  const std::string end = R"({"kind":"end","exit_code":0})";
  struct Case {
    const char* name;
    std::vector<std::string> payloads;
    Outcome want;
  };
  const std::vector<Case> cases = {
      {"large then small", {big_frame, R"({"kind":"stdout","data":"bwo="})", end}, {0, big + "o\n", ""}},
      {"small between large", {big_frame, R"({"kind":"stderr","data":"ZQ=="})", big_frame, end}, {0, big + big, "e"}},
      {"escaped text", {R"({"kind":"stdout","data":"\u0062wo="})", R"({"kind":"stdout","data":"Lw\/+"})", end},
       {0, "o\n/\x0f\xfe", ""}},
      {"null and absent data", {big_frame, R"({"kind":"stdout","data":null})", R"({"kind":"stdout"})", end},
       {0, big, ""}},
      {"a list of bytes", {R"({"kind":"stdout","data":[111,10]})", end}, {0, "o\n", ""}},
      {"bad base64 after good", {R"({"kind":"stdout","data":"bwo="})", R"({"kind":"stdout","data":"b*o="})", end},
       {255, "o\n", "vantel exec: unreadable exec frame: illegal base64 data at input byte 1\n"}},
      {"bad data on the end frame", {R"({"kind":"end","exit_code":0,"data":5})"}, {255, "", ""}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> frames;
    for (const std::string& p : c.payloads) frames.emplace_back("exec", p);
    FakeDaemon daemon(frames);
    Outcome got = RunAgainst(daemon);
    EXPECT_EQ(got.code, c.want.code) << c.name;
    EXPECT_TRUE(got.out == c.want.out) << c.name << ": " << got.out.size() << " bytes";
    if (c.want.code == 255 && c.want.err.empty()) {
      EXPECT_EQ(got.err.rfind("vantel exec: unreadable exec frame: ", 0), 0u) << got.err;
    } else {
      EXPECT_EQ(got.err, c.want.err) << c.name;
    }
  }
}

TEST(RunExec, SendsTheRequestWithTheTimeOutInWholeMilliseconds) {
  struct Case {
    base::Duration timeout;
    std::string want;
  };
  const std::vector<Case> cases = {
      {base::Duration(0), R"(exec 1 {"user":"alice","argv":["sh","-c","exit 3"]})"},
      {30 * base::kSecond, R"(exec 1 {"user":"alice","argv":["sh","-c","exit 3"],"timeout_ms":30000})"},
      {1500 * base::kMicrosecond, R"(exec 1 {"user":"alice","argv":["sh","-c","exit 3"],"timeout_ms":1})"},
      {500 * base::kMicrosecond, R"(exec 1 {"user":"alice","argv":["sh","-c","exit 3"]})"},
  };
  for (const Case& c : cases) {
    FakeDaemon daemon(Frames{{"exec", R"({"kind":"end","exit_code":0})"}});
    EXPECT_EQ(RunAgainst(daemon, c.timeout, [](Deps& d) { d.after_func = [](auto, auto) { return [] {}; }; }).code, 0);
    EXPECT_EQ(daemon.Request(), c.want);
  }
}

TEST(RunExec, ALostStreamAndTheDeadlineAreTheirOwnFailures) {
  {
    FakeDaemon daemon(Frames{{"exec", R"({"kind":"stdout","data":"bwo="})"}});
    Outcome got = RunAgainst(daemon, base::Duration(0), [&](Deps& d) {
      d.out = nullptr;  // the output is not what this case is about
      auto open = d.open;
      d.open = [open, &daemon]() {
        daemon.Hangup();
        return open();
      };
    });
    EXPECT_EQ(got.code, 255);
    EXPECT_EQ(got.err.rfind("vantel exec: the connection closed before the command ended: ", 0), 0u) << got.err;
  }
  {
    // The deadline fires as soon as the stream is started: the daemon
    // never ends the command.
    FakeDaemon daemon(Frames{});
    base::Duration asked{};
    Outcome got = RunAgainst(daemon, base::kSecond, [&](Deps& d) {
      d.after_func = [&](base::Duration after, std::function<void()> fn) {
        asked = after;
        fn();
        return std::function<void()>([] {});
      };
    });
    EXPECT_EQ(asked, 11 * base::kSecond);
    EXPECT_EQ(got.code, 255);
    EXPECT_EQ(got.err,
              "vantel exec: the daemon gave no end frame within 1s plus 10s grace after --timeout; the stream was closed\n");
  }
}

TEST(RunExec, ASignalClosesTheStreamAndGivesItsCode) {
  FakeDaemon daemon(Frames{{"exec", R"({"kind":"stdout","data":"bwo="})"}});
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  std::function<void()> stop = CancelOnSignal(cancel);
  base::StringWriter err;
  struct RaiseOnOutput : base::Writer {
    base::Error Write(std::string_view) override {
      ::raise(SIGTERM);
      return {};
    }
  } out;
  Deps d = DepsFor(daemon, out, err);
  EXPECT_EQ(RunExec(ctx, base::Duration(0), d, Request{.user = "alice", .argv = {"sleep", "60"}}), 143);
  stop();
  EXPECT_EQ(err.data(), "");
  EXPECT_TRUE(daemon.client_->closed());
}

TEST(InterruptCode, IsTheCausesCodeElse130) {
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  EXPECT_EQ(InterruptCode(ctx), 130);
  cancel(NewInterruptError(129));
  EXPECT_EQ(InterruptCode(ctx), 129);
  auto [plain, stop] = base::WithCancel(base::Background());
  stop();
  EXPECT_EQ(InterruptCode(plain), 130);
}

}  // namespace
}  // namespace exec_run_test
}  // namespace vantel::exec_run
