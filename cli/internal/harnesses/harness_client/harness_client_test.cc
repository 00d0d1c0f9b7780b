// The harness client against the daemon stand-in (scripted answers, no
// login): what each call sends, how answers and refusals come back, name
// prefixes, the wait's time-out and its cancellation, wake modes, stream
// chunks and the attach's end before its first byte.
#include "cli/internal/harnesses/harness_client/harness_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/unix_socket.h"
#include "base/wait_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "core/protocol/init_line.h"
#include "standin/harness.h"

namespace vantel::harness_client {
namespace harness_client_test {
namespace {

// Expected messages are built from the channel's own name, so they hold for whichever channel the
// test is built for.
std::string Daemon() { return std::string(build_channel::Names().Daemon); }

class HarnessClient : public ::testing::Test {
 protected:
  // The scenario's control answers, and further members (faults…).
  void Start(const std::string& control, const std::string& more = "") {
    // The control argument is the inside of an object, without its braces. The second argument
    // lands after that object's closing brace, so it must begin with a comma, as in
    // ,"faults":{...}. Start("") gives {"control":{}}.
    auto s = standin::DaemonStandin::Start({.scenario_json = R"({"control":{)" + control + "}" + more + "}"});
    ASSERT_TRUE(s.ok()) << s.error().Text();
    standin_ = std::move(*s);
  }
  Dialer ControlDialer(std::string version = "v0.5.0") {
    // Captures the fixture by pointer and the version by value, so a client must not outlive its
    // test, though the string passed in may.
    return [this, version]() -> base::Result<Dialled> {
      VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, standin_->Dial());
      // A control dialer owes its caller a connection with this line already written; Exchange
      // starts straight with the request frame.
      VANTEL_TRY(protocol::EncodeInitLine(*conn, protocol::InitLine{.kind = "control"}));
      return Dialled{.conn = conn, .hello = Hello{.Version = version, .VudoFirst = false}};
    };
  }
  // Writes no init line, because Attach sends its own as the first thing on the connection. The
  // version here is fixed and does not follow the one given to Make.
  Dialer StreamDialer() {
    return [this]() -> base::Result<Dialled> {
      VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, standin_->Dial());
      return Dialled{.conn = conn, .hello = Hello{.Version = "v0.5.0", .VudoFirst = false}};
    };
  }
  Client Make(std::string version = "v0.5.0") { return Client(ControlDialer(version), StreamDialer()); }

  // The payloads of the requests of a verb, as the client wrote them.
  std::vector<std::string> Sent(const std::string& verb) {
    std::vector<std::string> out;
    // The log is fetched afresh at each call and covers the whole test so far, so sizes add up and
    // back() is the newest request.
    auto log = standin_->FrameLog();
    EXPECT_TRUE(log.ok());
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.dir != "in" || l.kind != "control" || l.verb != verb) continue;
      const std::size_t at = l.raw.find(R"("payload":)");
      // The key with its quotes and colon is 10 characters; the slice starts after it and drops
      // the frame's closing brace. In {"id":1,"payload":{}} the key is at 8 and the size is 21, so
      // 2 characters from 18 are taken: {}. This needs the payload to be the frame's last member.
      out.push_back(at == std::string::npos ? "none" : l.raw.substr(at + 10, l.raw.size() - at - 11));
    }
    return out;
  }

  std::unique_ptr<standin::DaemonStandin> standin_;
};

TEST(RefusalKinds, ByTheWholeTextThenByPrefix) {
  struct Case {
    std::string text;
    const base::Error* kind;
  };
  // The rows come in contrasting pairs: "harness not found" has its own kind but with words added
  // falls to kErrRefused, while "harness limit" keeps its kind with words added and loses it when
  // they come in front.
  const Case cases[] = {
      {"harness exists", &kErrHarnessExists},
      {"harness not found", &kErrHarnessNotFound},
      {"harness not found for you", &kErrRefused},
      {"harness not live", &kErrHarnessNotLive},
      {"read-only device", &kErrReadOnlyDevice},
      {"timeout", &kErrWaitTimedOut},
      {"harness limit", &kErrHarnessLimit},
      {"harness limit of 8 reached", &kErrHarnessLimit},
      {"over the harness limit", &kErrRefused},
      {"access limit: no grant", &kErrAccessLimit},
      {"something else", &kErrRefused},
  };
  for (const Case& c : cases) {
    base::Error err = Refusal("harness.start", c.text, Hello{});
    EXPECT_TRUE(base::Is(err, *c.kind)) << c.text;
    EXPECT_EQ(err.Text(), c.text);
    // The pointer leads into err, which is why the error is held in a named variable for the rest
    // of the round.
    const RefusalError* r = base::As<RefusalError>(err);
    ASSERT_NE(r, nullptr) << c.text;
    EXPECT_EQ(r->Verb, "harness.start");
  }
  // The same text is tried with a version and with an empty hello, as only the message's middle
  // part differs between the two.
  base::Error old = Refusal("harness.ls", "unknown verb: harness.ls", Hello{.Version = "v0.3.0", .VudoFirst = false});
  EXPECT_TRUE(base::Is(old, kErrTooOld));
  EXPECT_EQ(old.Text(), Daemon() + " v0.3.0 predates harness verbs (unknown verb: harness.ls)");
  EXPECT_EQ(Refusal("harness.ls", "unknown verb: harness.ls", Hello{}).Text(),
            Daemon() + " of an unknown version predates harness verbs (unknown verb: harness.ls)");
  EXPECT_EQ(kErrRefused.Text(), Daemon() + " refused the harness request");
}

TEST_F(HarnessClient, AnswersRefusalsAndOtherVerbs) {
  // One scenario scripts four outcomes: an answer with an empty error, a text with a kind of its
  // own, an unknown harness verb, and a text that matches no row.
  Start(R"("harness.status":{"reply":{"error":"","harness":{"harness":"2025-01-01-p/web","state":"running"}}},)"
        R"("harness.read":{"reply":{"error":"harness not found"}},)"
        R"("harness.agents":{"reply":{"error":"unknown verb: harness.agents"}},)"
        R"("harness.quota":{"reply":{"error":"quota: not for this device"}})");
  // Differs from the default version, so the check on the TooOldError proves that the version came
  // from this login's hello.
  Client c = Make("v0.3.0");
  // An empty error member is no refusal.
  auto st = c.Status("2025-01-01-p/web");
  ASSERT_TRUE(st.ok()) << st.error().Text();
  EXPECT_EQ(st->state, "running");
  // This 0 is a value held by the optional, unlike the nullopt further down; the two requests are
  // compared at the end.
  auto rd = c.Read("2025-01-01-p/web", 0, false);
  ASSERT_FALSE(rd.ok());
  EXPECT_TRUE(base::Is(rd.error(), kErrHarnessNotFound));
  auto ag = c.Agents(false);
  ASSERT_FALSE(ag.ok());
  ASSERT_NE(base::As<TooOldError>(ag.error()), nullptr);  // ag keeps the error alive
  EXPECT_EQ(base::As<TooOldError>(ag.error())->Version, "v0.3.0");
  // Any other refusal is a refusal (a reply under another verb's name is
  // an error of its own, below).
  auto q = c.Quota(false, "");
  ASSERT_FALSE(q.ok());
  EXPECT_TRUE(base::Is(q.error(), kErrRefused)) << q.error().Text();
  // lines is sent whenever given, zero included; absent otherwise.
  (void)c.Read("2025-01-01-p/web", std::nullopt, true);
  // The first read is here although it was refused, since the refusal comes only after the request
  // was sent. A raw of false is left out of the payload.
  EXPECT_EQ(Sent("harness.read"), (std::vector<std::string>{R"({"harness":"2025-01-01-p/web","lines":0})",
                                                            R"({"harness":"2025-01-01-p/web","raw":true})"}));
}

TEST_F(HarnessClient, AReplyUnderAnotherVerbIsAnError) {
  // The scenario answers status; its event is a frame of another verb.
  Start(R"("harness.status":{"events":[{"verb":"harness.ls","payload":{"harnesses":[]},"with_id":true}]})");
  auto st = Make().Status("2025-01-01-p/web");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Text(), R"(harness_client: harness.status answered as "harness.ls")");
}

TEST_F(HarnessClient, ResolveTakesTheExactNameElseOneUniquePrefix) {
  // The order matters: two longer names stand before "web", so taking the first prefix match would
  // fail. "abc" in the other project would match "ab" if projects were not compared, and the entry
  // with a project member of its own shows that Resolve goes by the reference's text.
  Start(R"("harness.ls":{"reply":{"harnesses":[)"
        R"({"harness":"2025-01-01-p/webapp","state":"running"},)"
        R"({"harness":"2025-01-01-p/web2","state":"running"},)"
        R"({"harness":"2025-01-01-p/web","state":"exited"},)"
        R"({"harness":"2025-01-02-q/abc","state":"running"},)"
        R"({"harness":"2025-01-01-p/ABC","project":"2025-01-01-p","state":"running"},)"
        R"({"harness":"2025-01-01-p/solo","state":"running"}]}})");
  Client c = Make();
  struct Case {
    std::string ref;
    std::string found;  // empty: an error
    const base::Error* kind;
    std::string text;
  };
  // The ambiguous case expects byte order and not the listing's: "web" first as the shortest, then
  // "web2" before "webapp", because the digit 2 sorts before the letter a.
  const Case cases[] = {
      {"2025-01-01-p/web", "2025-01-01-p/web", nullptr, ""},  // exact, though webapp comes first
      {"2025-01-01-p/weba", "2025-01-01-p/webapp", nullptr, ""},
      {"2025-01-01-p/so", "2025-01-01-p/solo", nullptr, ""},
      {"2025-01-01-p/we", "", &kErrAmbiguous,
       "harness \"2025-01-01-p/we\" is ambiguous:\n  2025-01-01-p/web\n  2025-01-01-p/web2\n  2025-01-01-p/webapp"},
      // Another project's harness and a listed reference that does not parse never match.
      {"2025-01-01-p/ab", "", &kErrNoSuchHarness, "no such harness: \"2025-01-01-p/ab\""},
  };
  for (const Case& k : cases) {
    auto got = c.Resolve(k.ref);
    // A null kind marks a row that must succeed; the found name is then the only thing compared.
    if (k.kind == nullptr) {
      ASSERT_TRUE(got.ok()) << k.ref << ": " << got.error().Text();
      EXPECT_EQ(got->harness, k.found);
      continue;
    }
    ASSERT_FALSE(got.ok()) << k.ref;
    EXPECT_TRUE(base::Is(got.error(), *k.kind)) << k.ref;
    EXPECT_EQ(got.error().Text(), k.text);
  }
  // Copied out of the temporary result, which is gone at the end of this statement; the payload
  // pointer taken next needs a living error.
  const base::Error ambiguous = c.Resolve("2025-01-01-p/we").error();
  const AmbiguousError* amb = base::As<AmbiguousError>(ambiguous);
  ASSERT_NE(amb, nullptr);
  EXPECT_EQ(amb->Query, "2025-01-01-p/we");
  // The listing is asked for the ref's project only; the name is matched on the client's side.
  EXPECT_EQ(Sent("harness.ls").front(), R"({"project":"2025-01-01-p"})");
  // A ref that does not parse is refused before anything is sent.
  EXPECT_FALSE(c.Resolve("nope").ok());
  // Five table rows and the repeated ambiguous call make 6; "nope" adds none.
  EXPECT_EQ(Sent("harness.ls").size(), 6u);
}

TEST_F(HarnessClient, EndNeedsExactlyOneOfHarnessAndProjectAndAnOk) {
  // The reply has no error text, so only the false ok can turn it into a failure.
  Start(R"("harness.end":{"reply":{"ok":false}})");
  Client c = Make();
  // All four fail in validation: two with both fields empty, one with a malformed reference, one
  // with a malformed project.
  for (base::Error err : {c.End(""), c.EndProject(""), c.End("bad"), c.EndProject("2025-01-01-P")}) {
    EXPECT_TRUE(base::Is(err, protocol::kErrInvalidHarnessRequest)) << err.Text();
  }
  EXPECT_EQ(c.End("").Text(), "protocol: invalid harness request: harness.end needs exactly one of harness and project");
  // Checked before the valid calls below, so an empty log proves that the failures above were
  // never sent.
  EXPECT_TRUE(Sent("harness.end").empty());
  base::Error no_ok = c.End("2025-01-01-p/web");
  EXPECT_TRUE(base::Is(no_ok, kErrRefused));
  EXPECT_EQ(no_ok.Text(), "harness.end answered without ok");
  EXPECT_TRUE(base::Is(c.EndProject("2025-01-01-p"), kErrRefused));
  // Each request carries only the field that was set; the empty one is left out of the payload.
  EXPECT_EQ(Sent("harness.end"),
            (std::vector<std::string>{R"({"harness":"2025-01-01-p/web"})", R"({"project":"2025-01-01-p"})"}));
}

TEST_F(HarnessClient, WaitSendsItsTimeOutInMillisecondsAndChecksItsArguments) {
  Start(R"("harness.wait":{"reply":{"harness":{"harness":"2025-01-01-p/web","state":"exited","exit_code":0}}})");
  Client c = Make();
  struct Case {
    std::vector<std::string> states;
    base::Duration timeout;
    std::string sent;
  };
  // With no states and a zero time-out both members are absent from the payload. 90 s becomes
  // 90000, and 1,999,999 ns shows that the remainder is cut off, not rounded to 2.
  const Case cases[] = {
      {{}, base::Duration(0), R"({"harness":"2025-01-01-p/web"})"},
      {{"exited"}, 90 * base::kSecond, R"({"harness":"2025-01-01-p/web","states":["exited"],"timeout_ms":90000})"},
      {{}, base::Duration(1'999'999), R"({"harness":"2025-01-01-p/web","timeout_ms":1})"},  // rounded down
  };
  for (const Case& k : cases) {
    auto got = c.Wait(base::Background(), "2025-01-01-p/web", k.states, k.timeout);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(got->state, "exited");
    EXPECT_EQ(Sent("harness.wait").back(), k.sent);
  }
  base::Error neg = c.Wait(base::Background(), "2025-01-01-p/web", {}, -90 * base::kSecond).error();
  EXPECT_TRUE(base::Is(neg, kErrInvalidWait));
  EXPECT_EQ(neg.Text(), "harness_client: invalid wait: negative timeout -1m30s");
  // The time-out is zero and the first state is known, so the second state alone causes the
  // failure.
  base::Error state = c.Wait(base::Background(), "2025-01-01-p/web", {"exited", "gone"}, {}).error();
  EXPECT_EQ(state.Text(), "harness_client: invalid wait: unknown state \"gone\"");
  // The three table rows; the two waits with bad arguments sent nothing.
  EXPECT_EQ(Sent("harness.wait").size(), 3u);
}

TEST_F(HarnessClient, AWaitWhoseContextEndsClosesItsConnection) {
  // The daemon takes the request but stays silent, so the scripted reply cannot end the wait
  // before the cancellation does.
  Start(R"("harness.wait":{"reply":{"harness":{"harness":"2025-01-01-p/web","state":"exited"}}})",
        R"(,"faults":{"silent_verbs":["harness.wait"]})");
  Client c = Make();
  // The context is cancelled from a second thread, because Wait blocks this one.
  auto [ctx, cancel] = base::WithCancelCause(base::Background());
  std::thread canceller([this, cancel = cancel] {
    // Once the daemon holds the request, the caller gives up.
    (void)vantel::testing::Eventually([&] { return Sent("harness.wait").size() == 1; });
    cancel(base::MakeError("signalled"));
  });
  // An hour's time-out keeps the deadline far away, so a prompt return can only come from the
  // context.
  auto got = c.Wait(ctx, "2025-01-01-p/web", {}, 3600 * base::kSecond);
  // Joined before any assertion that can return, since destroying a joinable std::thread
  // terminates the program.
  canceller.join();
  ASSERT_FALSE(got.ok());
  // The result must be the context's error and not the connection failure that closing it causes
  // in the blocked read.
  EXPECT_EQ(got.error().Text(), ctx.Err().Text());
  auto log = standin_->FrameLog();
  ASSERT_TRUE(log.ok());
  // Polled, because the daemon may log the close only after Wait has returned. A log that cannot
  // be read counts as empty and is tried again.
  EXPECT_TRUE(vantel::testing::Eventually([&] {
    auto l = standin_->FrameLog();
    for (const auto& line : l.ok() ? *l : std::vector<standin::FrameLogLine>{}) {
      if (line.note == "closed by the client") return true;
    }
    return false;
  }));
}

TEST_F(HarnessClient, WakeModesTakeTheLatestValidNoticeOfEachHarness) {
  // For "a", the second and third notices share the newest valid time, so the later one,
  // "pending", wins; the fourth is newer but "soon" is not a mode. Those for "b" each fail one
  // test: a value that is a number, another topic, another tag. "c" has a single good notice.
  Start(R"("notify.latest":{"reply":{"notices":[)"
        R"({"v":1,"id":"1","topic":"session.wake","subject":"h:2025-01-01-p/a","at":"2025-01-01T00:00:01Z","fields":{"wakeable":"pull"}},)"
        R"({"v":1,"id":"2","topic":"session.wake","subject":"h:2025-01-01-p/a","at":"2025-01-01T00:00:02Z","fields":{"wakeable":"push"}},)"
        R"({"v":1,"id":"3","topic":"session.wake","subject":"h:2025-01-01-p/a","at":"2025-01-01T00:00:02Z","fields":{"wakeable":"pending"}},)"
        R"({"v":1,"id":"4","topic":"session.wake","subject":"h:2025-01-01-p/a","at":"2025-01-01T00:00:09Z","fields":{"wakeable":"soon"}},)"
        R"({"v":1,"id":"5","topic":"session.wake","subject":"h:2025-01-01-p/b","at":"2025-01-01T00:00:09Z","fields":{"wakeable":1}},)"
        R"({"v":1,"id":"6","topic":"harness.turn","subject":"h:2025-01-01-p/b","at":"2025-01-01T00:00:09Z","fields":{"wakeable":"push"}},)"
        R"({"v":1,"id":"7","topic":"session.wake","subject":"s:2025-01-01-p/b","at":"2025-01-01T00:00:09Z","fields":{"wakeable":"push"}},)"
        R"({"v":1,"id":"8","topic":"session.wake","subject":"h:2025-01-01-p/c","at":"2025-01-01T00:00:01Z","fields":{"wakeable":"pull"}}]}})");
  Client c = Make();
  auto none = c.WakeAll({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(Sent("notify.latest").empty()) << "no refs, nothing sent";
  auto modes = c.WakeAll({"2025-01-01-p/a", "2025-01-01-p/b", "2025-01-01-p/c"});
  ASSERT_TRUE(modes.ok()) << modes.error().Text();
  // "b" must be missing from the map, not present with an empty mode.
  EXPECT_EQ(*modes, (WakeModes{{"2025-01-01-p/a", "pending"}, {"2025-01-01-p/c", "pull"}}));
  EXPECT_EQ(Sent("notify.latest").back(),
            R"({"topics":["session.wake"],"subjects":["h:2025-01-01-p/a","h:2025-01-01-p/b","h:2025-01-01-p/c"]})");
  auto one = c.Wake("2025-01-01-p/b");
  ASSERT_TRUE(one.ok());
  // Wake turns that absence into an empty string and still succeeds.
  EXPECT_EQ(*one, "");
  // The first ref is valid, yet the malformed second one fails the whole call before it is sent.
  EXPECT_FALSE(c.WakeAll({"2025-01-01-p/a", "bad"}).ok());
  // One request for the three refs and one from Wake; the empty and the malformed list added none.
  EXPECT_EQ(Sent("notify.latest").size(), 2u);
}

TEST_F(HarnessClient, StreamChunksAndErrorChunks) {
  // Each event is one frame and is consumed by one Next, so the calls below must follow this
  // order.
  Start(R"("harness.stream":{"events":[)"
        R"({"verb":"harness.stream","payload":{"kind":"seed","cols":80,"rows":24,"payload":"aGk="}},)"
        R"({"verb":"harness.stream","payload":{"kind":"end","error":"gone","reason":"exited"}},)"
        R"({"verb":"harness.stream","payload":{"kind":"error","error":"harness not live"}},)"
        R"({"verb":"harness.stream","payload":{"error":"unknown verb: harness.stream"}}]})");
  Client c = Make("v0.2.0");
  // A negative first line is rejected in validation, so this call leaves no frame behind for the
  // comparison at the end.
  EXPECT_TRUE(base::Is(c.Stream("2025-01-01-p/web", -1, 0, false).error(), protocol::kErrInvalidHarnessRequest));
  auto s = c.Stream("2025-01-01-p/web", 0, 0, true);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  protocol::SessionSyncChunk chunk;
  // An Error tests true when it holds a failure, so ASSERT_FALSE here means that the read
  // succeeded.
  ASSERT_FALSE((*s)->Next(chunk));
  EXPECT_EQ(chunk.kind, "seed");
  EXPECT_EQ(chunk.payload, "hi");
  // An error under the end kind is data.
  ASSERT_FALSE((*s)->Next(chunk));
  EXPECT_EQ(chunk.kind, "end");
  EXPECT_EQ(chunk.error, "gone");
  base::Error refused = (*s)->Next(chunk);
  EXPECT_TRUE(base::Is(refused, kErrHarnessNotLive));
  EXPECT_EQ(chunk.kind, "error") << "the chunk is handed back too";
  // This chunk has an error and no kind, which counts as a refusal as well; its text names an
  // unknown harness verb, hence the other error type.
  base::Error old = (*s)->Next(chunk);
  EXPECT_TRUE(base::Is(old, kErrTooOld)) << old.Text();
  ASSERT_FALSE((*s)->Close());
  // A single request although Next ran four times. The zero line numbers are left out of the
  // payload.
  EXPECT_EQ(Sent("harness.stream"), (std::vector<std::string>{R"({"harness":"2025-01-01-p/web","no_transcript":true})"}));
}

TEST_F(HarnessClient, AnAttachThatEndsBeforeItsFirstByteIsATooOldDaemon) {
  Start("");  // the stand-in closes a harness stream it does not serve
  auto a = Make().Attach("2025-01-01-p/web", 100, 30, 0, true);
  // Attach succeeds even here, since it only writes its line; the refusal shows at the first Read.
  ASSERT_TRUE(a.ok()) << a.error().Text();
  char buf[16];
  auto got = (*a)->Read(buf, sizeof buf);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), kErrTooOld));
  EXPECT_EQ(got.error().Text(),
            Daemon() + " v0.5.0 predates harness verbs (the harness attach closed before its first byte)");
  auto log = standin_->FrameLog();
  ASSERT_TRUE(log.ok());
  std::string init;
  for (const auto& l : *log) {
    // Keeps the last init line seen; the only connection so far is the one of the attach.
    if (l.kind == "init") init = l.payload();
  }
  // The zero offset is left out, while cols, rows and view are sent.
  EXPECT_EQ(init, R"({"kind":"harness","cols":100,"rows":30,"harness":"2025-01-01-p/web","view":true})");
  EXPECT_FALSE(Make().Attach("2025-01-01-p/web", 1, 1, -1, false).ok()) << "a negative offset is refused";
}

// Uses a bare socket pair in place of the daemon, so the test decides exactly when the byte and
// the end arrive.
TEST(AttachConn, AfterTheFirstByteTheEndIsAnOrdinaryEnd) {
  auto pair = base::SocketPair();
  ASSERT_TRUE(pair.ok());
  auto [ours, theirs] = *pair;
  AttachConn a(ours, Hello{});
  ASSERT_FALSE(theirs->Write("x"));
  // Closed before anything is read: the byte still waits in the socket, so the first Read gets it
  // and the second meets the end.
  ASSERT_FALSE(theirs->Close());
  char buf[4];
  auto one = a.Read(buf, sizeof buf);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(*one, 1u);
  EXPECT_TRUE(a.seen());
  auto end = a.Read(buf, sizeof buf);
  ASSERT_FALSE(end.ok());
  // The same end of stream that would be a TooOldError on a fresh connection stays kEOF, because
  // the first Read has set seen.
  EXPECT_TRUE(base::Is(end.error(), base::kEOF));
}

}  // namespace
}  // namespace harness_client_test
}  // namespace vantel::harness_client
