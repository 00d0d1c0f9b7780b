// `sessions take`, `release` and `takes` as whole processes against the
// daemon stand-in: a take held until the stand-in grants or refuses it, or
// cancelled by a signal; a release by the writer and by another device; the
// take log newest first; and the texts of a failed take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/verbs/sessions_io/sessions_take.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"
#include "cli/internal/routes/route/control_exchange.h"

namespace vantel::verbs::sessions_io {
namespace sessions_take_process_test {
namespace {

using verb_kit::testing::InChannel;

using verb_kit::testing::RunOutcome;
using vantel::testing::Eventually;

class SessionsTakeProcess : public verb_kit::testing::SessionsProcess {
 protected:
  // w1 written by laptop (tui), w2 written by this key as an agent.
  void Start(const std::string& store = "") {
    StartDaemon(R"({"sessions":[)"
                R"({"sid":"w1-0001","name":"w1","state":"live","alive":true,)"
                R"("writer":{"device":"laptop","kind":"tui","fp":"SHA256:other"}},)"
                R"({"sid":"w2-0002","name":"w2","state":"live","alive":true,"writer":{"key":"@alice","kind":"agent"}}])" +
                store + "}");
  }

  // A take run in the background, its outputs in files.
  Background Take(const std::string& address) { return RunInBackground("take", {"sessions", "take", address}); }
  bool Held() { return Requests("session.take").size() == 1; }
};

TEST_F(SessionsTakeProcess, AGrantAfterAWaitPrintsTheWriterLine) {
  Start();
  Background b = Take("alice@local/w1");
  // The waiting line comes once the take has waited a second.
  ASSERT_TRUE(Eventually([&] {
    return vantel::testing::ReadFileOrEmpty(b.err) == "waiting for laptop (tui) to finish…\n";
  })) << vantel::testing::ReadFileOrEmpty(b.err);
  ASSERT_FALSE(daemon_->Command("take-grant"));
  EXPECT_EQ(Finish(b), 0);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.out), "writer w1-0001\n");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.err), "waiting for laptop (tui) to finish…\n") << "printed once";
  ASSERT_EQ(Requests("session.take").size(), 1u);
  EXPECT_NE(Requests("session.take")[0].raw.find(R"({"sid":"w1-0001"})"), std::string::npos);
}

TEST_F(SessionsTakeProcess, ASignalCancelsTheTake) {
  Start();
  Background b = Take("alice@local/w1");
  ASSERT_TRUE(Eventually([&] { return Held(); }));
  ASSERT_TRUE(b.p.has_value());
  ASSERT_FALSE(b.p->Kill(SIGINT));
  EXPECT_EQ(Finish(b), 130);
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(b.out), "");
  const std::string err = vantel::testing::ReadFileOrEmpty(b.err);
  EXPECT_NE(err.find(InChannel("vantel: take cancelled\n")), std::string::npos) << err;
  auto cancels = Requests("session.take.cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_NE(cancels[0].raw.find(R"({"sid":"w1-0001"})"), std::string::npos) << cancels[0].raw;
}

TEST_F(SessionsTakeProcess, RefusalsExitThree) {
  Start(R"(,"take_viewers":[")" + client_auth::testkeys::KeygenFingerprint(key_) + R"("])");
  // A viewer-only key is refused at once.
  RunOutcome viewer = Run({"sessions", "take", "alice@local/w1"});
  EXPECT_EQ(viewer.code, 3);
  EXPECT_EQ(viewer.err, InChannel("vantel: view mode device: this key is enrolled viewer-only\n"));
}

TEST_F(SessionsTakeProcess, TheWritersRefusal) {
  Start();
  Background b = Take("alice@local/w1");
  ASSERT_TRUE(Eventually([&] { return Held(); }));
  ASSERT_FALSE(daemon_->Command("take-refuse writer refused"));
  EXPECT_EQ(Finish(b), 3);
  const std::string err = vantel::testing::ReadFileOrEmpty(b.err);
  EXPECT_NE(err.find(InChannel("vantel: the current writer refused the take-over\n")), std::string::npos) << err;
}

TEST_F(SessionsTakeProcess, ReleaseByTheWriterOnly) {
  Start();
  RunOutcome other = Run({"sessions", "release", "alice@local/w1"});
  EXPECT_EQ(other.code, 3);
  EXPECT_EQ(other.err, InChannel("vantel: this device is not in write mode\n"));
  RunOutcome own = Run({"sessions", "release", "alice@local/w2"});
  EXPECT_EQ(own.code, 0) << own.err;
  EXPECT_EQ(own.out, "released w2-0002\n");
  RunOutcome usage = Run({"sessions", "release"});
  EXPECT_EQ(usage.code, 2);
  EXPECT_NE(usage.err.find("sessions release: takes exactly one <addr>, got 0"), std::string::npos) << usage.err;
}

TEST_F(SessionsTakeProcess, TheTakeLogNewestFirst) {
  Start();
  RunOutcome empty = Run({"sessions", "takes", "alice@local/w1"});
  EXPECT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "no takes recorded\n");
  RunOutcome empty_json = Run({"sessions", "takes", "alice@local/w1", "--json"});
  EXPECT_EQ(empty_json.out, "{\"takes\":[]}\n") << empty_json.err;
  for (int i = 0; i < 9; ++i) {
    ASSERT_FALSE(daemon_->Command("take-log w1-0001 {\"at\":" + std::to_string(1600000000 + i) +
                                  ",\"how\":\"take\",\"by\":{\"device\":\"d" + std::to_string(i) + "\"}}"));
  }
  ASSERT_FALSE(daemon_->Command(
      R"(take-log w1-0001 {"at":1700000000,"how":"accept","by":{"device":"phone","kind":"tui"},"from":{"device":"laptop","kind":"tui","mode":"write"}})"));
  RunOutcome three = Run({"sessions", "takes", "alice@local/w1", "-n", "3"});
  EXPECT_EQ(three.code, 0) << three.err;
  EXPECT_EQ(three.out,
            "2023-11-14T22:13:20Z  accept  phone (tui)  (was laptop (tui))\n"
            "2020-09-13T12:26:48Z  take  d8\n"
            "2020-09-13T12:26:47Z  take  d7\n");
  RunOutcome json = Run({"sessions", "takes", "alice@local/w1", "-n", "1", "--json"});
  EXPECT_EQ(json.out,
            R"({"takes":[{"at":"2023-11-14T22:13:20Z","how":"accept","by":{"device":"phone","kind":"tui"},)"
            R"("from":{"device":"laptop","kind":"tui"}}]})"
            "\n")
      << json.err;
  RunOutcome zero = Run({"sessions", "takes", "alice@local/w1", "-n", "0"});
  EXPECT_EQ(zero.code, 2);
  EXPECT_NE(zero.err.find("sessions takes: -n takes a count of at least 1, got 0"), std::string::npos) << zero.err;
  RunOutcome help = Run({"sessions", "takes", "alice@local/w1", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("take log"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace sessions_take_process_test
}  // namespace vantel::verbs::sessions_io
