// The monitor over operations a test daemon answers: listings it scripts,
// a watch stream it pushes events on, and commands that record what they
// were given.
#include "cli/internal/harnesses/agent_monitor/agent_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/wait_testutil.h"

namespace vantel::agent_monitor {
namespace agent_monitor_test {
namespace {

constexpr auto kBound = std::chrono::seconds(10);

// A writer other threads write while the test reads.
class Lines : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_.append(data);
    return {};
  }
  std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  bool Has(const std::string& s) const {
    return vantel::testing::EventuallyWithin(kBound, [&] { return Text().find(s) != std::string::npos; });
  }
  // The lines but the listing marker's.
  std::string Hits() const {
    std::string out;
    for (const std::string& l : Split()) {
      if (!IsMarker(l)) out += l + "\n";
    }
    return out;
  }
  // Waits until n listings were taken in.
  bool Listings(int n) const {
    return vantel::testing::EventuallyWithin(kBound, [&] {
      int seen = 0;
      for (const std::string& l : Split()) seen += IsMarker(l) ? 1 : 0;
      return seen >= n;
    });
  }

 private:
  static bool IsMarker(const std::string& l) {
    return l.rfind("~ ", 0) == 0 || l.find(R"("sid":"~")") != std::string::npos;
  }
  std::vector<std::string> Split() const {
    std::vector<std::string> lines;
    std::string t = Text();
    for (std::size_t at = 0, nl; (nl = t.find('\n', at)) != std::string::npos; at = nl + 1) {
      lines.push_back(t.substr(at, nl - at));
    }
    return lines;
  }

  mutable std::mutex mu_;
  std::string text_;
};

protocol::SessionInfo Listed(std::string sid, std::string name, std::string kind = "", std::string text = "",
                             int64_t since = 0, std::string writer = "", std::string writer_fp = "") {
  protocol::SessionInfo s;
  s.sid = std::move(sid);
  s.name = std::move(name);
  if (!kind.empty()) s.attention = attention::Attention{.kind = std::move(kind), .text = std::move(text), .since = since};
  if (!writer.empty()) s.writer = protocol::SessionWriter{.device = std::move(writer), .fp = std::move(writer_fp)};
  return s;
}

// The daemons of one test, behind the monitor's operations.
class FakeDaemon {
 public:
  IO MakeIO() {
    IO io;
    io.watch = [this](const Gateway&) -> base::Result<Watch> {
      std::lock_guard lock(mu_);
      ++watches_;
      if (watch_failures_ > 0) {
        --watch_failures_;
        return base::MakeError("dial refused");
      }
      stream_ = base::Chan<protocol::SessionEvent>(64);
      cv_.notify_all();
      base::Chan<protocol::SessionEvent> s = stream_;
      return Watch{.events = s, .stop = [s] { s.Close(); }};
    };
    // Every listing ends with the marker session "~", whose attention is
    // new each time: its line tells that the listing was taken in.
    io.list = [this](const Gateway&) -> base::Result<std::vector<protocol::SessionInfo>> {
      std::lock_guard lock(mu_);
      ++lists_;
      cv_.notify_all();
      if (list_fails_) return base::MakeError("listing refused");
      std::vector<protocol::SessionInfo> out = sessions_;
      out.push_back(Listed("~", "~", "question", "", lists_));
      return out;
    };
    io.ownFP = [] { return std::string("SHA256:me"); };
    io.exec = [this](const base::Context& ctx, const std::string& command, const std::vector<std::string>& env) {
      std::string got = command;
      // The hit's five entries come last, after the inherited ones.
      for (std::size_t i = env.size() >= 5 ? env.size() - 5 : 0; i < env.size(); ++i) got += " " + env[i];
      std::unique_lock lock(mu_);
      ran_.push_back(got);
      cv_.notify_all();
      // A command may be held until the test lets it go (or the run ends).
      while (hold_ && !ctx.Err()) cv_.wait_for(lock, std::chrono::milliseconds(10));
      return fail_ ? base::MakeError("exit status 3") : base::Error();
    };
    io.backoff = std::chrono::milliseconds(5);
    io.resyncEvery = std::chrono::hours(1);
    return io;
  }

  void SetSessions(std::vector<protocol::SessionInfo> s) {
    std::lock_guard lock(mu_);
    sessions_ = std::move(s);
  }
  void SetListFails(bool f) {
    std::lock_guard lock(mu_);
    list_fails_ = f;
  }
  void FailWatches(int n) {
    std::lock_guard lock(mu_);
    watch_failures_ = n;
  }
  void Hold(bool h) {
    std::lock_guard lock(mu_);
    hold_ = h;
    cv_.notify_all();
  }
  void FailCommands() {
    std::lock_guard lock(mu_);
    fail_ = true;
  }
  // Waits for the count-th listing.
  bool WaitWatches(int count) { return WaitUntil([&] { return watches_ >= count && watch_failures_ == 0; }); }
  bool WaitRan(std::size_t count) { return WaitUntil([&] { return ran_.size() >= count; }); }
  // Pushes one event on the open stream, waiting for it to open.
  void Push(protocol::SessionEvent ev) {
    base::Chan<protocol::SessionEvent> s;
    {
      std::unique_lock lock(mu_);
      ASSERT_TRUE(cv_.wait_for(lock, kBound, [&] { return !stream_.IsNil(); }));
      s = stream_;
    }
    ASSERT_TRUE(s.Send(std::move(ev)));
  }
  void EndStream() {
    std::lock_guard lock(mu_);
    stream_.Close();
    stream_ = base::Chan<protocol::SessionEvent>::Nil();
  }
  // The commands run, the marker's left out.
  std::vector<std::string> Ran() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const std::string& r : ran_) {
      if (r.find("VANTEL_SID=~ ") == std::string::npos) out.push_back(r);
    }
    return out;
  }

 private:
  template <class F>
  bool WaitUntil(F f) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kBound, f);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<protocol::SessionInfo> sessions_;
  bool list_fails_ = false;
  int watch_failures_ = 0;
  int watches_ = 0;
  int lists_ = 0;
  bool hold_ = false;
  bool fail_ = false;
  base::Chan<protocol::SessionEvent> stream_ = base::Chan<protocol::SessionEvent>::Nil();
  std::vector<std::string> ran_;
};

protocol::SessionEvent AttentionEvent(std::string sid, std::string kind, std::string text, int64_t since) {
  protocol::SessionEvent ev;
  ev.sid = std::move(sid);
  ev.event = "attention";
  ev.attention = attention::Attention{.kind = std::move(kind), .text = std::move(text), .since = since};
  return ev;
}

// A monitor running on its own thread until the test ends it.
class Running {
 public:
  Running(const IO& io, Options opts, std::vector<Gateway> gws)
      : opts_(std::move(opts)), gws_(std::move(gws)), io_(io) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    thread_ = std::thread([this, ctx] { err_ = Run(ctx, io_, opts_, gws_, "vantel", out, warn); });
  }
  ~Running() { Stop(); }
  base::Error Stop() {
    if (thread_.joinable()) {
      cancel_();
      thread_.join();
    }
    return err_;
  }
  Lines out, warn;

 private:
  Options opts_;
  std::vector<Gateway> gws_;
  IO io_;
  base::CancelFunc cancel_;
  base::Error err_;
  std::thread thread_;
};

const Gateway kGw1{.rs = {.GatewayFP = "fp1", .User = "me", .Relay = "r1", .Session = ""}, .name = "gw1"};
const Options kQuestions{.kinds = {"question", "chat"}, .exec = "", .json = false, .once = false};

TEST(AgentLine, FieldsQuotedDashedAndCleaned) {
  struct Case {
    Hit hit;
    std::string line;
  } cases[] = {
      {{"s1", "me@gw1/build", "question", "text here", "laptop"}, R"(s1 me@gw1/build question "text here" laptop)"},
      {{"s1", "a", "idle", "", ""}, "s1 a idle - -"},
      {{"s1", "a", "done", "ok", ""}, "s1 a done ok -"},
      {{"s1", "a", "error", "say \"x\"", ""}, R"(s1 a error "say \"x\"" -)"},
      {{"s1", "a", "error", "tab\tand\x1b[31m", ""}, R"(s1 a error "tab\tand\x1b[31m" -)"},
      {{"s1", "a", "error", "nb\xC2\xA0sp", ""}, R"(s1 a error "nb\u00a0sp" -)"},
      {{"s1", "a", "error", "caf\xC3\xA9", ""}, "s1 a error caf\xC3\xA9 -"},
      {{"s1", "a", "error", "bad\xFF", ""}, R"(s1 a error "bad\xff" -)"},
      {{"s1", "a\x1b]0;x\x07", "question", "q", "dev\x1b[2J"}, "s1 a?]0;x? question q dev?[2J"},
  };
  for (const Case& c : cases) EXPECT_EQ(AgentLine(c.hit), c.line) << c.hit.Text;
}

TEST(AgentHit, JSONLeavesOutAnEmptyTextAndWriter) {
  EXPECT_EQ(*base::json::Marshal(Hit{"s1", "me@gw1/b", "question", "text here", ""}),
            R"({"sid":"s1","addr":"me@gw1/b","kind":"question","text":"text here"})");
  EXPECT_EQ(*base::json::Marshal(Hit{"s1", "a", "idle", "", "w"}), R"({"sid":"s1","addr":"a","kind":"idle","writer":"w"})");
}

TEST(AgentMonitor, AnAttentionPrintsOncePerKindTextAndSince) {
  FakeDaemon d;
  d.SetSessions({Listed("s1", "build")});
  Running m(d.MakeIO(), kQuestions, {kGw1});
  ASSERT_TRUE(m.out.Listings(1));
  d.Push(AttentionEvent("s1", "question", "text here", 100));
  ASSERT_TRUE(m.out.Has("s1 me@gw1#r1/build question \"text here\" -\n")) << m.out.Text();
  // The same attention seen again by a listing: nothing new.
  d.SetSessions({Listed("s1", "build", "question", "text here", 100)});
  d.Push(protocol::SessionEvent{.sid = "s1", .event = "renamed"});
  ASSERT_TRUE(m.out.Listings(2));
  // A new since prints again; it clearing and coming back prints again.
  d.Push(AttentionEvent("s1", "question", "text here", 200));
  d.Push(AttentionEvent("s1", "none", "", 0));
  d.Push(AttentionEvent("s1", "question", "text here", 200));
  // An unselected kind prints nothing.
  d.Push(AttentionEvent("s1", "idle", "", 300));
  d.Push(AttentionEvent("s1", "question", "last", 400));
  ASSERT_TRUE(m.out.Has(" last "));
  EXPECT_EQ(m.out.Hits(),
            "s1 me@gw1#r1/build question \"text here\" -\n"
            "s1 me@gw1#r1/build question \"text here\" -\n"
            "s1 me@gw1#r1/build question \"text here\" -\n"
            "s1 me@gw1#r1/build question last -\n");
  EXPECT_FALSE(m.Stop());
  EXPECT_EQ(m.warn.Text(), "");
}

TEST(AgentMonitor, AnUnlistedSessionIsAddressedBySidAndAGoneOneLosesItsRecord) {
  FakeDaemon d;
  Options opts = kQuestions;
  opts.json = true;
  Running m(d.MakeIO(), opts, {Gateway{.rs = {}, .name = "local"}});
  ASSERT_TRUE(m.out.Listings(1));
  d.Push(AttentionEvent("s9", "question", "", 1));
  ASSERT_TRUE(m.out.Has(R"({"sid":"s9","addr":"local/s9","kind":"question"})"));
  const std::vector<std::vector<protocol::SessionInfo>> listings = {
      {Listed("s9", "named", "question", "", 1)},  // the same attention: nothing
      {},                                          // gone: the record goes
      {Listed("s9", "named", "question", "", 1)},  // back: a new record
  };
  int n = 1;
  for (const auto& l : listings) {
    d.SetSessions(l);
    d.Push(protocol::SessionEvent{.sid = "s9", .event = "opened"});
    ASSERT_TRUE(m.out.Listings(++n));
  }
  EXPECT_EQ(m.out.Hits(), R"({"sid":"s9","addr":"local/s9","kind":"question"})" "\n"
                          R"({"sid":"s9","addr":"local/named","kind":"question"})" "\n");
}

TEST(AgentMonitor, ChatPrintsOnlyFromAnotherDeviceOnASessionThisKeyWrites) {
  struct Case {
    std::string name;
    protocol::SessionInfo listed;
    bool role_first;  // a role event naming a new writer comes before the chat
    std::string want;
  } cases[] = {
      {"mine", Listed("s1", "b", "", "", 0, "laptop", "SHA256:me"), false, "s1 me@gw1#r1/b chat \"phone: hi\" laptop\n"},
      {"writer's own device", Listed("s1", "b", "", "", 0, "phone", "SHA256:me"), false, ""},
      {"another key's", Listed("s1", "b", "", "", 0, "laptop", "SHA256:other"), false, ""},
      {"after a role event", Listed("s1", "b", "", "", 0, "laptop", "SHA256:me"), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon d;
    d.SetSessions({c.listed});
    Running m(d.MakeIO(), kQuestions, {kGw1});
    ASSERT_TRUE(m.out.Listings(1));
    if (c.role_first) {
      d.SetListFails(true);  // the new writer's fingerprint stays unknown
      d.Push(protocol::SessionEvent{.sid = "s1", .event = "role", .role = "writer", .by_device = "tablet"});
    }
    protocol::SessionEvent chat{.sid = "s1", .event = "chat"};
    chat.chat = protocol::ChatMessage{.seq = 1, .at = 0, .device = "phone", .text = "hi", .paste = false};
    d.Push(chat);
    // Once the hit after the chat prints, the chat was handled.
    d.Push(AttentionEvent("s1", "question", "after", 1));
    ASSERT_TRUE(m.out.Has(" after "));
    EXPECT_EQ(m.out.Hits(), c.want + "s1 me@gw1#r1/b question after " + (c.role_first ? "tablet" : c.listed.writer->device) + "\n");
  }
}

TEST(AgentMonitor, ANewerHitTakesTheQueuedOnesPlaceAndAClearedOneNeverRuns) {
  FakeDaemon d;
  Options opts = kQuestions;
  opts.exec = "cmd";
  d.SetSessions({Listed("a", "a"), Listed("b", "b"), Listed("c", "c")});
  d.Hold(true);
  Running m(d.MakeIO(), opts, {kGw1});
  ASSERT_TRUE(d.WaitRan(1));  // the listing marker's command runs and is held
  d.Push(AttentionEvent("b", "question", "old", 1));
  d.Push(AttentionEvent("c", "question", "gone", 1));
  d.Push(AttentionEvent("b", "question", "new", 2));
  d.Push(AttentionEvent("c", "idle", "", 2));  // c's hit is retracted
  d.Push(AttentionEvent("a", "question", "last", 3));
  ASSERT_TRUE(m.out.Has(" last "));
  d.Hold(false);
  ASSERT_TRUE(d.WaitRan(3));
  EXPECT_FALSE(m.Stop());
  EXPECT_EQ(d.Ran(), (std::vector<std::string>{
                         "cmd VANTEL_SID=b VANTEL_ADDR=me@gw1#r1/b VANTEL_KIND=question VANTEL_TEXT=new VANTEL_WRITER=",
                         "cmd VANTEL_SID=a VANTEL_ADDR=me@gw1#r1/a VANTEL_KIND=question VANTEL_TEXT=last VANTEL_WRITER=",
                     }));
  // Every hit printed at once, the ones that never ran too.
  EXPECT_EQ(m.out.Hits(),
            "b me@gw1#r1/b question old -\nc me@gw1#r1/c question gone -\nb me@gw1#r1/b question new -\n"
            "a me@gw1#r1/a question last -\n");
}

TEST(AgentMonitor, WatchFailuresWarnOnceThenReconnectedAndACleanEndReopensQuietly) {
  FakeDaemon d;
  d.FailWatches(3);
  Running m(d.MakeIO(), kQuestions, {kGw1});
  ASSERT_TRUE(d.WaitWatches(4));
  ASSERT_TRUE(m.warn.Has("vantel agent: gw1: watch: reconnected\n"));
  ASSERT_TRUE(m.out.Listings(1));  // the listing that follows a connect
  d.EndStream();
  ASSERT_TRUE(d.WaitWatches(5));
  ASSERT_TRUE(m.out.Listings(2));
  EXPECT_FALSE(m.Stop());
  EXPECT_EQ(m.warn.Text(), "vantel agent: gw1: watch: dial refused\nvantel agent: gw1: watch: reconnected\n");
}

TEST(AgentMonitor, OnceListsEachGatewayAndRunsEveryQueuedCommand) {
  FakeDaemon d;
  d.SetSessions({Listed("a", "a", "question", "x", 1), Listed("b", "b", "permission", "y", 1),
                 Listed("c", "c", "question", "", 1)});
  d.FailCommands();
  Options opts{.kinds = {"question"}, .exec = "cmd", .json = false, .once = true};
  Lines out, warn;
  IO io = d.MakeIO();
  EXPECT_FALSE(agent_monitor::Run(base::Background(), io, opts, {kGw1}, "vantel", out, warn));
  EXPECT_EQ(out.Hits(), "a me@gw1#r1/a question x -\nc me@gw1#r1/c question - -\n");
  EXPECT_EQ(d.Ran().size(), 2u);  // and the marker's
  EXPECT_EQ(warn.Text(), "vantel agent: exec: exit status 3\nvantel agent: exec: exit status 3\n"
                         "vantel agent: exec: exit status 3\n");

  d.SetListFails(true);
  Lines out2, warn2;
  const Gateway gw2{.rs = {}, .name = "gw2"};
  EXPECT_TRUE(base::Is(agent_monitor::Run(base::Background(), io, opts, {kGw1, gw2}, "vantel", out2, warn2), kErrNoGatewayAnswered));
  EXPECT_EQ(warn2.Text(), "vantel agent: gw1: listing refused\nvantel agent: gw2: listing refused\n");
  EXPECT_TRUE(base::Is(agent_monitor::Run(base::Background(), io, opts, {}, "vantel", out2, warn2), kErrNoGateway));
}

}  // namespace
}  // namespace agent_monitor_test
}  // namespace vantel::agent_monitor
