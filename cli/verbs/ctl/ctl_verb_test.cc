/*
 * Checks how `ctl` picks its target and how it fails, partly by running the built program as a
 * child process and partly by calling the verb's functions directly. The process tests compare
 * exit codes and printed text: 2 for a usage failure, 1 when no attach answers, 0 for a lock that
 * finds nothing to lock. They use a temporary folder as both home and runtime root, so the
 * caller's configuration and live attaches stay out of the result. The direct tests cover the
 * search for a socket by block and the match of a label's key against a route.
 */
#include "cli/verbs/ctl/ctl_verb.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "base/files.h"
#include "base/unix_socket.h"
#include "base/testing.h"
#include "base/process.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "cli/internal/sessions/attach_ui/attach_ui.h"

namespace vantel::verbs::ctl {
namespace ctl_verb_test {
namespace {

class CtlSink : public base::Writer {
 public:
  base::Error Write(std::string_view d) override {
    text += d;
    return {};
  }
  std::string text;
};

// Without a newline, find gives npos and substr returns the whole string, so one-line output works
// too.
std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// The usage failures, as the program prints them.
TEST(CtlVerb, UsageFailures) {
  vantel::testing::TempDir tmp;
  struct Case {
    std::vector<std::string> words;
    std::string first_line;
  } cases[] = {
      {{"--json"}, "vantel: ctl: missing command"},
      {{"box1", "info"}, "vantel: ctl: unknown subcommand \"box1\""},
      {{"info"}, "vantel: ctl: no target: give --block <id> or <addr>, or run inside Trell"},
      // An address only counts before the sub-verb.
      {{"info", "alice@local/s1"}, "vantel: ctl: no target: give --block <id> or <addr>, or run inside Trell"},
      {{"--block", "b", "u@b/s", "info"}, "vantel: ctl: --block and <addr> name two targets; give one"},
      {{"--block", "b", "info", "x"}, "vantel: ctl info: takes no arguments"},
      {{"--block", "b", "submit"}, "vantel: ctl submit: needs its text"},
      {{"--block", "b", "upload", "a", "b", "c"}, "vantel: ctl upload: takes <path> and an optional <name>"},
      {{"--block", "b", "compose", "--inside", "--json"},
       "vantel: ctl compose: --inside runs the composer here; it takes no --json"},
      {{"lock", "--all", "--block", "b"}, "vantel: ctl lock: --all locks every attach; give no --block or <addr>"},
      {{"u@b/s", "lock", "--all"}, "vantel: ctl lock: --all locks every attach; give no --block or <addr>"},
      // A passphrase on the command line is refused before any dial.
      {{"--block", "b", "submit", "/lock pw"},
       "vantel: ctl submit: a /lock passphrase is not taken from the command line — lock without one, or type it in "
       "the composer"},
      {{"--block", "b", "run", "/lock", "pw"},
       "vantel: ctl run: a /lock passphrase is not taken from the command line — lock without one, or type it in the "
       "composer"},
  };
  for (const Case& c : cases) {
    base::ProcessSpec how;
    how.argv = {verb_kit::testing::ProgramBinary(), "ctl"};
    how.argv.insert(how.argv.end(), c.words.begin(), c.words.end());
    how.env = {"HOME=" + tmp.path(), "XDG_RUNTIME_DIR=" + tmp.path()};
    // A test run started inside Trell would pass its own block on, and the "no target" cases would
    // then have a target.
    how.unset_env = {"TRELL_BLOCK"};
    base::RunResult r = base::Run(how, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    EXPECT_EQ(r.status.code, 2) << c.first_line;
    // The first line is compared whole; the next check wants the blank line to start exactly where
    // that line ends, so nothing may be printed between the two.
    EXPECT_EQ(firstLine(r.err), verb_kit::testing::InChannel(c.first_line));
    // Then an empty line and the page of the verb.
    EXPECT_TRUE(r.err.find("\n\n" + verb_kit::testing::InChannel("vantel ctl")) == firstLine(r.err).size())
        << r.err;
    EXPECT_NE(r.err.find("\nUsage:\n"), std::string::npos) << r.err;
  }
}

TEST(CtlVerb, NoAttachAndLockAllCount) {
  vantel::testing::TempDir tmp;
  // The block comes from the environment here, not from --block. That gives `info` a target, yet
  // `lock --all` must still accept it, although it refuses a block named by flag.
  auto run = [&](std::vector<std::string> words) {
    base::ProcessSpec how;
    how.argv = {verb_kit::testing::ProgramBinary(), "ctl"};
    how.argv.insert(how.argv.end(), words.begin(), words.end());
    how.env = {"HOME=" + tmp.path(), "XDG_RUNTIME_DIR=" + tmp.path(), "TRELL_BLOCK=blk"};
    return base::Run(how, std::chrono::steady_clock::now() + std::chrono::seconds(60));
  };
  base::RunResult info = run({"info"});
  EXPECT_EQ(info.status.code, 1);
  // The whole of standard error is compared, so a usage page after this line would fail the test:
  // a missing attach is no usage failure.
  EXPECT_EQ(info.err, "! no Vantel attach for block blk ($TRELL_BLOCK)\n");
  base::RunResult lock = run({"lock", "--all"});
  EXPECT_EQ(lock.status.code, 0) << lock.err;
  EXPECT_NE(lock.out.find("locked 0"), std::string::npos) << lock.out;
}

// A dead socket met while searching by block is cleared; by the search it
// answers nothing.
TEST(CtlVerb, DeadSocketIsClearedByABlockSearch) {
  vantel::testing::TempDir tmp;
  auto path = attach_ui::SocketPath(tmp.path(), "g", "s", "dead-ui");
  ASSERT_TRUE(path.ok());
  ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(*path), 0700));
  {
    // The inner scope ends the listener while the second hard link keeps the socket's inode.
    // Moving that link back leaves a socket file at the path with nobody listening, so a connect
    // to it is refused.
    auto ln = base::ListenUnix(*path, 0600);
    ASSERT_TRUE(ln.ok());
    // Leave the file behind as a crashed attach would.
    (void)::link(path->c_str(), (*path + ".keep").c_str());
  }
  ASSERT_FALSE(base::Rename(*path + ".keep", *path));
  // No label matcher is needed: the one socket refuses the connection, so there is no info to
  // match.
  auto found = findBlockUISocket(tmp.path(), "b1", nullptr);
  ASSERT_FALSE(found.ok());
  EXPECT_TRUE(base::Is(found.error(), kErrNoAttachForTarget));
  EXPECT_FALSE(base::Stat(*path).value_or({}).exists);
}

// A label's box key against the gateway an attach reports: a box id or a
// 16-digit gateway prefix that names one box covers only that box's route;
// a key that names no box covers the routes it begins.
TEST(CtlVerb, ALabelKeyCoversTheRouteOfItsBox) {
  // Each gateway is 64 digits whose first 16 differ between the boxes, so a 16-digit cut names
  // exactly one of them.
  const std::string gw1 = std::string(16, 'a') + std::string(48, '1');
  const std::string gw2 = std::string(16, 'b') + std::string(48, '2');
  client_config::Config cfg;
  cfg.BoxSet["0000000a"] = client_config::BoxPref{.ID = "0000000a", .Name = "one", .GatewayFP = gw1};
  cfg.BoxSet["0000000b"] = client_config::BoxPref{.ID = "0000000b", .Name = "two", .GatewayFP = gw2};
  // The 'c' key belongs to no configured box and is compared as a prefix: it covers 'c'x16 +
  // '3'x48 but not gw2. The empty key would begin every route under that rule, so its row pins
  // that it covers none.
  struct Case {
    std::string key, route;
    bool covers;
  } cases[] = {
      {"0000000a", gw1, true},
      {"0000000a", gw2, false},
      {gw1.substr(0, 16), gw1, true},
      {gw1.substr(0, 16), gw2, false},
      {std::string(16, 'c'), std::string(16, 'c') + std::string(48, '3'), true},
      {std::string(16, 'c'), gw2, false},
      {"", gw1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.route);
    EXPECT_EQ(trellKeyCoversRoute(c.key, c.route, cfg), c.covers);
  }
}

}  // namespace
}  // namespace ctl_verb_test
}  // namespace vantel::verbs::ctl
