#include "cli/internal/routes/quillane_transport/quillane_transport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/fd_testutil.h"
#include "base/io.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "core/protocol/frame.h"
#include "standin/harness.h"
#include "standin/quillane_harness.h"

namespace vantel::quillane_transport {
namespace quillane_transport_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::unique_ptr<standin::QuillaneStandin> StartStandin(const std::string& scenario) {
  standin::QuillaneOptions opts;
  opts.scenario_json = scenario;
  auto s = standin::QuillaneStandin::Start(opts);
  EXPECT_TRUE(s.ok()) << s.error().Text();
  return s.ok() ? std::move(*s) : nullptr;
}

// Returns the logged requests in order as raw text, so a comparison also covers the order of the
// members and which were left out. A log that cannot be read gives an empty list but has already
// failed the test, so a check for "no requests" cannot pass by mistake.
std::vector<std::string> RawRequests(const standin::QuillaneStandin& s) {
  auto lines = s.Requests();
  EXPECT_TRUE(lines.ok()) << lines.error().Text();
  std::vector<std::string> raw;
  if (lines.ok()) {
    for (const auto& l : *lines) raw.push_back(l.raw);
  }
  return raw;
}

// Waits (generously) until the stand-in has logged n requests.
bool WaitForRequests(const standin::QuillaneStandin& s, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // A log that cannot be read counts as "not yet" here, unlike in RawRequests, and is tried
    // again after 5 ms.
    auto lines = s.Requests();
    if (lines.ok() && lines->size() >= n) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return false;
}

// Arguments that are valid for one stream, so a test changes just the members it is about. Gateway
// and relay must both be set, or OpenStream refuses before it dials.
StreamOptions Opts(const std::string& socket) {
  StreamOptions o;
  o.socket = socket;
  o.name = "vantel";
  o.gateway = "gw1";
  o.relay = "r1";
  o.timeout = seconds(30);  // a safety net: a wrong answer must not hang the test
  return o;
}

TEST(OpenStream, HandsOverTheStreamAndTheSessionID) {
  auto s = StartStandin(R"({"session_id":"rs-7"})");
  ASSERT_TRUE(s);
  StreamOptions o = Opts(s->socket_path());
  // These three are set so that they appear in the logged request; the second open below leaves
  // them at their defaults.
  o.fresh_carrier = true;
  o.wait_ms = 1500;
  o.svc_version = "1.2.3";
  auto opened = OpenWithID(o);
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  EXPECT_EQ(opened->session_id, "rs-7");
  // The stream outlives the control connection: the stand-in echoes on it.
  ASSERT_FALSE(opened->conn->Write("ping"));
  char buf[4];
  ASSERT_FALSE(base::ReadFull(*opened->conn, buf, sizeof buf));
  EXPECT_EQ(std::string(buf, 4), "ping");

  // The first stream is still held here, so a second exchange must work on a connection of its
  // own.
  auto plain = Open(Opts(s->socket_path()));
  ASSERT_TRUE(plain.ok()) << plain.error().Text();
  // The exact text shows that unset members are absent and not sent as false, 0 or "". The second
  // request therefore has no want_session_id at all.
  EXPECT_EQ(RawRequests(*s),
            (std::vector<std::string>{
                R"({"op":"open_stream","name":"vantel","gateway":"gw1","relay":"r1","fresh_carrier":true,"wait_ms":1500,"svc_version":"1.2.3","want_session_id":true})",
                R"({"op":"open_stream","name":"vantel","gateway":"gw1","relay":"r1"})"}));
}

TEST(OpenStream, TheStreamIsAConnectionToTheDaemon) {
  auto daemon = standin::DaemonStandin::Start();
  ASSERT_TRUE(daemon.ok()) << daemon.error().Text();
  auto s = StartStandin(R"({"ravudid_socket":")" + (*daemon)->socket_path() + R"("})");
  ASSERT_TRUE(s);
  auto stream = Open(Opts(s->socket_path()));
  ASSERT_TRUE(stream.ok()) << stream.error().Text();
  ASSERT_FALSE(protocol::WriteFrame(**stream, R"({"hello":"relayed"})"));
  // The daemon stand-in logs what it received on its first connection.
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  // The write can return before the other side has logged the frame, so the log is read again
  // every 5 ms until the line shows or 30 s have passed.
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    auto log = (*daemon)->FrameLog();
    ASSERT_TRUE(log.ok()) << log.error().Text();
    for (const auto& line : *log) {
      if (line.conn == 1 && line.dir == "in" && line.raw == R"({"hello":"relayed"})") seen = true;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  EXPECT_TRUE(seen);
}

// An empty id is a value and not a failure: the status message is still read after it, and the
// stream arrives.
TEST(OpenStream, AnEmptySessionIDStillOpens) {
  auto s = StartStandin(R"({"open_stream":{"fault":"empty_session_id"}})");
  ASSERT_TRUE(s);
  auto opened = OpenWithID(Opts(s->socket_path()));
  ASSERT_TRUE(opened.ok()) << opened.error().Text();
  EXPECT_EQ(opened->session_id, "");
  EXPECT_TRUE(opened->conn);
}

// Each fault must give its own error and leave no descriptor behind, whether the answer carried
// none, too many or more than the control space can hold.
TEST(OpenStream, FaultsCloseEveryDescriptorReceived) {
  struct Case {
    std::string fault;
    bool with_id;
    std::string text;          // the whole error text, when exact
    std::string prefix;        // else its start
    const base::Error* is;     // the sentinel it must match, if any
  };
  // Both fds2 and fds0 break the rule of exactly one descriptor, and fds5 is one more than the
  // control space can hold. The close fault depends on what is read first: without an id the
  // status read sees a hang-up and reports a refusal with empty text, with an id the frame read
  // fails before that.
  const std::vector<Case> cases = {
      {"fds2", false, "quillane_transport: no fd", "", nullptr},
      {"fds0", true, "quillane_transport: no fd", "", nullptr},
      {"fds5", false, "quillane_transport: control message truncated", "", &ErrControlTruncated},
      {"status0", false, "quillane_transport: daemon refused: ", "", &ErrDaemonRefused},
      {"close", false, "quillane_transport: daemon refused: ", "", &ErrDaemonRefused},
      {"close", true, "", "quillane_transport: read session-id frame: ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault + (c.with_id ? " with id" : ""));
    auto s = StartStandin(R"({"open_stream":{"fault":")" + c.fault + R"("}})");
    ASSERT_TRUE(s);
    const int before = base::testutil::CountOpenFds();
    base::Error err;
    if (c.with_id) {
      // The result is a temporary and is gone after this statement, so it cannot add to the second
      // count.
      err = OpenWithID(Opts(s->socket_path())).error();
    } else {
      err = Open(Opts(s->socket_path())).error();
    }
    ASSERT_TRUE(err);
    if (!c.text.empty()) {
      EXPECT_EQ(err.Text(), c.text);
    }
    // Only the start is compared, because the rest is the text of the failed read.
    if (!c.prefix.empty()) {
      EXPECT_EQ(err.Text().rfind(c.prefix, 0), 0u) << err.Text();
    }
    if (c.is) {
      EXPECT_TRUE(base::Is(err, *c.is)) << err.Text();
    }
    EXPECT_EQ(base::testutil::CountOpenFds(), before);
  }
}

// The refusal text holds a terminal escape sequence, ESC ] 0 ; x BEL, which would set the window
// title if it were printed raw. The readable part must survive and the ESC must not.
TEST(OpenStream, ARefusalTextIsCleaned) {
  auto s = StartStandin(R"({"open_stream":{"fault":"refuse","text":"no carrier\u001b]0;x\u0007"}})");
  ASSERT_TRUE(s);
  auto r = Open(Opts(s->socket_path()));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrDaemonRefused));
  EXPECT_EQ(r.error().Text().rfind("quillane_transport: daemon refused: no carrier", 0), 0u)
      << r.error().Text();
  EXPECT_EQ(r.error().Text().find('\x1b'), std::string::npos);
}

// The socket does not exist, so getting ErrNeedsGatewayRelay and not ErrDial proves that the
// arguments are checked before the dial.
TEST(OpenStream, NeedsGatewayAndRelayBeforeDialling) {
  StreamOptions o = Opts("/nonexistent/transport.sock");
  o.relay.clear();
  auto r = Open(o);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrNeedsGatewayRelay));
  EXPECT_EQ(r.error().Text(),
            "quillane_transport: open_stream needs gateway+relay: gateway \"gw1\" relay \"\"");
}

// DialControl returns a connect failure without the socket path; OpenStream adds the ErrDial text
// and the path in front. The rest of the text comes from the socket layer and is left open.
TEST(OpenStream, DialFailureNamesTheSocket) {
  auto r = Open(Opts("/nonexistent/transport.sock"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrDial));
  EXPECT_EQ(r.error().Text().rfind("quillane_transport: dial /nonexistent/transport.sock: ", 0), 0u)
      << r.error().Text();
}

// Covers both places where the signal counts: the check before the dial, and the HangUpOn thread
// while the status read is blocked.
TEST(OpenStream, AbandonBeforeAndDuringTheWait) {
  auto s = StartStandin(R"({"open_stream":{"fault":"hang"}})");
  ASSERT_TRUE(s);
  StreamOptions o = Opts(s->socket_path());
  // With no time limit, the signal is all that can end the wait in the second half.
  o.timeout = std::chrono::nanoseconds(0);
  o.abandon = base::Chan<std::monostate>(0);
  o.abandon.Close();
  auto early = Open(o);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().Text(), "quillane_transport: open_stream abandoned");
  // Nothing may be logged yet for another reason too: the wait for one request below counts from
  // zero.
  EXPECT_TRUE(RawRequests(*s).empty());

  // A closed channel stays closed, so the second half needs a new one.
  o.abandon = base::Chan<std::monostate>(0);
  const int before = base::testutil::CountOpenFds();
  std::thread giver([&] {
    // Gives up only after the request was logged. Open has then sent it and is left with the
    // status read, which is why the expected text names recvmsg.
    if (WaitForRequests(*s, 1)) o.abandon.Close();
  });
  auto late = Open(o);
  giver.join();
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(base::Is(late.error(), ErrAbandoned));
  // The cause stays matchable behind ErrAbandoned: the read failed because our own side closed the
  // connection.
  EXPECT_TRUE(base::Is(late.error(), base::kClosed)) << late.error().Text();
  EXPECT_EQ(late.error().Text().rfind(
                "quillane_transport: open_stream abandoned: quillane_transport: recvmsg: ", 0),
            0u)
      << late.error().Text();
  EXPECT_EQ(base::testutil::CountOpenFds(), before);
}

// With OpenWithID the first blocking read is the one for the id frame, and the deadline set before
// the write must end it. No abandon signal is given, so the timeout is reported as it is.
TEST(OpenStream, TheTimeoutBoundsAMuteDaemon) {
  auto s = StartStandin(R"({"open_stream":{"fault":"hang"}})");
  ASSERT_TRUE(s);
  StreamOptions o = Opts(s->socket_path());
  o.timeout = milliseconds(100);
  auto r = OpenWithID(o);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), base::kTimeout)) << r.error().Text();
}

TEST(Register, SendsItsRequestAndReadsOk) {
  auto s = StartStandin("{}");
  ASSERT_TRUE(s);
  // Register returns an error value, so false means success. With "" and 0 both optional members
  // drop out of the first logged request.
  EXPECT_FALSE(Register(s->socket_path(), "", 0));
  EXPECT_FALSE(Register(s->socket_path(), "vantel", 4));
  EXPECT_EQ(RawRequests(*s),
            (std::vector<std::string>{
                R"({"op":"register","name":""})",
                R"({"op":"register","name":"","ext":"vantel","max_carriers":4})"}));

  // A reply that decodes but says ok false is a failure as well, with a fixed text and no detail
  // from the daemon.
  auto refusing = StartStandin(R"({"register":{"ok":false}})");
  ASSERT_TRUE(refusing);
  base::Error e = Register(refusing->socket_path(), "vantel", 1);
  EXPECT_TRUE(base::Is(e, ErrRegister));
  EXPECT_EQ(e.Text(), "quillane_transport: register: daemon reported not-ok");
}

// Runs for about the 3 s of kRegisterTimeout. The dial and the write succeed, so the expected text
// places the timeout in the read of the response.
TEST(Register, AMuteDaemonIsBounded) {
  auto s = StartStandin(R"({"register":{"hang":true}})");
  ASSERT_TRUE(s);
  base::Error e = Register(s->socket_path(), "", 0);
  EXPECT_TRUE(base::Is(e, ErrRegister));
  EXPECT_TRUE(base::Is(e, base::kTimeout)) << e.Text();
  EXPECT_EQ(e.Text(), "quillane_transport: register: read response: i/o timeout");
}

// The count comes back as the daemon gave it. In the logged request the name is present but empty,
// because it is the one text member without omitempty.
TEST(ResetRelay, GivesTheClearedCount) {
  auto s = StartStandin(R"({"reset_relay":{"ok":true,"cleared":3}})");
  ASSERT_TRUE(s);
  auto n = ResetRelay(s->socket_path(), "r1");
  ASSERT_TRUE(n.ok()) << n.error().Text();
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(RawRequests(*s),
            std::vector<std::string>{R"({"op":"reset_relay","name":"","relay":"r1"})"});

  // With ok false the error member becomes the end of the text, and no count is returned.
  auto refusing = StartStandin(R"({"reset_relay":{"ok":false,"error":"relay unknown"}})");
  ASSERT_TRUE(refusing);
  auto r = ResetRelay(refusing->socket_path(), "r9");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrResetRelay));
  EXPECT_EQ(r.error().Text(), "quillane_transport: reset_relay: daemon reported: relay unknown");
}

TEST(Watch, AnEventArrivesOnceThenTheQueueCloses) {
  auto s = StartStandin(R"({"watch":{"event":"carrier_replaced","delay_ms":50}})");
  ASSERT_TRUE(s);
  auto w = Watch(s->socket_path(), "rs-7");
  auto ev = w->Events().RecvFor(seconds(30));
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->event, "carrier_replaced");
  EXPECT_EQ(ev->session_id, "rs-7");
  // An empty receive means either a closed queue or a timeout, and the status tells them apart. It
  // starts as kOk, so a status that was never set fails the check.
  base::ChanStatus st = base::ChanStatus::kOk;
  EXPECT_FALSE(w->Events().RecvFor(seconds(30), &st));
  EXPECT_EQ(st, base::ChanStatus::kClosed);
  EXPECT_FALSE(w->Err());
  EXPECT_EQ(RawRequests(*s), std::vector<std::string>{R"({"op":"watch","session_id":"rs-7"})"});
}

// Two ways for a watch to end without an event. An empty event name ends it with no error, while a
// refused watch records ErrWatchRefused with the daemon's text; the consumer sees the queue close
// in both.
TEST(Watch, AnEmptyEventOrARefusalDeliversNothing) {
  struct Case {
    std::string scenario;
    std::string err;  // the recorded failure, empty for none
  };
  for (const Case& c : {Case{R"({"watch":{"event":"","delay_ms":20}})", ""},
                        Case{R"({"watch":{"ok":false,"error":"no such session"}})",
                             "quillane_transport: watch refused: no such session"}}) {
    SCOPED_TRACE(c.scenario);
    auto s = StartStandin(c.scenario);
    ASSERT_TRUE(s);
    auto w = Watch(s->socket_path(), "rs-7");
    base::ChanStatus st = base::ChanStatus::kOk;
    EXPECT_FALSE(w->Events().RecvFor(seconds(30), &st));
    EXPECT_EQ(st, base::ChanStatus::kClosed);
    // Success has an empty text, so one comparison serves both cases.
    EXPECT_EQ(w->Err().Text(), c.err);
    if (!c.err.empty()) {
      EXPECT_TRUE(base::Is(w->Err(), ErrWatchRefused));
    }
  }
}

// The event is delayed by 600000 ms, ten minutes, so it is Close that ends the watch. Ending it
// this way is not a failure, and Err must stay empty.
TEST(Watch, CloseEndsAPendingWatchQuietly) {
  auto s = StartStandin(R"({"watch":{"delay_ms":600000}})");
  ASSERT_TRUE(s);
  auto w = Watch(s->socket_path(), "rs-7");
  // Makes sure that Close meets a watch whose request has reached the daemon, not one that is
  // still starting.
  ASSERT_TRUE(WaitForRequests(*s, 1));
  w->Close();
  base::ChanStatus st = base::ChanStatus::kOk;
  EXPECT_FALSE(w->Events().RecvFor(seconds(30), &st));
  EXPECT_EQ(st, base::ChanStatus::kClosed);
  EXPECT_FALSE(w->Err());
}

TEST(Watch, CloseReturnsOnlyOnceTheWatchTaskHasEnded) {
  auto s = StartStandin(R"({"watch":{"delay_ms":600000}})");
  ASSERT_TRUE(s);
  // A watch blocked in its read: Close wakes the task and waits for it, so
  // the queue is already closed when Close returns.
  auto w = Watch(s->socket_path(), "rs-7");
  ASSERT_TRUE(WaitForRequests(*s, 1));
  w->Close();
  // Looks at the queue without waiting. A receive with a time limit would hide a task that ends
  // shortly after Close returned.
  EXPECT_TRUE(w->Events().Closed());
  EXPECT_FALSE(w->Err());
  // A watch closed before its task got to the daemon: the task finds it
  // closed and ends, and Close waits for that too. A second Close is a no-op.
  auto early = Watch(s->socket_path(), "rs-8");
  early->Close();
  EXPECT_TRUE(early->Events().Closed());
  EXPECT_FALSE(early->Err());
  early->Close();
  EXPECT_TRUE(early->Events().Closed());
}

// Watch returns normally even though nothing listens. The queue must still close, or a consumer
// would wait for an event that cannot come.
TEST(Watch, ADialFailureIsRecorded) {
  auto w = Watch("/nonexistent/transport.sock", "rs-7");
  base::ChanStatus st = base::ChanStatus::kOk;
  EXPECT_FALSE(w->Events().RecvFor(seconds(30), &st));
  EXPECT_EQ(st, base::ChanStatus::kClosed);
  EXPECT_TRUE(base::Is(w->Err(), ErrDial)) << w->Err().Text();
}

// The search text includes the closing quote, so an op that merely begins with the wanted name is
// not counted.
std::size_t CountOps(const standin::QuillaneStandin& s, const std::string& op) {
  std::size_t n = 0;
  for (const std::string& raw : RawRequests(s)) {
    if (raw.find("\"op\":\"" + op + "\"") != std::string::npos) ++n;
  }
  return n;
}

TEST(WatchSupport, AnOldDaemonIsProbedOncePerSocketThenOpenIsUsed) {
  auto old = StartStandin(R"({"old_daemon":true})");
  auto current = StartStandin("{}");
  ASSERT_TRUE(old && current);
  auto ws = NewWatchSupport(ProbeWatch);
  // The two sockets take turns, so an answer kept for one must not be given for the other. Six
  // calls in all may cause one probe at each daemon.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(ws->Supported(old->socket_path()));
    EXPECT_TRUE(ws->Supported(current->socket_path()));
  }
  EXPECT_EQ(CountOps(*old, "watch"), 1u);
  EXPECT_EQ(CountOps(*current, "watch"), 1u);
  EXPECT_FALSE(ws->Supported("/nonexistent/transport.sock"));

  // The way the stream opener picks: with the id when the daemon can watch.
  for (auto* s : {old.get(), current.get()}) {
    StreamOptions o = Opts(s->socket_path());
    if (ws->Supported(s->socket_path())) {
      ASSERT_TRUE(OpenWithID(o).ok());
    } else {
      ASSERT_TRUE(Open(o).ok());
    }
  }
  const auto old_log = RawRequests(*old);
  // The two entries are the single watch request of the probe and then the open, which goes
  // without want_session_id because this daemon cannot watch.
  ASSERT_EQ(old_log.size(), 2u);
  EXPECT_EQ(old_log[1], R"({"op":"open_stream","name":"vantel","gateway":"gw1","relay":"r1"})");
  EXPECT_NE(RawRequests(*current).back().find("\"want_session_id\":true"), std::string::npos);
}

TEST(WatchSupport, ARecreatedSocketIsProbedAgain) {
  int probes = 0;
  auto s = StartStandin("{}");
  ASSERT_TRUE(s);
  // Counts the real probes, which tells a cached answer from a new one even though both are yes.
  auto ws = NewWatchSupport([&](const std::string& socket) {
    ++probes;
    return ProbeWatch(socket);
  });
  EXPECT_TRUE(ws->Supported(s->socket_path()));
  EXPECT_TRUE(ws->Supported(s->socket_path()));
  EXPECT_EQ(probes, 1);
  // A new identity for the same path: move the socket's modification time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  // UTIME_OMIT leaves the access time alone and only the modification time moves. Path, device and
  // inode stay the same, so a second probe shows that this time is part of the identity.
  ASSERT_EQ(::utimensat(AT_FDCWD, s->socket_path().c_str(), times, 0), 0);
  EXPECT_TRUE(ws->Supported(s->socket_path()));
  EXPECT_EQ(probes, 2);
}

// Three calls, two probes: the first fails and answers no, the second succeeds, and the third is
// answered from the cache. Had the failure been cached, the second call would answer no as well.
TEST(WatchSupport, AFailedProbeIsNotCached) {
  auto s = StartStandin("{}");
  ASSERT_TRUE(s);
  int probes = 0;
  auto ws = NewWatchSupport([&](const std::string&) -> base::Result<bool> {
    if (++probes == 1) return base::MakeError("probe failed");
    return true;
  });
  EXPECT_FALSE(ws->Supported(s->socket_path()));
  EXPECT_TRUE(ws->Supported(s->socket_path()));
  EXPECT_TRUE(ws->Supported(s->socket_path()));
  EXPECT_EQ(probes, 2);
}

// A daemon too busy to answer within the probe's limit is not taken for
// one that cannot watch: the probe fails, and the next stream asks again.
TEST(WatchSupport, ADaemonSilentPastTheLimitIsNotTakenForAnOldOne) {
  vantel::testing::TempDir dir;
  // Connections queue on a socket nobody accepts from; nothing ever answers.
  auto quiet = base::ListenUnix(dir.Join("quiet.sock"));
  ASSERT_TRUE(quiet.ok()) << quiet.error().Text();
  // Supported turns a failed probe into a plain no, so the errors are kept here to show why it
  // said no.
  std::vector<base::Error> errs;
  auto ws = NewWatchSupport([&](const std::string& socket) {
    base::Result<bool> r = ProbeWatch(socket);
    errs.push_back(r.ok() ? base::Error() : r.error());
    return r;
  });
  EXPECT_FALSE(ws->Supported((*quiet)->path()));
  EXPECT_FALSE(ws->Supported((*quiet)->path()));
  // Two errors for two calls show that the first timeout was not cached. Each probe runs into its
  // 2 s limit, so this test takes about 4 s.
  ASSERT_EQ(errs.size(), 2u);
  for (const base::Error& e : errs) {
    EXPECT_TRUE(base::Is(e, base::kTimeout)) << e.Text();
    EXPECT_EQ(e.Text(), "quillane_transport: watch probe " + (*quiet)->path() + ": i/o timeout");
  }
}

// Goes through four replies: a full record, text that is not JSON, a record with an error, and an
// empty record.
TEST(DaemonStatus, RecordNonJSONAndError) {
  auto s = StartStandin(
      R"({"status":{"record":{"ok":true,"gw_id":"gw1","default_relay":"r1","relays":[{"id":"r1","ws":"wss://a","default":true,"last_ok":"t","streams":2}]}}})");
  ASSERT_TRUE(s);
  auto info = QueryDaemonStatus(s->socket_path());
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_TRUE(info->ok);
  EXPECT_EQ(info->gw_id, "gw1");
  EXPECT_EQ(info->default_relay, "r1");
  ASSERT_EQ(info->relays.size(), 1u);
  EXPECT_EQ(info->relays[0].ws, "wss://a");
  // The wire name "default" is a C++ keyword and cannot name the field, so this checks the mapping
  // to is_default.
  EXPECT_TRUE(info->relays[0].is_default);
  EXPECT_EQ(info->relays[0].streams, 2u);
  EXPECT_EQ(RawRequests(*s), std::vector<std::string>{R"({"op":"status"})"});

  auto odd = StartStandin(R"({"status":{"non_json":"status? what status"}})");
  ASSERT_TRUE(odd);
  auto r = QueryDaemonStatus(odd->socket_path());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrStatusOpUnsupported));
  // What follows the prefix is the JSON decoder's own message and is not compared.
  EXPECT_EQ(r.error().Text().rfind("status op unsupported: ", 0), 0u) << r.error().Text();

  auto failing = StartStandin(R"({"status":{"record":{"ok":false,"error":"no gateway"}}})");
  ASSERT_TRUE(failing);
  auto f = QueryDaemonStatus(failing->socket_path());
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().Text(), "daemon: no gateway");

  // An empty record decodes and carries no error, so the query succeeds and ok keeps its default
  // of false.
  auto empty = StartStandin(R"({"status":{"record":{}}})");
  ASSERT_TRUE(empty);
  auto e = QueryDaemonStatus(empty->socket_path());
  ASSERT_TRUE(e.ok()) << e.error().Text();
  EXPECT_FALSE(e->ok);
}

// Tries each kind of exchange against a daemon that runs under another uid. The errors show that
// the peer was refused, and the empty request log shows that nothing was sent first.
TEST(PeerCheck, ADaemonOfAnotherUserReceivesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the stand-in as nobody needs root";
  standin::QuillaneOptions opts;
  opts.as_nobody = true;
  auto started = standin::QuillaneStandin::Start(opts);
  ASSERT_TRUE(started.ok()) << started.error().Text();
  auto& s = **started;
  const std::string sock = s.socket_path();
  std::vector<base::Error> errs;
  errs.push_back(Open(Opts(sock)).error());
  errs.push_back(OpenWithID(Opts(sock)).error());
  errs.push_back(Register(sock, "", 0));
  errs.push_back(ResetRelay(sock, "r1").error());
  errs.push_back(ProbeWatch(sock).error());
  errs.push_back(QueryDaemonStatus(sock).error());
  auto w = Watch(sock, "rs-7");
  // Waits for the watch to end before Err is read; asked at once, it might not hold the failure
  // yet.
  EXPECT_FALSE(w->Events().RecvFor(seconds(30)));
  errs.push_back(w->Err());
  for (const base::Error& e : errs) {
    EXPECT_TRUE(base::Is(e, ErrDial)) << e.Text();
    EXPECT_NE(e.Text().find("peer uid 65534 is not ours (0)"), std::string::npos) << e.Text();
  }
  // The whole text is compared to show that the ErrDial prefix stands there once, followed by the
  // socket path and the reason.
  EXPECT_EQ(errs[0].Text(),
            "quillane_transport: dial " + sock + ": peer uid 65534 is not ours (0)");
  EXPECT_TRUE(RawRequests(s).empty());
}

}  // namespace
}  // namespace quillane_transport_test
}  // namespace vantel::quillane_transport
