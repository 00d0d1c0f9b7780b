// The take operations against the daemon stand-in: a take held by the daemon
// and granted, refused or abandoned through the stop mark, a cancel beside
// it, the session's entry by exact sid, and the take log with its refusals.
#include "cli/internal/sessions/take_io/take_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "base/wait_testutil.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/sessions/take_io/take_text.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/logged_in_standin_test.h"

namespace vantel::take_io {
namespace take_io_test {
namespace {

using vantel::testing::Eventually;

class TakeIOTest : public route::testutil::LoggedInStandin {
 protected:
  void StartWith(const std::string& store_extra, const std::string& control_extra = "") {
    Start(R"("control":{"session.*":{"reply":{"sessions":[)"
          R"({"sid":"w1abc","name":"work","state":"live","alive":true,)"
          R"("writer":{"device":"laptop","kind":"tui","fp":"SHA256:other"}}])" +
          store_extra + "}}" + control_extra + "}");
    auth_ = State();
    dial_ = [this] { return route::openControl(dir_.Join("no-relay.sock"), auth_); };
  }
  TakeIO IO(const std::string& sid = "w1abc") { return NewTakeIO(dial_, sid); }

  // Runs a take on its own thread; its result arrives on the queue.
  base::Chan<base::Error> TakeAsync(StopMark stop) {
    base::Chan<base::Error> done(1);
    std::thread([io = IO(), stop, done] { (void)done.Send(io.take(stop)); }).detach();
    return done;
  }
  bool Held() {
    auto info = IO().info();
    return info.ok() && info->take.has_value();
  }
  int Logged(std::string_view verb) {
    int n = 0;
    auto log = standin_->FrameLog();
    if (!log.ok()) return 0;
    for (const auto& l : *log) n += l.kind == "control" && l.dir == "in" && l.verb == verb ? 1 : 0;
    return n;
  }

  route::AuthState auth_;
  Dial dial_;
};

TEST_F(TakeIOTest, AHeldTakeIsGrantedOrRefused) {
  StartWith("");
  struct Case {
    std::string command;
    std::string want;  // "" for a grant
  };
  for (const Case& c : std::vector<Case>{{"take-grant", ""}, {"take-refuse writer refused", "writer refused"}}) {
    base::Chan<base::Error> done = TakeAsync(StopMark(0));
    ASSERT_TRUE(Eventually([&] { return Held(); })) << c.command;
    ASSERT_FALSE(standin_->Command(c.command));
    std::optional<base::Error> err = done.Recv();
    ASSERT_TRUE(err.has_value());
    if (c.want.empty()) {
      EXPECT_FALSE(*err) << err->Text();
    } else {
      EXPECT_NE(err->Text().find(c.want), std::string::npos) << err->Text();
      EXPECT_FALSE(IsTakeCancelled(*err));
    }
  }
}

// The stop mark closes the connection under the read: the take ends at once
// as cancelled, though the daemon never answered. A cancel goes on a
// connection of its own and ends the daemon's wait with its own text.
TEST_F(TakeIOTest, TheStopMarkEndsAWaitingTake) {
  StartWith("");
  StopMark stop(0);
  base::Chan<base::Error> done = TakeAsync(stop);
  ASSERT_TRUE(Eventually([&] { return Held(); }));
  stop.Close();
  std::optional<base::Error> err = done.Recv();
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(base::Is(*err, kErrTakeCancelled)) << err->Text();
  EXPECT_EQ(Logged("session.take.cancel"), 0);
  // The daemon saw the taker go.
  EXPECT_TRUE(Eventually([&] { return !Held(); }));

  base::Chan<base::Error> second = TakeAsync(StopMark(0));
  ASSERT_TRUE(Eventually([&] { return Held(); }));
  EXPECT_FALSE(IO().cancel());
  err = second.Recv();
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(IsTakeCancelled(*err)) << err->Text();
  EXPECT_EQ(Logged("session.take.cancel"), 1);

  // A mark set before the take even dials still answers cancelled.
  StopMark early(0);
  early.Close();
  EXPECT_TRUE(base::Is(IO().take(early), kErrTakeCancelled));
}

TEST_F(TakeIOTest, InfoMatchesTheWholeSidOnly) {
  StartWith("");
  auto info = IO().info();
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_EQ(info->name, "work");
  for (const std::string sid : {"w1", "W1ABC", "w1abcd"}) {
    auto none = IO(sid).info();
    ASSERT_FALSE(none.ok()) << sid;
    EXPECT_EQ(none.error().Text(), "session not found") << sid;
  }
}

TEST_F(TakeIOTest, TheTakeLogAndItsRefusals) {
  StartWith("");
  for (int i = 0; i < 4; ++i) {
    ASSERT_FALSE(standin_->Command("take-log w1abc {\"at\":" + std::to_string(1700000000 + i) +
                                   ",\"how\":\"take\",\"by\":{\"device\":\"d" + std::to_string(i) + "\"}}"));
  }
  auto some = IO().takes(2);
  ASSERT_TRUE(some.ok()) << some.error().Text();
  ASSERT_EQ(some->size(), 2u);
  EXPECT_EQ((*some)[0].by.device, "d2");
  EXPECT_EQ((*some)[1].at, 1700000003);
  auto all = IO().takes(0);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 4u);
  // A max of 0 is left out of the request.
  auto log = standin_->FrameLog();
  ASSERT_TRUE(log.ok());
  std::vector<std::string> raws;
  for (const auto& l : *log) {
    if (l.kind == "control" && l.dir == "in" && l.verb == "session.takes") raws.push_back(l.raw);
  }
  ASSERT_EQ(raws.size(), 2u);
  EXPECT_NE(raws[0].find("\"max\":2"), std::string::npos) << raws[0];
  EXPECT_EQ(raws[1].find("max"), std::string::npos) << raws[1];
  EXPECT_FALSE(IO().accept("SHA256:x", 0)) << "accept acks";
}

TEST_F(TakeIOTest, AnOkFalseLogWithoutTextIsNotAcknowledged) {
  StartWith("", R"(,"session.takes":{"reply":{"ok":false}})");
  auto got = IO().takes(3);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Text().find("session.takes not acknowledged"), std::string::npos) << got.error().Text();
}

TEST(TakeTexts, FailuresAndTheirExitCodes) {
  struct Case {
    std::string err;
    std::string text;
    int code;
  };
  const std::vector<Case> cases = {
      {"", "", 0},
      {"vantel: session.take: take cancelled", "take cancelled", 130},
      {"vantel: session.take: read-only device", "view mode device: this key is enrolled viewer-only", 3},
      {"vantel: session.take: writer refused", "the current writer refused the take-over", 3},
      {"session.take: take already pending (phone)", "session.take: take already pending (phone)", 3},
      {"vantel: session.take: unknown verb session.take",
       "the gateway's ravudid predates session.take; an interactive attach (`vantel <addr>`) still takes the session "
       "over the old way",
       1},
  };
  for (const Case& c : cases) {
    const base::Error err = c.err.empty() ? base::Error() : base::Error::New(c.err);
    const auto [text, code] = takeExit(err);
    EXPECT_EQ(text, verb_kit::testing::InChannel(c.text)) << c.err;
    EXPECT_EQ(code, c.code) << c.err;
  }
  EXPECT_EQ(takeExit(take_io::kErrTakeCancelled), (std::pair<std::string, int>{"take cancelled", 130}));
  EXPECT_EQ(takesFailText(base::Error::New("vantel: session.takes: unknown verb session.takes")),
            verb_kit::testing::InChannel("the gateway's ravudid predates session.takes and keeps no take log"));
}

}  // namespace
}  // namespace take_io_test
}  // namespace vantel::take_io
