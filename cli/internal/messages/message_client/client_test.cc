// The message client against the daemon stand-in on a real socket: what each
// operation sends and reads back, how replies turn into errors, the streams,
// the wait's own thread and the expansion of device addresses.
#include "cli/internal/messages/message_client/client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/context.h"
#include "base/io.h"
#include "base/wait_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "core/protocol/init_line.h"
#include "standin/harness.h"

namespace vantel::message_client {
namespace client_test {
namespace {

using std::chrono::steady_clock;

std::string DaemonName() { return std::string(build_channel::Names().Daemon); }

class MessageClient : public ::testing::Test {
 protected:
  // The stand-in answering from `control` (the scenario's member).
  void Start(const std::string& control, const std::string& faults = "{}") {
    auto s = standin::DaemonStandin::Start(
        {.scenario_json = R"({"unknown_verb":"unknown verb: %s","control":)" + control + R"(,"faults":)" + faults +
                          "}"});
    ASSERT_TRUE(s.ok()) << s.error().Text();
    standin_ = std::move(*s);
  }

  // Each call: a new connection with the control init line; the daemon's
  // version is the one given.
  Dialer Dial(std::string version = "v0.5.0") {
    return [this, version]() -> base::Result<Dialed> {
      ++dials_;
      VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, standin_->Dial());
      VANTEL_TRY(protocol::EncodeInitLine(*conn, protocol::InitLine{.kind = "control"}));
      return Dialed{conn, Hello{version}};
    };
  }

  // The control requests received, whole envelopes, in order.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    auto log = standin_->FrameLog();
    EXPECT_TRUE(log.ok());
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.dir == "in" && l.kind == "control") out.push_back(l.raw);
    }
    return out;
  }

  std::unique_ptr<standin::DaemonStandin> standin_;
  std::atomic<int> dials_{0};
};

TEST_F(MessageClient, EachExchangeSendsItsRequestAndReadsItsReply) {
  Start(R"({
    "message.send": {"reply": {"id": "01HZZZZZZZZZZZZZZZZZZZZZZZ", "state": "queued"}},
    "message.inbox": {"reply": {"messages": [{"message": {"id": "m1", "body": "hi"}, "state": "delivered"}]}},
    "message.status": {"reply": {"id": "m1", "state": "read", "receipts": [{"id": "m1", "state": "read", "via": "pty"}]}},
    "message.history": {"reply": {"entries": [{"type": "message", "at": "t1"}]}},
    "message.claim": {"reply": {"ok": true}},
    "message.ack": {"reply": {"ok": true}},
    "message.drafts": {"reply": {"drafts": [{"id": "d1", "body": "b"}]}},
    "message.confirm": {"reply": {"id": "m2", "state": "queued"}},
    "message.handover": {"reply": {"ok": true}},
    "message.discard": {"reply": {"ok": true}},
    "notify.publish": {"reply": {"id": "n1", "coalesced": true}},
    "notify.latest": {"reply": {"notices": [{"topic": "harness.turn"}]}},
    "notify.topics": {"reply": {"topics": [{"topic": "t"}]}},
    "notify.enqueue": {"reply": {"ok": true, "duplicate": true}},
    "grant.new": {"reply": {"grant": {"id": "g1", "agent": "l:2025-01-01-x"}}},
    "grant.list": {"reply": {"grants": [{"id": "g1"}, {"id": "g2"}]}},
    "grant.revoke": {"reply": {"ok": true}},
    "policy.check": {"reply": {"allowed": false, "rule": "default", "reason": "no grant"}},
    "link.list": {"reply": {"links": [{"kind": "created"}]}}
  })");
  Client c(Dial());
  const std::string id = "01HZZZZZZZZZZZZZZZZZZZZZZZ";
  struct Case {
    std::string sent;                       // the request envelope
    std::function<std::string()> run;       // the operation; what it returns, shortly
    std::string want;
  };
  auto text = [](const base::Error& e) { return e ? "error: " + e.Text() : std::string("ok"); };
  const Case cases[] = {
      {R"({"verb":"message.send","id":1,"payload":{"to":"s:w1","body":"hi","ttl_s":5,"kind":"notify"}})",
       [&] {
         auto r = c.Send({.to = "s:w1", .body = "hi", .ttl_s = 5, .kind = "notify"});
         return r.ok() ? r->state + " " + r->id : text(r.error());
       },
       "queued " + id},
      {R"({"verb":"message.inbox","id":1,"payload":{"pending":true,"limit":3}})",
       [&] {
         auto r = c.Inbox(true, 3);
         return r.ok() ? std::to_string(r->size()) + " " + r->at(0).state : text(r.error());
       },
       "1 delivered"},
      {R"({"verb":"message.inbox","id":1,"payload":{}})",
       [&] { return std::to_string(c.Inbox(false, 0)->size()); }, "1"},
      {R"({"verb":"message.status","id":1,"payload":{"id":"m1"}})",
       [&] { auto r = c.Status("m1"); return r->state + " " + r->receipts.at(0).via; }, "read pty"},
      {R"({"verb":"message.history","id":1,"payload":{"endpoint":"s:a","since":"24h"}})",
       [&] { return c.History("s:a", "", "24h", 0)->at(0).at; }, "t1"},
      {R"({"verb":"message.claim","id":1,"payload":{"loop":"l:2025-01-01-x"}})",
       [&] { return text(c.Claim("l:2025-01-01-x")); }, "ok"},
      {R"({"verb":"message.ack","id":1,"payload":{"id":"m1"}})", [&] { return text(c.Ack("m1")); }, "ok"},
      {R"({"verb":"message.drafts","id":1,"payload":{}})", [&] { return c.Drafts()->at(0).id; }, "d1"},
      {R"({"verb":"message.confirm","id":1,"payload":{"id":")" + id + R"(","as":"human"}})",
       [&] { return c.Confirm({.id = id, .as = "human"})->id; }, "m2"},
      {R"({"verb":"message.handover","id":1,"payload":{"id":")" + id + R"("}})",
       [&] { return text(c.Handover(id)); }, "ok"},
      {R"({"verb":"message.discard","id":1,"payload":{"id":"d1"}})", [&] { return text(c.Discard("d1")); }, "ok"},
      {R"({"verb":"notify.publish","id":1,"payload":{"topic":"x.build","subject":"s:w1"}})",
       [&] {
         auto r = c.Publish({.topic = "x.build", .subject = "s:w1"});
         return r.ok() ? r->id + (r->coalesced ? " coalesced" : "") : text(r.error());
       },
       "n1 coalesced"},
      {R"({"verb":"notify.latest","id":1,"payload":{"topics":["harness.turn"]}})",
       [&] { return c.Latest({"harness.turn"}, {})->at(0).topic; }, "harness.turn"},
      {R"({"verb":"notify.topics","id":1,"payload":{}})", [&] { return c.Topics()->at(0).topic; }, "t"},
      {R"({"verb":"grant.new","id":1,"payload":{"agent":"l:2025-01-01-x","target":"s:w1","kinds":["text"]}})",
       [&] { return c.Grant({.agent = "l:2025-01-01-x", .target = "s:w1", .kinds = {"text"}})->id; }, "g1"},
      {R"({"verb":"grant.list","id":1,"payload":{}})", [&] { return std::to_string(c.Grants()->size()); }, "2"},
      {R"({"verb":"grant.revoke","id":1,"payload":{"id":"g1"}})", [&] { return text(c.Revoke("g1")); }, "ok"},
      {R"({"verb":"policy.check","id":1,"payload":{"from":"s:a","to":"s:b","kind":"text"}})",
       [&] {
         auto r = c.Check("s:a", "s:b", "text");
         return (r->allowed ? "allowed " : "refused ") + r->rule + ": " + r->reason;
       },
       "refused default: no grant"},
      {R"({"verb":"link.list","id":1,"payload":{"endpoint":"s:a"}})", [&] { return c.Links("s:a", "")->at(0).kind; },
       "created"},
  };
  std::size_t n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sent);
    EXPECT_EQ(k.run(), k.want);
    std::vector<std::string> sent = Requests();
    ASSERT_EQ(sent.size(), ++n);
    EXPECT_EQ(sent.back(), k.sent);
  }
  // Every exchange had a connection of its own.
  EXPECT_EQ(dials_.load(), static_cast<int>(n));
}

TEST_F(MessageClient, RefusedRequestsAreNeverSent) {
  Start("{}");
  Client c(Dial());
  EXPECT_TRUE(base::Is(c.Send({.to = "s:w1", .body = ""}).error(), protocol::kErrInvalidMessage));
  EXPECT_TRUE(base::Is(c.Claim("s:abc"), protocol::kErrInvalidMessage));
  EXPECT_TRUE(c.Wait(base::Background(), "not-an-id", "read", 0).error());
  EXPECT_TRUE(base::Is(c.Grant({.agent = "d:lap", .target = "s:w1"}).error(), protocol::kErrInvalidGrant));
  EXPECT_TRUE(base::Is(c.Check("s:a", "s:b", "dance").error(), protocol::kErrInvalidGrant));
  EXPECT_FALSE(c.Subscribe({}, {}, false).ok());
  EXPECT_EQ(dials_.load(), 0);
}

TEST_F(MessageClient, RepliesBecomeErrors) {
  Start(R"({
    "message.inbox": {"reply": {"error": "not live: inbox full"}},
    "message.status": {"reply": {"id": "m1"}},
    "message.history": {"reply_raw": "{\"entries\": 5}"},
    "message.ack": {"reply": {"ok": false}},
    "message.claim": {"reply": {}},
    "grant.revoke": {"reply": {"error": "grant.revoke is retired: use grant ls"}},
    "grant.list": {"reply": {"error": "note: grant.list is retired: use x"}},
    "link.list": {"reply": {"error": "unknown verb: link.list"}},
    "policy.check": {"reply": {"error": "unknown verb: policy.check, and more"}}
  })");
  Client c(Dial("v0.3.0"));
  struct Case {
    std::string name;
    base::Error err;
    const base::Error* kind;
    std::string text;
  };
  const Case cases[] = {
      {"rows 1 and 5 in one text: row 1", c.Inbox(false, 0).error(), &kErrNotLive, "not live: inbox full"},
      {"a body that does not decode", c.History("", "", "", 0).error(), nullptr, ""},
      {"ok false", c.Ack("m1"), &kErrRefused, "message.ack answered without ok"},
      {"ok missing", c.Claim("l:2025-01-01-x"), &kErrRefused, "message.claim answered without ok"},
      {"retired first", c.Revoke("g1"), &kErrRetired, "grant.revoke is retired: use grant ls"},
      {"retired later", c.Grants().error(), &kErrRefused, "note: grant.list is retired: use x"},
      {"unknown verb exactly", c.Links("", "").error(), &kErrTooOld,
       "daemon too old: " + DaemonName() + " v0.3.0 answers unknown verb: link.list"},
      {"unknown verb extended", c.Check("s:a", "s:b", "text").error(), &kErrRefused,
       "unknown verb: policy.check, and more"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(k.err);
    if (k.kind == nullptr) {
      EXPECT_EQ(base::As<RefusalError>(k.err), nullptr) << k.err.Text();
      continue;
    }
    EXPECT_TRUE(base::Is(k.err, *k.kind)) << k.err.Text();
    EXPECT_EQ(k.err.Text(), k.text);
  }
  // The status reply decodes; a missing member is left empty.
  auto st = c.Status("m1");
  ASSERT_TRUE(st.ok()) << st.error().Text();
  EXPECT_EQ(st->state, "");
}

TEST(CheckReply, RefusalFirstThenTheVerb) {
  protocol::ControlFrame other{.verb = "grant.list", .id = 1, .payload = base::json::Raw(R"({"grants":[]})")};
  EXPECT_EQ(CheckReply("message.inbox", "", other).Text(), "message_client: message.inbox answered as \"grant.list\"");
  EXPECT_TRUE(base::Is(CheckReply("message.inbox", "", other), kErrOutOfStep));
  // A refusal under another verb is a refusal.
  protocol::ControlFrame refused{.verb = "error", .id = 1, .payload = base::json::Raw(R"({"error":"inbox full"})")};
  base::Error err = CheckReply("message.send", "", refused);
  EXPECT_TRUE(base::Is(err, kErrInboxFull)) << err.Text();
  // An empty error member is no refusal.
  protocol::ControlFrame same{.verb = "message.send", .id = 7, .payload = base::json::Raw(R"({"error":""})")};
  EXPECT_FALSE(CheckReply("message.send", "", same));
}

TEST_F(MessageClient, Streams) {
  Start(R"({
    "message.watch": {"reply": {"ok": false}, "events": [
      {"verb": "message", "payload": {"kind": "message", "message": {"id": "m1", "body": "hi"}}},
      {"verb": "message.state", "payload": {"kind": "receipt", "receipt": {"id": "m1", "state": "read"}}},
      {"verb": "message.watch", "payload": {"error": "watch refused: inbox full"}, "with_id": true}]},
    "link.watch": {"reply": {"ok": true}, "events": [
      {"verb": "link.watch", "payload": {"op": "add", "link": {"kind": "created"}}},
      {"verb": "notice", "payload": {"kind": "notice"}}]},
    "notify.subscribe": {"reply": {"ok": true}}
  })");
  Client c(Dial());
  // ok false without an error member still opens.
  base::Result<Stream> watch = c.Watch("");
  ASSERT_TRUE(watch.ok()) << watch.error().Text();
  EXPECT_EQ(Requests().back(), R"({"verb":"message.watch","id":1,"payload":{}})");
  auto m = watch->NextMessage();
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_EQ(m->kind, "message");
  EXPECT_EQ(m->message->body, "hi");
  m = watch->NextMessage();
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_EQ(m->receipt->state, "read");
  // A late refusal on the stream's own verb ends it.
  m = watch->NextMessage();
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(base::Is(m.error(), kErrInboxFull)) << m.error().Text();
  watch->Close();

  base::Result<Stream> links = c.WatchLinks("s:a");
  ASSERT_TRUE(links.ok()) << links.error().Text();
  EXPECT_EQ(Requests().back(), R"({"verb":"link.watch","id":1,"payload":{"endpoint":"s:a"}})");
  auto l = links->NextLink();
  ASSERT_TRUE(l.ok()) << l.error().Text();
  EXPECT_EQ(l->op, "add");
  l = links->NextLink();
  ASSERT_FALSE(l.ok());
  EXPECT_EQ(l.error().Text(), "message_client: link.watch stream carried \"notice\"");
  EXPECT_TRUE(base::Is(l.error(), kErrOutOfStep));
  links->Close();

  // Close from another thread ends the read, whether it is blocked already
  // or not yet.
  base::Result<Stream> notices = c.Subscribe({"harness.quota"}, {}, false);
  ASSERT_TRUE(notices.ok()) << notices.error().Text();
  EXPECT_EQ(Requests().back(), R"({"verb":"notify.subscribe","id":1,"payload":{"topics":["harness.quota"]}})");
  std::thread closer([&] { notices->Close(); });
  auto n = notices->NextNotice();
  closer.join();
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(base::Is(n.error(), base::kClosed)) << n.error().Text();
}

TEST_F(MessageClient, AStreamEndingBetweenFramesIsTheEndOfTheStream) {
  Start(R"({"message.watch": {"reply": {"ok": true}}})");
  Client c(Dial());
  base::Result<Stream> watch = c.Watch("s:other");
  ASSERT_TRUE(watch.ok()) << watch.error().Text();
  ASSERT_FALSE(standin_->Stop());
  auto m = watch->NextMessage();
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(base::Is(m.error(), base::kEOF)) << m.error().Text();
}

// The wait's connection is closed with it: the daemon sees the wait
// abandoned.
TEST_F(MessageClient, WaitEndsWithItsContextAtOnce) {
  Start(R"({"message.wait": {"reply": {"id": "x", "state": "read"}}})", R"({"silent_verbs": ["message.wait"]})");
  Client c(Dial());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread later([&] {
    // The wait's request reaches the daemon, which never answers.
    EXPECT_TRUE(vantel::testing::Eventually([&] { return Requests().size() == 1; }));
    cancel();
  });
  const auto start = steady_clock::now();
  auto r = c.Wait(ctx, "01HZZZZZZZZZZZZZZZZZZZZZZZ", "read", 60000);
  later.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), base::kCanceled)) << r.error().Text();
  // Long before the daemon's 60 s.
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(Requests().front(),
            R"({"verb":"message.wait","id":1,"payload":{"id":"01HZZZZZZZZZZZZZZZZZZZZZZZ","until":"read","timeout_ms":60000}})");
  EXPECT_TRUE(vantel::testing::Eventually([&] {
    auto log = standin_->FrameLog();
    return log.ok() && std::any_of(log->begin(), log->end(), [](const standin::FrameLogLine& l) {
             return l.kind == "note" && l.note == "closed by the client";
           });
  }));
}

TEST_F(MessageClient, WaitReturnsTheAnswer) {
  Start(R"({"message.wait": {"reply": {"id": "x", "state": "delivered"}}})");
  Client c(Dial());
  auto r = c.Wait(base::Background(), "01HZZZZZZZZZZZZZZZZZZZZZZZ", "acked", 0);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->state, "delivered");
  EXPECT_EQ(Requests().front(),
            R"({"verb":"message.wait","id":1,"payload":{"id":"01HZZZZZZZZZZZZZZZZZZZZZZZ","until":"acked"}})");
}

TEST_F(MessageClient, HelloDialsOnce) {
  Start("{}");
  Client c(Dial("v0.4.20"));
  auto h = c.Hello();
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->Version, "v0.4.20");
  EXPECT_EQ(dials_.load(), 1);
  EXPECT_TRUE(Requests().empty());
}

// Whole fingerprints: "SHA256:" and 43 characters.
constexpr char kFP1[] = "SHA256:abcdefgh11111111111111111111111111111111111";
constexpr char kFP2[] = "SHA256:abcdefgh22222222222222222222222222222222222";
constexpr char kFP3[] = "SHA256:zzzzzzzz33333333333333333333333333333333333";

TEST_F(MessageClient, ResolveEndpoint) {
  Start(std::string(R"({"devices.list": {"reply": {"ok": true, "enrolled": [)") + R"({"fp":")" + kFP2 +
        R"(","label":"lap"},{"fp":")" + kFP1 + R"(","label":"lap"},{"fp":")" + kFP3 + R"(","label":"phone"},)" +
        R"({"fp":"SHA256:nolabel999999999999999999999999999999999999"}]}}})");
  Client c(Dial());
  struct Case {
    std::string input;
    std::string want;  // the address, or the error text
    const base::Error* kind;
  };
  const std::string amb = "device \"d:lap\" is ambiguous:\n  d:lap~" + std::string(kFP1) + "\n  d:lap~" + kFP2;
  const Case cases[] = {
      {"d:phone", "d:phone~" + std::string(kFP3), nullptr},
      {"d:lap", amb, &kErrAmbiguousDevice},
      {"d:lap~abcdefgh2", "d:lap~" + std::string(kFP2), nullptr},
      {"d:lap~SHA256:abcdefgh2", "d:lap~" + std::string(kFP2), nullptr},
      {"d:~zzzzzzzz", "d:phone~" + std::string(kFP3), nullptr},
      {"d:~nolabel9", "d:~SHA256:nolabel999999999999999999999999999999999999", nullptr},
      {"d:tablet", "no enrolled device matches \"d:tablet\"", &kErrNoSuchDevice},
      {"d:Lap", "no enrolled device matches \"d:Lap\"", &kErrNoSuchDevice},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.input);
    base::Result<std::string> got = c.ResolveEndpoint(k.input);
    if (k.kind == nullptr) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(*got, k.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(base::Is(got.error(), *k.kind));
      EXPECT_EQ(got.error().Text(), k.want);
    }
  }
  // One devices.list for the client's life.
  EXPECT_EQ(dials_.load(), 1);
  EXPECT_EQ(Requests(), std::vector<std::string>{R"({"verb":"devices.list","id":1,"payload":{}})"});
}

TEST_F(MessageClient, ResolveEndpointAsksOnlyForDevices) {
  Start("{}");
  Client c(Dial());
  for (const std::string& in : std::vector<std::string>{"s:w1", "h:2025-01-01-x/a", "l:2025-01-01-x", "project:2025-01-01-x", "x.build",
                         "d:lap~" + std::string(kFP1), "not an address"}) {
    auto got = c.ResolveEndpoint(in);
    ASSERT_TRUE(got.ok()) << in;
    EXPECT_EQ(*got, in);
  }
  auto other = c.ResolveEndpoint("bob@b2/d:lap");
  ASSERT_FALSE(other.ok());
  EXPECT_TRUE(base::Is(other.error(), kErrDeviceOnAnotherBox));
  EXPECT_EQ(other.error().Text(),
            "device \"bob@b2/d:lap\" is on another box: resolve it with --box bob@b2, or give its whole fingerprint");
  EXPECT_EQ(dials_.load(), 0);
}

TEST_F(MessageClient, AFailedDeviceListIsAskedAgain) {
  Start(std::string(R"({"devices.list": {"delay_ms": 300, "reply": {"ok": true, "enrolled": [{"fp":")") + kFP1 +
        R"(","label":"lap"}]}}})");
  bool fail_first = true;
  Dialer inner = Dial();
  Client c([&]() -> base::Result<Dialed> {
    if (std::exchange(fail_first, false)) return base::Error::New("dial refused");
    return inner();
  });
  base::Result<std::string> first = c.ResolveEndpoint("d:lap");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().Text(), "dial refused");
  // Two first resolutions at once make one call.
  base::Result<std::string> a = base::Error::New("unset"), b = base::Error::New("unset");
  std::thread t1([&] { a = c.ResolveEndpoint("d:lap"); });
  std::thread t2([&] { b = c.ResolveEndpoint("d:~abcdefgh"); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, "d:lap~" + std::string(kFP1));
  EXPECT_EQ(*b, *a);
  EXPECT_EQ(Requests().size(), 1u);
}

}  // namespace
}  // namespace client_test
}  // namespace vantel::message_client
