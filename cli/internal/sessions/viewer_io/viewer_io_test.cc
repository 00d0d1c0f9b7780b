// The viewer's streams against the daemon stand-in: refusals that end a
// stream in one chunk, the live sync of a pty session, the watch's
// acknowledgement and events, the chat history's answers, the device role,
// and closing a stream whose reader waits on a full queue.
#include "cli/internal/sessions/viewer_io/viewer_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"
#include "cli/internal/sessions/take_io/take_io.h"
#include "core/protocol/device.h"

namespace vantel::viewer_io {
namespace viewer_io_test {
namespace {

constexpr auto kWait = std::chrono::seconds(60);

template <class F>
bool Eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Everything a stream delivers until its queue closes; nullopt when it
// stays open past the bound.
template <class T>
std::optional<std::vector<T>> Drain(const base::Chan<T>& queue) {
  std::vector<T> got;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    base::ChanStatus status = base::ChanStatus::kOk;
    std::optional<T> v = queue.RecvUntil(deadline, &status);
    if (v.has_value()) {
      got.push_back(std::move(*v));
      continue;
    }
    if (status == base::ChanStatus::kTimeout) return std::nullopt;
    return got;
  }
}

// One pty session "w1" of 120 x 40, plus the scenario's further members.
constexpr const char* kPtySession =
    R"({"sid":"w1","name":"w1","state":"live","alive":true,"pty":true,"cols":120,"rows":40})";

class ViewerIOTest : public route::testutil::LoggedInStandin {
 protected:
  void StartWith(const std::string& store_extra, const std::string& control_extra = "",
                 const std::string& members = "") {
    Start(std::string(R"("control":{"session.*":{"reply":{"sessions":[)") + kPtySession + "]" + store_extra + "}}" +
          control_extra + "}" + members);
    auth_ = State();
    dial_ = SocketDial(dir_.Join("no-relay.sock"), auth_);
  }
  void Type(const std::string& bytes) {
    auto raw = base::json::Marshal(protocol::SessionInputRequest{.sid = "w1", .bytes = base::json::Bytes(bytes)});
    ASSERT_TRUE(raw.ok());
    ASSERT_FALSE(take_io::AckOnDial(dial_, protocol::kVerbSessionInput, base::json::Raw(*raw)));
  }
  bool Noted(const std::string& note) { return client_auth::testkeys::HasNote(*standin_, note); }

  route::AuthState auth_;
  Dial dial_;
};

TEST_F(ViewerIOTest, AScreenRefusalIsOneEndChunkWithItsError) {
  struct Case {
    std::string control;  // a scripted answer, or none
    std::string sid;
    std::string want;
  } cases[] = {
      {R"(,"session.screen":{"reply":{"error":"unknown verb"}})", "w1", "unknown verb"},
      {R"(,"session.screen":{"reply":{"error":"holder too old for session.screen","end":true}})", "w1",
       "holder too old for session.screen"},
      {"", "nope", "session not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    StartWith("", c.control);
    ViewerIO io = NewViewerIO(dial_, c.sid);
    auto s = io.screen("ansi");
    ASSERT_TRUE(s.ok()) << s.error().Text();
    auto got = Drain(s->queue);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 1u);
    EXPECT_TRUE(got->front().end);
    EXPECT_EQ(got->front().error, c.want);
    s->close();
  }
}

TEST_F(ViewerIOTest, TheScreenOfALiveSessionComesAtItsSize) {
  StartWith("");
  ViewerIO io = NewViewerIO(dial_, "w1");
  auto info = io.info();
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_EQ(info->name, "w1");
  auto missing = NewViewerIO(dial_, "w9").info();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "session not listed");
  auto s = io.screen("ansi");
  ASSERT_TRUE(s.ok()) << s.error().Text();
  std::optional<protocol::SessionScreenChunk> first = s->queue.RecvFor(kWait);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->cols, 120);
  EXPECT_EQ(first->rows, 40);
  EXPECT_FALSE(first->end);
  EXPECT_EQ(std::string(first->payload).rfind("\x1b[H\x1b[2J", 0), 0u);
  s->close();
  s->close();
  EXPECT_TRUE(Drain(s->queue).has_value());
  auto sent = standin_->FrameLog();
  ASSERT_TRUE(sent.ok());
  bool asked = false;
  for (const auto& l : *sent) {
    asked = asked || (l.dir == "in" && l.verb == "session.screen" &&
                      l.raw.find(R"("payload":{"sid":"w1","format":"ansi","follow":true})") != std::string::npos);
  }
  EXPECT_TRUE(asked);
}

TEST_F(ViewerIOTest, SyncSeedsAtThePtySizeThenFollowsUntilTheEnd) {
  StartWith("");
  ViewerIO io = NewViewerIO(dial_, "w1");
  auto s = io.sync(protocol::SessionSyncRequest{.no_transcript = true});
  ASSERT_TRUE(s.ok()) << s.error().Text();
  std::optional<protocol::SessionSyncChunk> seed = s->queue.RecvFor(kWait);
  ASSERT_TRUE(seed.has_value());
  EXPECT_EQ(seed->kind, "seed");
  EXPECT_EQ(seed->cols, 120);
  EXPECT_EQ(seed->rows, 40);
  Type("echo hel''lo; exit\r");
  auto rest = Drain(s->queue);
  ASSERT_TRUE(rest.has_value());
  ASSERT_FALSE(rest->empty());
  EXPECT_EQ(rest->back().kind, "end");
  std::string live;
  for (const auto& c : *rest) {
    if (c.kind == "live") live += std::string(c.payload);
  }
  EXPECT_NE(live.find("hello"), std::string::npos) << live;
  s->close();
  s->close();  // acts once
}

TEST_F(ViewerIOTest, FollowCarriesTheOutputUntilTheProgramEnds) {
  StartWith("");
  ViewerIO io = NewViewerIO(dial_, "w1");
  ASSERT_TRUE(io.info().ok());  // the listing starts the pty session
  auto f = io.follow(-1);
  ASSERT_TRUE(f.ok()) << f.error().Text();
  Type("echo fol''low; exit\r");
  auto got = Drain(f->queue);
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->empty());
  EXPECT_TRUE(got->back().end);
  std::string text;
  for (const auto& c : *got) text += c.text;
  EXPECT_NE(text.find("follow"), std::string::npos) << text;
  f->close();
}

TEST_F(ViewerIOTest, ASyncRefusalIsOneErrorChunk) {
  StartWith("");
  ASSERT_FALSE(standin_->Command("sync-refuse holder too old for session.sync"));
  ViewerIO io = NewViewerIO(dial_, "w1");
  auto s = io.sync(protocol::SessionSyncRequest{.no_transcript = true});
  ASSERT_TRUE(s.ok()) << s.error().Text();
  auto got = Drain(s->queue);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front().kind, "error");
  EXPECT_EQ(got->front().error, "holder too old for session.sync");
  s->close();
}

TEST_F(ViewerIOTest, AWatchIsOpenedOnlyWhenAcknowledged) {
  struct Case {
    std::string store;
    std::string control;
    bool ok;
  } cases[] = {
      {"", "", true},
      {R"(,"watch_ok":false)", "", false},
      {"", R"(,"session.watch":{"reply":{}})", false},
      {"", R"(,"session.watch":{"reply":{"error":"unknown verb"}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store + c.control);
    StartWith(c.store, c.control);
    auto conn = OpenWatch(dial_);
    if (c.ok) {
      ASSERT_TRUE(conn.ok()) << conn.error().Text();
      (void)(*conn)->Close();
    } else {
      ASSERT_FALSE(conn.ok());
      EXPECT_EQ(conn.error().Text(), "session.watch not acknowledged");
      EXPECT_TRUE(base::Is(conn.error(), protocol::kErrWatchNotAcknowledged));
    }
    // Either way the connection is let go.
    EXPECT_TRUE(Eventually([&] { return Noted("closed by the client"); }));
  }
}

TEST_F(ViewerIOTest, TheWatchQueuesSessionEvents) {
  StartWith("");
  ViewerIO io = NewViewerIO(dial_, "w1");
  auto w = io.watch();
  ASSERT_TRUE(w.ok()) << w.error().Text();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  ASSERT_FALSE(standin_->Command(R"(watch-event {"sid":"w2","event":"renamed","text":"x"})"));
  ASSERT_TRUE(io.chatSend("hi", true).Text().empty());
  std::optional<protocol::SessionEvent> renamed = w->queue.RecvFor(kWait);
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ(renamed->sid, "w2");
  EXPECT_EQ(renamed->event, "renamed");
  std::optional<protocol::SessionEvent> chat = w->queue.RecvFor(kWait);
  ASSERT_TRUE(chat.has_value());
  EXPECT_EQ(chat->event, "chat");
  ASSERT_TRUE(chat->chat.has_value());
  EXPECT_EQ(chat->chat->text, "hi");
  EXPECT_TRUE(chat->chat->paste);
  ASSERT_FALSE(standin_->Command("watch-end"));
  auto rest = Drain(w->queue);
  ASSERT_TRUE(rest.has_value());
  EXPECT_TRUE(rest->empty());
  w->close();
}

TEST_F(ViewerIOTest, ChatHistoryAnswers) {
  const std::string seeded = R"(,"chat":{"w1":[{"seq":1,"at":1700000000,"device":"phone","text":"old"},)"
                             R"({"seq":2,"at":1700000001,"device":"laptop","text":"new","paste":true}]})";
  struct Case {
    std::string mode;
    std::string sid;
    std::vector<int64_t> seqs;
    std::string err;
  } cases[] = {
      {"ok", "w1", {1, 2}, ""},
      {"ok", "w9", {}, "session not found"},  // the stand-in lists no w9
      {"empty", "w1", {}, "session.chat.history: unexpected answer"},
      {"join-refused", "w1", {}, "session.chat.history: join refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.sid);
    StartWith(seeded);
    ASSERT_FALSE(standin_->Command("chat-mode " + c.mode));
    auto got = ChatHistory(dial_, c.sid, 0, 0);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      std::vector<int64_t> seqs;
      for (const auto& m : *got) seqs.push_back(m.seq);
      EXPECT_EQ(seqs, c.seqs);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(got.error().Text().find(c.err), std::string::npos) << got.error().Text();
      EXPECT_EQ(base::Is(got.error(), protocol::kErrChatHistoryUnexpected), c.mode == "empty");
    }
  }
  // An empty room is an empty list, not an error; from_seq and max go out.
  StartWith("");
  auto empty = ChatHistory(dial_, "w1", 3, 2);
  ASSERT_TRUE(empty.ok()) << empty.error().Text();
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(Eventually([&] {
    auto log = standin_->FrameLog();
    if (!log.ok()) return false;
    for (const auto& l : *log) {
      if (l.dir == "in" && l.raw.find(R"("payload":{"sid":"w1","from_seq":3,"max":2})") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
}

TEST_F(ViewerIOTest, TheOwnRoleIsViewerOnlyForAViewerKey) {
  StartWith("");
  const std::string own = OwnFP(auth_);
  ASSERT_FALSE(own.empty());
  EXPECT_FALSE(OwnRoleIsViewer(dial_, own));  // enrolled as owner
  EXPECT_FALSE(OwnRoleIsViewer(dial_, "SHA256:not-enrolled"));
  EXPECT_FALSE(OwnRoleIsViewer(dial_, ""));
  auto raw = base::json::Marshal(protocol::DevicesRoleRequest{.fp = own, .role = "viewer"});
  ASSERT_TRUE(raw.ok());
  ASSERT_FALSE(take_io::AckOnDial(dial_, protocol::kVerbDevicesRole, base::json::Raw(*raw)));
  EXPECT_TRUE(OwnRoleIsViewer(dial_, own));

  // A box that refuses the listing.
  StartWith("", R"(,"devices.list":{"reply":{"ok":false,"error":"no"}})");
  EXPECT_FALSE(OwnRoleIsViewer(dial_, own));
}

TEST_F(ViewerIOTest, ClosingAStreamEndsAReaderWaitingOnAFullQueue) {
  StartWith("");
  ViewerIO io = NewViewerIO(dial_, "w1");
  // The sync stream fills with live output nobody takes.
  auto s = io.sync(protocol::SessionSyncRequest{.no_transcript = true});
  ASSERT_TRUE(s.ok()) << s.error().Text();
  // The watch stream fills with events nobody takes.
  auto w = io.watch();
  ASSERT_TRUE(w.ok()) << w.error().Text();
  ASSERT_TRUE(Eventually([&] { return Noted("watch started"); }));
  // One short line of output at a time, each once the last one's chunk is
  // queued, until the queue is full: however the daemon cuts the output into
  // frames, every step adds one and the stream never outruns the daemon's
  // ring (an endless writer did on a busy machine, and the stream ended
  // with a ring gap before the queue was full).
  for (int line = 0; s->queue.Len() < kSyncQueue; ++line) {
    ASSERT_LT(line, 4 * static_cast<int>(kSyncQueue)) << "the queue never filled";
    ASSERT_FALSE(s->queue.Closed()) << "the stream ended before its queue was full";
    const std::size_t queued = s->queue.Len();
    Type("echo line" + std::to_string(line) + "\r");
    ASSERT_TRUE(Eventually([&] { return s->queue.Len() > queued || s->queue.Closed(); }));
  }
  // And one more line: the reader holds its chunk, waiting for room.
  Type("echo waits\r");
  for (std::size_t n = 0; n <= kWatchQueue; ++n) {
    ASSERT_FALSE(standin_->Command(R"(watch-event {"sid":"w1","event":"activity"})"));
  }
  ASSERT_TRUE(Eventually([&] { return w->queue.Len() == kWatchQueue; }));
  EXPECT_EQ(s->queue.Len(), kSyncQueue);
  s->close();
  w->close();
  // Each queue closes with nothing taken from it: the readers ended while
  // they waited for room.
  EXPECT_TRUE(Eventually([&] { return s->queue.Closed(); }));
  EXPECT_TRUE(Eventually([&] { return w->queue.Closed(); }));
  auto synced = Drain(s->queue);
  ASSERT_TRUE(synced.has_value());
  EXPECT_EQ(synced->size(), kSyncQueue);
  auto watched = Drain(w->queue);
  ASSERT_TRUE(watched.has_value());
  EXPECT_EQ(watched->size(), kWatchQueue);
}

struct NullCache : ViewerHistoryCache {
  base::Error Append(const std::vector<CachePage>&) override { return {}; }
  base::Result<std::vector<std::string>> Lines() override { return std::vector<std::string>{}; }
  base::Result<CacheWatermark> Watermark() override { return CacheWatermark{}; }
};

TEST_F(ViewerIOTest, AViewGivesTheViewerItsOperationsCacheAndRole) {
  StartWith("");
  ScopedOpenCacheStep caches([](std::string_view, std::string_view) { return std::make_shared<NullCache>(); });
  struct Seen {
    bool cache = false;
    bool viewer_only = false;
    std::string sid, banner;
    bool listed = false;
  };
  std::vector<Seen> seen;
  base::Error fail;
  bool take = false;
  ScopedRunViewerStep viewer([&](ViewerIO& io, const ViewerOptions& o) {
    Seen s{.cache = io.cache != nullptr, .viewer_only = o.viewer_only, .sid = o.sid, .banner = o.banner};
    s.listed = io.info && io.info().ok();
    seen.push_back(s);
    return ViewerOutcome{.took_write = take, .err = fail};
  });
  const ViewSessionArgs args{.socket = dir_.Join("no-relay.sock"), .gw_fp = "gw", .sid = "w1", .name = "",
                             .auth = auth_, .banner = "taken by phone", .size = nullptr};
  base::StringWriter diag;
  auto describe = [](const base::Error& e) { return "<" + e.Text() + ">"; };
  EXPECT_FALSE(ViewSession(args, diag, describe));
  take = true;
  ViewSessionArgs unsafe = args;
  unsafe.sid = "../w1";
  EXPECT_TRUE(ViewSession(unsafe, diag, describe));
  EXPECT_EQ(diag.data(), "");

  auto raw = base::json::Marshal(protocol::DevicesRoleRequest{.fp = OwnFP(auth_), .role = "viewer"});
  ASSERT_TRUE(raw.ok());
  ASSERT_FALSE(take_io::AckOnDial(dial_, protocol::kVerbDevicesRole, base::json::Raw(*raw)));
  take = false;
  fail = base::MakeError("no screen");
  EXPECT_FALSE(ViewSession(args, diag, describe));
  EXPECT_EQ(diag.data(), std::string(build_channel::Names().Client) + ": view: <no screen>\r\n");

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].cache);
  EXPECT_FALSE(seen[1].cache);  // the sid would leave the cache store
  EXPECT_EQ(seen[0].sid, "w1");
  EXPECT_EQ(seen[0].banner, "taken by phone");
  EXPECT_TRUE(seen[0].listed);
  EXPECT_FALSE(seen[1].listed);
  EXPECT_FALSE(seen[0].viewer_only);
  EXPECT_TRUE(seen[2].viewer_only);
}

TEST(ViewerCache, AnUnsafeSidGetsNoCacheWithoutAsking) {
  std::vector<std::string> asked;
  ScopedOpenCacheStep step([&](std::string_view, std::string_view sid) -> std::shared_ptr<ViewerHistoryCache> {
    asked.emplace_back(sid);
    return std::make_shared<NullCache>();
  });
  struct Case {
    std::string sid;
    bool cache;
  } cases[] = {
      {"w1-0001", true}, {"", false}, {"../etc", false}, {"a/b", false}, {".hidden", false},
      {std::string("a\0b", 3), false}, {"a\x1b[2J", false}, {std::string(129, 'x'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenViewerCache("gw", c.sid) != nullptr, c.cache) << c.sid;
  }
  EXPECT_EQ(asked, std::vector<std::string>{"w1-0001"});
  // Without a step of its own the build opens none.
  ScopedOpenCacheStep none([](std::string_view, std::string_view) { return std::shared_ptr<ViewerHistoryCache>(); });
  EXPECT_EQ(OpenViewerCache("gw", "w1"), nullptr);
}

}  // namespace
}  // namespace viewer_io_test
}  // namespace vantel::viewer_io
