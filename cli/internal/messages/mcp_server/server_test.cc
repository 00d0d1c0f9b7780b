// The server over real socket pairs: the wire's answers to every kind of
// line, and the sessions' calls, cancellations, push and drain with tools
// made for the test.
#include "cli/internal/messages/mcp_server/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/chan.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/unix_socket.h"
#include "base/wait_testutil.h"

namespace vantel::mcp_server {
namespace server_test {
namespace {

using namespace std::chrono_literals;

// Collects what the server writes, line by line.
class Lines : public base::Writer {
 public:
  // The bytes are kept even when the write is told to fail, and the attempt is counted either way,
  // so writes_ says how often the server touched the stream and not how often it succeeded.
  base::Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    ++writes_;
    text_.append(data);
    changed_.notify_all();
    return fail_ ? base::Error::New("broken") : base::Error();
  }
  std::vector<std::string> Get() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> lines = base::strings::Split(text_, "\n");
    // The text ends with a line feed, so the split leaves one empty piece at its end: "a\nb\n"
    // gives "a", "b" and "". That last piece is dropped. A line still without its line feed would
    // be dropped with it.
    lines.pop_back();
    return lines;
  }
  // Waits (generously) until n lines have come.
  std::vector<std::string> WaitFor(std::size_t n) const {
    // A timeout is not reported here: the caller gets the lines there are and its own comparison
    // fails. More than n lines may come back as well.
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, 30s, [&] { return static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n')) >= n; });
    // Get takes mu_ itself and the mutex is not recursive, so the lock must be let go first or the
    // thread would block on itself.
    lock.unlock();
    return Get();
  }
  int writes() const {
    std::lock_guard lock(mu_);
    return writes_;
  }
  void FailFromNowOn() {
    std::lock_guard lock(mu_);
    fail_ = true;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::string text_;
  int writes_ = 0;
  bool fail_ = false;
};

// Whole inputs at once: the answers, in order.
std::vector<std::string> ServeAll(const Server& srv, const std::string& input) {
  base::StringReader in(input);
  Lines out;
  // The end of the input counts as success, so each input given here must end without an error
  // from Serve. The answers are collected only after Serve has returned, when the drain has
  // already waited for tool calls still running.
  EXPECT_FALSE(srv.Serve(base::Background(), in, out));
  return out.Get();
}

// The smallest server the tests share: one tool that hands its raw arguments back as text, no
// instructions and no pusher.
Server Plain() {
  Server s{.name = "t", .version = "1"};
  s.tools.push_back(Tool{.name = "echo",
                         .description = "echoes",
                         .schema = R"({"type":"object"})",
                         .call = [](const base::Context&, const base::json::Raw& args) {
                           // Requests without arguments get the fallback text. Its angle brackets
                           // and ampersand let each such answer show that the writer leaves them
                           // unescaped.
                           return ToolResult{.text = args.empty() ? "<absent> & more" : std::string(args)};
                         }});
  return s;
}

// Pins the exact bytes of the answers. Member names match in any case ("Id", "Method") but the
// method's value does not: "Ping" is an unknown method. An id that is neither string nor number is
// answered with null, while a valid one is echoed even when another check fails, as with
// "jsonrpc": "1.0" and id 5. An empty want means that the line must bring no answer.
TEST(Wire, EveryKindOfLine) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const struct Case {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {ping + "\n", {R"({"jsonrpc":"2.0","id":1,"result":{}})"}},
      {ping, {R"({"jsonrpc":"2.0","id":1,"result":{}})"}},  // the last line without a line feed
      {R"({"jsonrpc":"2.0","id":1,"method":"Ping"})", {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: Ping"}})"}},
      {R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})", {R"({"jsonrpc":"2.0","id":1.50,"result":{}})"}},
      {R"({"jsonrpc":"2.0","id":"7","method":"ping"})", {R"({"jsonrpc":"2.0","id":"7","result":{}})"}},
      {R"({"JSONRPC":"2.0","Id":3,"Method":"ping","extra":[1]})", {R"({"jsonrpc":"2.0","id":3,"result":{}})"}},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
       {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request: id must be a string or a number"}})"}},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})",
       {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request: id must be a string or a number"}})"}},
      {R"({"jsonrpc":"2.0","method":"ping"})", {}},  // a notification
      {R"({"jsonrpc":"1.0","id":5,"method":"ping"})",
       {R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"invalid request: needs \"jsonrpc\": \"2.0\" and a method"}})"}},
      {R"({"jsonrpc":"2.0","id":5,"method":""})",
       {R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"invalid request: needs \"jsonrpc\": \"2.0\" and a method"}})"}},
      {"[" + ping + "]", {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request: one JSON-RPC object per line, no batches"}})"}},
      {"7", {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request: one JSON-RPC object per line, no batches"}})"}},
      {"{nope", {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: not JSON"}})"}},
      {"   \n\t\n" + ping, {R"({"jsonrpc":"2.0","id":1,"result":{}})"}},  // blank lines are skipped
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"nope"}})",
       {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"unknown tool: nope"}})"}},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})",
       {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid params: tools/call needs a tool name"}})"}},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":""}})",
       {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid params: tools/call needs a tool name"}})"}},
      // Text goes out with its angle brackets and ampersands as they are.
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo"}})",
       {R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"<absent> & more"}]}})"}},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
       {R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"echo","description":"echoes","inputSchema":{"type":"object"}}]}})"}},
  };
  // Every case gets a server and a session of its own, so ids may repeat from case to case without
  // being in flight twice.
  for (const Case& c : cases) EXPECT_EQ(ServeAll(Plain(), c.line), c.want) << c.line;

  // method of the wrong type: the decoder's own text, the id echoed.
  std::vector<std::string> got = ServeAll(Plain(), R"({"jsonrpc":"2.0","id":5,"method":7})");
  // Stops the test here when there is no answer, since the next check reads got[0].
  ASSERT_EQ(got.size(), 1u);
  // Only the prefix is compared, as what follows is the JSON decoder's wording and not this
  // server's.
  EXPECT_TRUE(got[0].starts_with(R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"invalid request: )")) << got[0];
}

// A ping of exactly n bytes, its line feed counted.
std::string PingOf(std::size_t n, int id) {
  // The padding sits in a member the request does not know, which decoding ignores. With a
  // one-digit id, head and tail take 47 + 3 = 50 bytes, so PingOf(100, 3) holds 50 x's. n must not
  // be less than head and tail together: the subtraction is unsigned and would wrap to a huge
  // count.
  std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping","pad":")";
  const std::string tail = "\"}\n";
  return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

TEST(Wire, LineLimit) {
  const std::string too_long = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"mcp: request line over 1048576 bytes"}})";
  // A line of 1048576 bytes is still served and one of 1048577 is refused. The third ping proves
  // that dropping the long line stops at its own line feed and leaves the next request whole.
  EXPECT_EQ(ServeAll(Plain(), PingOf(kMaxLine, 1) + PingOf(kMaxLine + 1, 2) + PingOf(100, 3)),
            (std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"result":{}})", too_long,
                                      R"({"jsonrpc":"2.0","id":3,"result":{}})"}));
  // The input ends inside an over-long line: the error, then no more reading.
  std::string cut = PingOf(kMaxLine + 10, 2);
  // Without its line feed the line still has 1048585 bytes, so it is over the limit and nothing
  // but the end of the input closes it.
  cut.pop_back();
  EXPECT_EQ(ServeAll(Plain(), cut), std::vector<std::string>{too_long});
}

TEST(Wire, ReaderJoinsTheLineErrorWithTheEnd) {
  // The buffer takes 16 bytes at a time, so 48 bytes are gathered within the limit of 50; the
  // fourth piece would make 64. The remaining 52 bytes are then skipped, and the input ends before
  // a line feed turns up, which is why both errors must match below.
  base::StringReader in(std::string(100, 'x'));
  LineReader r(in, 16);
  base::Error err;
  EXPECT_EQ(*r.ReadLine(50, &err), "");
  EXPECT_TRUE(base::Is(err, kErrLineTooLong));
  EXPECT_TRUE(base::Is(err, base::kEOF));
  base::StringReader two("abc\ndef");
  // With a buffer of 2 each line spans several reads: "ab" and "c\n", then "de" and "f". This
  // covers the joining of pieces, and an unterminated last line that comes together with the end
  // of the input.
  LineReader r2(two, 2);
  EXPECT_EQ(*r2.ReadLine(50, &err), "abc\n");
  EXPECT_FALSE(err);
  EXPECT_EQ(*r2.ReadLine(50, &err), "def");
  EXPECT_TRUE(base::Is(err, base::kEOF));
}

TEST(Wire, AFailedWriteIsKeptAndEndsAllWriting) {
  Lines out;
  LineWriter w(out);
  EXPECT_FALSE(w.WriteLine("{}"));
  out.FailFromNowOn();
  base::Error first = w.WriteLine("{}");
  EXPECT_TRUE(first);
  // The stream would fail again with the same text, so this line alone cannot tell a kept error
  // from a new one; the count of writes below does.
  EXPECT_EQ(w.Notify("x", "").Text(), first.Text());
  w.Fail("1", RPCError{1, "m"});
  // One good write and one failed one. Notify and Fail came after the failure and never reached
  // the stream.
  EXPECT_EQ(out.writes(), 2);
  EXPECT_EQ(w.WriteErr().Text(), "broken");
}

// A live session: the test writes lines, the server answers into Lines.
class Live : public ::testing::Test {
 protected:
  // The server is moved into the fixture because Serve works on it from another thread after Start
  // has returned. ctx is captured by value for the same reason. Only requests travel over the
  // socket pair; answers go straight into out_.
  void Start(Server srv, base::Context ctx = base::Background()) {
    srv_ = std::move(srv);
    auto pair = base::SocketPair();
    ASSERT_TRUE(pair.ok());
    client_ = pair->first;
    server_ = pair->second;
    serving_ = std::thread([this, ctx] { result_ = srv_.Serve(ctx, *server_, out_); });
  }
  void Send(const std::string& line) { ASSERT_FALSE(client_->Write(line + "\n")); }
  // Closing the client's write side is what the server sees as the end of its input, so this waits
  // through the drain, up to the grace if a call is still running. result_ is written by the
  // serving thread and may be read only after the join.
  base::Error End() {
    (void)client_->CloseWrite();
    serving_.join();
    return result_;
  }
  void TearDown() override {
    // Reached with a live thread when an assertion left the test early. Destroying a joinable
    // std::thread ends the whole process, so it is joined here; a test that already joined skips
    // this.
    if (serving_.joinable()) End();
  }

  // A tool that runs until released or cancelled, noting which.
  Tool Slow(std::string name) {
    return Tool{.name = std::move(name), .schema = "{}", .call = [this](const base::Context& ctx, const base::json::Raw&) {
                  // Tests wait for this count before they go on, so that the call is known to be
                  // running when they cancel it, reuse its id or close the input.
                  ++started_;
                  base::Select sel;
                  bool cancelled = false;
                  // No handler is needed: a release leaves cancelled false, and only the end of
                  // the context sets it.
                  sel.OnRecv(release_);
                  sel.OnRecv(ctx.Done(), [&](auto) { cancelled = true; });
                  sel.Wait();
                  if (cancelled) ++cancelled_;
                  // The same text is returned after a cancellation. A test that expects no answer
                  // thus shows that the server drops the result, not that the tool had none.
                  return ToolResult{.text = "slow done"};
                }};
  }
  // id is pasted in as raw JSON text, so 7 gives a number and "7" with its quotes gives a string.
  // No arguments are sent, so echo answers with its fallback text.
  static std::string Call(std::string_view id, std::string_view tool) {
    return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":"tools/call","params":{"name":")" +
           std::string(tool) + R"("}})";
  }

  Server srv_;
  std::shared_ptr<base::Conn> client_, server_;
  Lines out_;
  std::thread serving_;
  base::Error result_;
  base::Chan<int> release_{0};
  // Atomic because the tools count on the calls' own threads while the test reads.
  std::atomic<int> started_{0}, cancelled_{0};
};

TEST_F(Live, AnIdInFlightIsRefusedUntilItsCallAnswered) {
  Server s = Plain();
  s.tools.push_back(Slow("slow"));
  Start(std::move(s));
  Send(Call("7", "slow"));
  ASSERT_TRUE(vantel::testing::Eventually([&] { return started_ == 1; }));
  Send(Call("7", "echo"));
  // The refusal comes while the first call is still running, so it is the first line written, and
  // it carries the id that both requests share.
  EXPECT_EQ(out_.WaitFor(1).back(),
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"invalid request: id 7 is already in flight"}})");
  Send(Call("\"7\"", "echo"));  // another id
  EXPECT_EQ(out_.WaitFor(2).back(), R"({"jsonrpc":"2.0","id":"7","result":{"content":[{"type":"text","text":"<absent> & more"}]}})");
  release_.Send(1);
  // Waiting for the slow call's own answer puts the reuse of id 7 below after that answer, where
  // it must be accepted again.
  EXPECT_EQ(out_.WaitFor(3).back(), R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"slow done"}]}})");
  Send(Call("7", "echo"));
  EXPECT_EQ(out_.WaitFor(4).back(), R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"<absent> & more"}]}})");
  EXPECT_FALSE(End());
}

TEST_F(Live, CancellationGoesByTheRawId) {
  Server s = Plain();
  s.tools.push_back(Slow("slow"));
  Start(std::move(s));
  Send(Call("7", "slow"));
  ASSERT_TRUE(vantel::testing::Eventually([&] { return started_ == 1; }));
  // None of these three may reach the call: the first names the string "7" and not the number, the
  // second an id that is not in flight, the third no id at all.
  Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"7"}})");
  Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})");
  Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})");
  Send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  // Lines are handled in the order they are read, so the ping's answer shows that the three
  // notifications before it have been dealt with.
  out_.WaitFor(1);
  EXPECT_EQ(cancelled_, 0);
  Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7,"reason":"timeout"}})");
  ASSERT_TRUE(vantel::testing::Eventually([&] { return cancelled_ == 1; }));
  EXPECT_FALSE(End());
  EXPECT_EQ(out_.Get(), std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"result":{}})"});  // nothing for 7
}

TEST_F(Live, AtTheEndACallFinishingInTheGraceIsAnswered) {
  Server s = Plain();
  s.tools.push_back(Slow("slow"));
  // Far longer than the test takes, so the call ends by its release and not by a cancellation,
  // even on a slow machine.
  s.shutdown_grace = 60 * base::kSecond;
  Start(std::move(s));
  Send(Call("1", "slow"));
  ASSERT_TRUE(vantel::testing::Eventually([&] { return started_ == 1; }));
  (void)client_->CloseWrite();
  // Released only after the input was closed, so that the answer has to come out of the drain.
  // Serve is then joined directly, since End would close the write side a second time.
  release_.Send(1);
  serving_.join();
  EXPECT_FALSE(result_);
  EXPECT_EQ(out_.Get(), std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"slow done"}]}})"});
}

TEST_F(Live, AtTheEndACallPastTheGraceIsCancelledSilently) {
  Server s = Plain();
  s.tools.push_back(Slow("slow"));
  // Nobody releases the tool here, so the end of the grace is the only thing that can stop it; a
  // short one keeps the test quick.
  s.shutdown_grace = 50 * base::kMillisecond;
  Start(std::move(s));
  Send(Call("1", "slow"));
  ASSERT_TRUE(vantel::testing::Eventually([&] { return started_ == 1; }));
  // Cancelling a call at the end is no failure of the session. Serve returns only after the
  // cancelled call has finished, so the count below can be checked without waiting.
  EXPECT_FALSE(End());
  EXPECT_EQ(cancelled_, 1);
  EXPECT_TRUE(out_.Get().empty());
}

TEST_F(Live, AfterTheCallersContextEndsCallsAnswerCancelledAndReadingGoesOn) {
  Server s = Plain();
  s.tools.push_back(Slow("slow"));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  Start(std::move(s), ctx);
  Send(Call("1", "slow"));
  ASSERT_TRUE(vantel::testing::Eventually([&] { return started_ == 1; }));
  cancel();  // the signal
  // Once the running call has seen the cancellation, the session's context is known to have ended
  // before the next call is sent.
  ASSERT_TRUE(vantel::testing::Eventually([&] { return cancelled_ == 1; }));
  Send(Call("2", "echo"));
  Send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  // Echo would have answered with its fallback text, so "cancelled" shows that the tool was not
  // run. The ping behind it is served as usual.
  EXPECT_EQ(out_.WaitFor(2), (std::vector<std::string>{
                                 R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"cancelled"}],"isError":true}})",
                                 R"({"jsonrpc":"2.0","id":3,"result":{}})"}));
  // The end of the caller's context is not reported as an error either; the session still closes
  // with the input.
  EXPECT_FALSE(End());
  EXPECT_EQ(out_.Get().size(), 2u);  // the running call said nothing
}

// A pusher that notes what it was asked.
class NotingPusher : public Pusher {
 public:
  explicit NotingPusher(Offer offer) : offer_(std::move(offer)) {}
  Offer OfferFor(const ClientInfo& client) override {
    // One string holds the name, the version and the raw capabilities, such as c/9 {"x":1}, so a
    // single comparison covers them and also counts how often the pusher was asked.
    clients.push_back(client.name + "/" + client.version + " " + std::string(client.capabilities));
    return offer_;
  }
  // Sends at once, so the place of its line among the answers shows when the push was started.
  void Start(const base::Context&, std::shared_ptr<Notifier> out) override {
    ++starts;
    (void)out->Notify("notifications/x", R"({"a":"<b>"})");
  }
  std::vector<std::string> clients;
  std::atomic<int> starts{0};

 private:
  Offer offer_;
};

std::string Init(int id, std::string_view version) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"initialize","params":{"protocolVersion":")" + std::string(version) +
         R"(","capabilities":{"x":1},"clientInfo":{"name":"c","version":"9"}}})";
}

// Covers the choice of version first: a served one is echoed, an unknown one such as 2099-01-01
// falls back to 2025-06-18, and so do params that are no object, without an error. Without a
// pusher the answer has no experimental member.
TEST(Initialize, VersionsAndTheOffer) {
  Server s = Plain();
  s.instructions = "use <tools>";
  const struct Case {
    std::string line;
    std::string want;
  } cases[] = {
      {Init(0, "2025-03-26"), R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-03-26","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"t","version":"1"},"instructions":"use <tools>"}})"},
      {Init(0, "2099-01-01"), R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"t","version":"1"},"instructions":"use <tools>"}})"},
      {R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":[1]})", R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"t","version":"1"},"instructions":"use <tools>"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(ServeAll(s, c.line), std::vector<std::string>{c.want}) << c.line;

  auto push = std::make_shared<NotingPusher>(
      Offer{.experimental = {{"claude/channel", base::json::Raw("{}")}}, .instructions = "also pushed."});
  // The server shares ownership, so the test can still read the pusher's notes after the sessions
  // are over.
  s.push = push;
  const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  // The first initialized comes before any initialize and must start nothing. The second
  // initialize is answered with the same offer, though the pusher is not asked again, and its
  // version "x" falls back to the default. Of the two initialized at the end only the first starts
  // the push, so one notification follows the two answers.
  std::vector<std::string> got = ServeAll(s, initialized + "\n" + Init(0, "2024-11-05") + "\n" + Init(1, "x") + "\n" +
                                               initialized + "\n" + initialized + "\n");
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2024-11-05","capabilities":{"experimental":{"claude/channel":{}},"tools":{"listChanged":false}},"serverInfo":{"name":"t","version":"1"},"instructions":"use <tools> also pushed."}})",
                     R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"experimental":{"claude/channel":{}},"tools":{"listChanged":false}},"serverInfo":{"name":"t","version":"1"},"instructions":"use <tools> also pushed."}})",
                     R"({"jsonrpc":"2.0","method":"notifications/x","params":{"a":"<b>"}})"}));
  EXPECT_EQ(push->clients, std::vector<std::string>{"c/9 {\"x\":1}"});  // asked once
  EXPECT_EQ(push->starts, 1);  // not before initialize, once after
}

}  // namespace
}  // namespace server_test
}  // namespace vantel::mcp_server
