/*
 * Checks an attach's UI socket from both ends: how its path is named and bounded, what the server
 * answers, and how the client reports refusals. The server tests mostly build a Served, which
 * listens in a temporary folder with a RecordingHandler behind it, then dial it and send verbs
 * over the connection. The handler answers while the test body waits on its own thread, so the
 * recorded calls sit behind a mutex and the upload flag is atomic. Uploads differ from the other
 * verbs: they stream progress and use up their connection.
 */
#include "cli/internal/sessions/attach_ui/attach_ui.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "core/protocol/control.h"

namespace vantel::attach_ui {
namespace attach_ui_test {
namespace {

using namespace std::chrono_literals;

TEST(AttachUIPaths, HandlesAndSocketNames) {
  // The expected digits are fixed values, so a change to how handles are derived fails here
  // instead of silently moving the socket paths.
  EXPECT_EQ(HandleBase("local", "s1"), "dc4dba07262f");
  // An empty block adds no middle part; a block adds eight hex digits of its own between the base
  // and "-ui".
  EXPECT_EQ(UIBlockHandle("local", "s1", ""), "dc4dba07262f-ui");
  EXPECT_EQ(UIBlockHandle("local", "s1", "blk-7"), "dc4dba07262f-cbe18a7e-ui");
  auto p = SocketPath("/run/x", "local", "s1", UIBlockHandle("local", "s1", "blk-7"));
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_EQ(*p, "/run/x/vantel/attach/dc4dba07262f-cbe18a7e-ui.sock");
}

TEST(AttachUIPaths, PathLimitIsOneHundredBytes) {
  // "/r" + "/vantel/attach/" + name + ".sock": pad the runtime folder.
  const std::string tail = "/vantel/attach/h.sock";
  // The tail is 21 bytes, so exact holds 79. Dropping one 'a' for the leading slash gives a
  // 79-byte folder and a 100-byte path, the longest accepted; keeping it gives 80 + 21 = 101,
  // which is refused.
  const std::string exact(100 - tail.size(), 'a');
  auto ok = SocketPath("/" + exact.substr(1), "g", "s", "h");
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ(ok->size(), 100u);
  auto over = SocketPath("/" + exact, "g", "s", "h");
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(base::Is(over.error(), kErrSocketPathTooLong));
  EXPECT_NE(over.error().Text().find("is 101 bytes"), std::string::npos) << over.error().Text();
}

TEST(AttachUIPaths, ListUIWithoutFolderAndNotPrivate) {
  testing::TempDir tmp;
  // The attach folder does not exist yet, and that counts as an empty list, not an error.
  auto none = ListUI(tmp.path());
  ASSERT_TRUE(none.ok()) << none.error().Text();
  EXPECT_TRUE(none->empty());
  const std::string dir = Dir(tmp.path());
  // These helpers return an error that tests true on failure, so ASSERT_FALSE means the step
  // worked.
  ASSERT_FALSE(base::MkdirAll(dir, 0700));
  // Written in reverse order, so finding a-ui.sock first below does not merely echo the order of
  // creation. Plain files are enough: the listing goes by name, and a.sock is left out for lacking
  // the "-ui" ending.
  ASSERT_FALSE(base::WriteFile(dir + "/b-ui.sock", ""));
  ASSERT_FALSE(base::WriteFile(dir + "/a-ui.sock", ""));
  ASSERT_FALSE(base::WriteFile(dir + "/a.sock", ""));
  auto two = ListUI(tmp.path());
  ASSERT_TRUE(two.ok()) << two.error().Text();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ(base::filepath::Base((*two)[0]), "a-ui.sock");
  // Group access alone is enough to make the listing fail, even though the files in the folder
  // have not changed.
  ASSERT_FALSE(base::Chmod(dir, 0750));
  auto bad = ListUI(tmp.path());
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(base::Is(bad.error(), kErrNotPrivate)) << bad.error().Text();
}

// A handler that records what reached it and answers as told.
class RecordingHandler : public UIHandler {
 public:
  std::mutex mu;
  std::vector<std::string> calls;
  base::Error submit_err;
  base::Chan<std::monostate> upload_gone = base::Chan<std::monostate>::Nil();
  // Atomic because the test polls it without taking mu while Upload sets it.
  std::atomic<bool> upload_saw_gone{false};
  bool upload_waits = false;

  void note(std::string s) {
    std::lock_guard lk(mu);
    calls.push_back(std::move(s));
  }
  base::Error Compose() override { return {}; }
  base::Error ComposeClosed(const std::string& id) override {
    note("closed " + id);
    return {};
  }
  // Refuses with kErrLocked so that the answer's "locked" mark can be seen on a verb other than
  // ui.submit.
  base::Result<std::string> CopyJoin() override { return kErrLocked; }
  base::Error Draft(const std::string& t) override {
    note("draft " + t);
    return {};
  }
  base::Result<UIInfo> Info() override {
    UIInfo i;
    i.sid = "s1";
    i.rows = 24;
    return i;
  }
  base::Error Lock() override { return {}; }
  base::Error Ping() override { return {}; }
  base::Result<UIRunResponse> Run(const std::string& line) override {
    note("run " + line);
    return UIRunResponse{.feedback = "fb"};
  }
  base::Error Submit(const std::string& t) override {
    note("submit " + t);
    return submit_err;
  }
  base::Result<std::string> Upload(const std::string& path, const std::string&, base::Chan<std::monostate> gone,
                                   const std::function<void(UIProgress)>& progress) override {
    note("upload " + path);
    // Progress is reported before the wait below: the client test closes its connection from this
    // first callback, and without it nothing would ever end the wait.
    progress(UIProgress{.sent = 5, .total = 10});
    if (upload_waits) {
      (void)gone.Recv();
      upload_saw_gone = true;
      return base::MakeError("cancelled");
    }
    progress(UIProgress{.sent = 10, .total = 10});
    return std::string("[file: /r/.tmp/x.txt]");
  }
};

// Members are destroyed in reverse order, so the server goes first, while its handler and the
// folder holding its socket still exist.
struct Served {
  testing::TempDir tmp;
  std::shared_ptr<RecordingHandler> h = std::make_shared<RecordingHandler>();
  std::unique_ptr<Server> srv;
  Served() {
    auto p = SocketPath(tmp.path(), "local", "s1", UIBlockHandle("local", "s1", ""));
    EXPECT_TRUE(p.ok());
    auto s = ListenUI(*p, h);
    EXPECT_TRUE(s.ok()) << s.error().Text();
    srv = std::move(*s);
  }
  // The 30 s deadline turns a server that never answers into a failed read instead of a test that
  // hangs.
  std::shared_ptr<base::Conn> dial() {
    auto c = DialUI(srv->Path(), 2s);
    EXPECT_TRUE(c.ok()) << c.error().Text();
    (*c)->SetDeadline(std::chrono::steady_clock::now() + 30s);
    return *c;
  }
};

// A failed call yields "", which matches none of the expected answers, so the caller's comparison
// fails too without reading an absent result.
std::string rawAnswer(base::Conn& c, std::string_view verb, const base::json::Raw& payload) {
  auto r = CallUIRaw(c, verb, payload);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : "";
}

// Refused payloads and an unknown verb must leave the connection usable, so the cases run in order
// over a single one. Even ui.upload does so when its payload is refused: ui.compose_closed still
// gets its answer after it.
TEST(AttachUIServer, AnswersOnOneConnection) {
  Served s;
  struct stat st {};
  ASSERT_EQ(::stat(s.srv->Path().c_str(), &st), 0);
  // Only the owner may read or write the socket.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto c = s.dial();
  struct Case {
    std::string verb;
    base::json::Raw payload;
    std::string want;
  } cases[] = {
      {"ui.submit", base::json::Raw(), R"({"ok":false,"error":"bad ui.submit payload"})"},
      {"ui.submit", base::json::Raw(std::string(R"({"text":"ls"})")), R"({"ok":true})"},
      {"ui.draft", base::json::Raw(std::string(R"({"text":"d"})")), R"({"ok":true})"},
      {"ui.run", base::json::Raw(), R"({"error":"bad ui.run payload"})"},
      {"ui.run", base::json::Raw(std::string(R"({"line":"/name x"})")), R"({"feedback":"fb"})"},
      {"ui.copy_join", EmptyPayload(), R"({"locked":true,"error":"the attach is locked"})"},
      {"ui.frobnicate", EmptyPayload(), R"({"error":"unsupported on the attach ui socket: ui.frobnicate"})"},
      {"ui.upload", base::json::Raw(std::string(R"({"path":""})")),
       R"({"error":"bad ui.upload payload: a path is required"})"},
      {"ui.compose_closed", base::json::Raw(std::string(R"({"layer_id":"L1"})")), R"({"ok":true})"},
  };
  for (const Case& k : cases) EXPECT_EQ(rawAnswer(*c, k.verb, k.payload), k.want) << k.verb;
  UIInfo info;
  ASSERT_FALSE(CallUI(*c, "ui.info", EmptyPayload(), info));
  EXPECT_EQ(info.sid, "s1");
  EXPECT_EQ(info.rows, 24);
  // The handler leaves history unset, and it must still arrive as an empty array.
  const std::string raw = rawAnswer(*c, "ui.info", EmptyPayload());
  EXPECT_NE(raw.find(R"("history":[])"), std::string::npos) << raw;
  std::lock_guard lk(s.h->mu);
  // Payloads refused as bad never reach the handler: two ui.submit requests were sent, yet a
  // single "submit ls" is recorded.
  EXPECT_EQ(s.h->calls, (std::vector<std::string>{"submit ls", "draft d", "run /name x", "closed L1"}));
}

TEST(AttachUIServer, LockedRefusalIsMarked) {
  Served s;
  // Set before dialling, so no request can be reading it at the same time.
  s.h->submit_err = kErrLocked;
  auto c = s.dial();
  EXPECT_EQ(rawAnswer(*c, "ui.submit", base::json::Raw(std::string(R"({"text":"x"})"))),
            R"({"ok":false,"locked":true,"error":"the attach is locked"})");
  UIAck ack;
  // The typed call turns the same refusal into an error with kErrLocked's exact text.
  base::Error err = CallUI(*c, "ui.submit", UITextRequest{.text = "x"}, ack);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), kErrLocked.Text());
}

TEST(AttachUIServer, UploadStreamsThenEndsTheConnection) {
  Served s;
  auto c = s.dial();
  std::vector<std::int64_t> seen;
  auto ref = UploadUI(*c, "/l/x.txt", "", 30s, [&](std::int64_t sent, std::int64_t) { seen.push_back(sent); });
  ASSERT_TRUE(ref.ok()) << ref.error().Text();
  EXPECT_EQ(*ref, "[file: /r/.tmp/x.txt]");
  EXPECT_EQ(seen, (std::vector<std::int64_t>{5, 10}));
  char b;
  auto r = c->Read(&b, 1);
  EXPECT_FALSE(r.ok());  // one upload per connection
}

TEST(AttachUIServer, ClientGoingAwayClosesGone) {
  Served s;
  s.h->upload_waits = true;
  auto c = s.dial();
  std::thread closer;
  auto ref = UploadUI(*c, "/l/x.txt", "", 30s, [&](std::int64_t, std::int64_t) {
    // Closes from a second thread while UploadUI is still busy on the connection. The lambda
    // copies the shared pointer, which keeps the connection alive until Close returns. The handler
    // blocks after one progress report, so closer is assigned once; assigning over a joinable
    // thread would end the process.
    closer = std::thread([c] { (void)c->Close(); });
  });
  EXPECT_FALSE(ref.ok());
  closer.join();
  // The server notices the hang-up in its own time, so poll for up to 3000 × 10 ms = 30 s.
  for (int i = 0; i < 3000 && !s.h->upload_saw_gone; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(s.h->upload_saw_gone);
}

TEST(AttachUIClient, DialNothingIsNoRunningAttach) {
  testing::TempDir tmp;
  auto c = DialUI(tmp.Join("none.sock"), 500ms);
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(base::Is(c.error(), kErrNoRunningAttach));
  // rfind from position 0 is a prefix test: the known error comes first, then the detail.
  EXPECT_EQ(c.error().Text().rfind(kErrNoRunningAttach.Text() + ": ", 0), 0u) << c.error().Text();
}

TEST(AttachUIServer, StaleSocketReplacedLiveOneHeldFileLeft) {
  testing::TempDir tmp;
  auto p = SocketPath(tmp.path(), "g", "s", "h-ui");
  ASSERT_TRUE(p.ok());
  auto h = std::make_shared<RecordingHandler>();
  auto first = ListenUI(*p, h);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  // The first server is still listening, so its path may not be taken over.
  auto second = ListenUI(*p, h);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(base::Is(second.error(), kErrSocketHeld)) << second.error().Text();
  (void)(*first)->Close();
  // The path now holds a regular file, which is refused under a different error from a live
  // socket.
  ASSERT_FALSE(base::WriteFile(*p, "x"));
  auto third = ListenUI(*p, h);
  ASSERT_FALSE(third.ok());
  EXPECT_TRUE(base::Is(third.error(), kErrNotSocket)) << third.error().Text();
}

// A socket served by another uid gets no byte from us: the listener (run
// as nobody) counts what it read before the peer closed.
TEST(AttachUIClient, AnotherUidsSocketIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  testing::TempDir tmp;
  // The listener runs as nobody and must be able to create both its socket and the ready file in
  // here.
  ASSERT_FALSE(base::Chmod(tmp.path(), 0777));
  const std::string sock = tmp.Join("other-ui.sock");
  const std::string ready = tmp.Join("ready");
  base::ProcessSpec how;
  how.argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/python3", "-c",
               "import socket,sys\n"
               "s=socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\ns.listen(1)\n"
               "open(sys.argv[2],'w').close()\n"
               "c,_=s.accept()\nn=0\n"
               "while True:\n  b=c.recv(4096)\n  if not b: break\n  n+=len(b)\n"
               "print(n)\n",
               sock, ready};
  auto done = std::make_shared<base::RunResult>();
  std::thread runner([&] { *done = base::Run(how, std::chrono::steady_clock::now() + 60s); });
  // The ready file appears after listen, so dialling earlier could fail for want of a listener and
  // prove nothing about the uid check.
  for (int i = 0; i < 3000 && !base::Stat(ready).value_or({}).exists; ++i) std::this_thread::sleep_for(10ms);
  auto c = DialUI(sock, 2s);
  // The listener prints its count once the peer closes, and the join must come before done is
  // read, since the runner thread writes it.
  runner.join();
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(base::Is(c.error(), kErrNoRunningAttach));
  EXPECT_NE(c.error().Text().find("not ours"), std::string::npos) << c.error().Text();
  EXPECT_EQ(done->out, "0\n") << done->err;
}

// The gap a connection may leave between requests is the process's
// setting: silence past it closes the connection, requests within it keep
// it.
TEST(AttachUIServer, IdleConnectionsCloseBusyOnesStay) {
  // Declared before Served so that the short gap is in place when the server starts and outlasts
  // it on the way out.
  attach_handle::ScopedTiming quick(attach_handle::Timing{.request_gap = 300ms});
  Served s;
  auto busy = s.dial();
  // Eight pauses of 100 ms add up to 800 ms, well past the 300 ms gap, so the connection survives
  // only if each request starts the gap afresh.
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rawAnswer(*busy, "ui.ping", EmptyPayload()), R"({"ok":true})") << i;
  }
  auto idle = s.dial();
  char b;
  auto r = idle->Read(&b, 1);  // the server hangs up well within the 30 s deadline
  ASSERT_FALSE(r.ok());
  // End of file shows that the server closed; running into the client's own deadline would give a
  // different error.
  EXPECT_TRUE(base::Is(r.error(), base::kEOF)) << r.error().Text();
}

// The handle's client on a UI socket: the refusal comes back at once as a
// refused follow, not as "no running attach".
TEST(AttachUIServer, AHandleDialOnAUISocketIsRefusedAtOnce) {
  Served s;
  auto c = attach_handle::Dial(s.srv->Path(), 20s);
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(base::Is(c.error(), attach_handle::kErrFollowRefused)) << c.error().Text();
  EXPECT_EQ(c.error().Text(),
            "attach_handle: session.follow refused: unsupported on the attach ui socket: session.follow");
}

}  // namespace
}  // namespace attach_ui_test
}  // namespace vantel::attach_ui
