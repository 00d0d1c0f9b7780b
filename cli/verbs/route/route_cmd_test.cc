// The route verb in this process over a spool on a temporary root, with
// receivers played by threads that answer through spools of their own, and
// as a whole process for its usage and refusal lines.
#include "cli/verbs/route/route_cmd.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "base/io.h"
#include "base/process.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/route_requests/route_requests.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"

namespace vantel::verbs::route {
namespace route_cmd_test {
namespace {

using transport_spool::Client;
using transport_spool::Spool;

// The two boxes differ in what the verb needs: b1 carries an instance id and the gateway named by
// last_gateway, so a command without --box lands on it, while b2 has neither and serves the cases
// of a box that cannot be asked.
constexpr std::string_view kConfig = R"({"last_gateway": "gw1", "transport_peers": [], "boxes": {
    "b1": {"id": "b1", "name": "build", "gateway_fp": "gw1", "ssh_hosts": ["h2"], "instance_ids": ["inst-1"]},
    "b2": {"id": "b2", "name": "bare", "ssh_hosts": ["h9"]}}})";

// A private HOME with the configuration above, and a spool root of its own
// that every Spool of this test (the verb's and the receivers') shares.
class RouteVerb : public ::testing::Test {
 protected:
  // A base::Error converts to true when something failed, so ASSERT_FALSE here and below means the
  // step succeeded. The configuration has to be on disk before Run, because the verb finds its
  // boxes through HOME.
  void SetUp() override {
    verb_kit::testing::EnsureTree();
    ASSERT_FALSE(base::MkdirAll(build_channel::UserDir(), 0700));
    ASSERT_FALSE(base::WriteFile(build_channel::UserDir() + "/" + std::string(build_channel::Names().ClientConfigFile),
                                 kConfig, 0600));
  }
  // Every call makes a separate object, so the verb and the receivers share nothing in memory and
  // meet only through the files under root_. The name in self is what the expected lines begin
  // with: "alice s101: ...".
  std::shared_ptr<Spool> NewSpool() const {
    auto s = std::make_shared<Spool>();
    s->root = root_;
    s->self = {"alice", ::getuid(), ::getgid()};
    return s;
  }
  // A client record as an attach of pid would write it.
  void Attach(int64_t pid, const std::string& session, std::vector<std::string> instances = {"inst-1"}) {
    // The instances decide which box the client belongs to: with the default inst-1 it is b1's,
    // with inst-9 it is no configured box's. The route text is what `list` prints back.
    Client c{.pid = pid, .session = session, .instances = std::move(instances), .route = "relay r1"};
    ASSERT_FALSE(NewSpool()->WriteClient(c));
  }
  // Answers every request it reads as each of pids, until stopped.
  std::thread Answer(std::vector<int64_t> pids, std::string outcome) {
    // The thread reads stop_ and root_ through this, so a test has to set stop_ and join before
    // the fixture goes away; pids and outcome are copied in.
    return std::thread([this, pids, outcome] {
      std::shared_ptr<Spool> s = NewSpool();
      while (!stop_.load()) {
        // Nothing remembers which requests were answered, so a request still returned by the spool
        // gets the same answer again on each pass. A test therefore can't miss an answer by
        // starting the thread before the verb has written its request.
        for (const transport_spool::Request& r : s->Requests({}, true)) {
          for (int64_t pid : pids) {
            // Built from the request itself: `relay r2` answered as pid 101 gives session "s101"
            // and route "relay r2". The session has to match the name given to Attach, and a cause
            // goes along only with a refusal.
            transport_spool::Result res{.req = r.id, .pid = pid, .session = base::Sprintf("s%d", pid),
                                        .route = "relay " + r.ref, .outcome = outcome,
                                        .cause = outcome == "refused" ? "no stanza" : ""};
            (void)s->WriteResult(res);
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  // Standard error is reachable only through the scoped redirection, while standard output is also
  // handed over directly. The poll is 20 ms instead of the default 150 ms, so short waits still
  // get many looks at the spool.
  int Run(std::vector<std::string> words, base::Duration wait = std::chrono::seconds(3)) {
    verb_kit::ScopedStdio stdio(&out_, &err_);
    return RunRoute(words, out_, Waits{.answers = wait, .poll = std::chrono::milliseconds(20)});
  }

  // Declaration order is construction order: home_ and root_ are computed from dir_, so it has to
  // stay first. Each test gets a fresh fixture and with it an empty spool.
  testing::TempDir dir_;
  testing::ScopedEnv home_{"HOME", dir_.path()};
  std::string root_ = dir_.Join("var/tmp/vantel-transport");
  // Makes the verb's own spool come from NewSpool, so that it lands on root_ as the receivers'
  // spools do. The function runs when the verb asks for a spool, after SetUp.
  route_requests::ScopedNewSpool spool_{[this] { return NewSpool(); }};
  std::atomic<bool> stop_{false};
  base::StringWriter out_, err_;
};

// Client 103 answers as well but belongs to another box, so it neither appears in the output nor
// is waited for.
TEST_F(RouteVerb, EveryExpectedClientAnswersAndTheWaitEndsEarly) {
  Attach(101, "s101");
  Attach(102, "s102");
  Attach(103, "elsewhere", {"inst-9"});  // another box
  std::thread answers = Answer({101, 102, 103}, "switched");
  const auto started = std::chrono::steady_clock::now();
  // The wait would be a minute; every expected answer ends it.
  EXPECT_EQ(Run({"relay", "r2"}, std::chrono::seconds(60)), 0) << out_.data();
  stop_ = true;
  answers.join();
  // Sitting out the whole wait would take 60 seconds and fail this bound; the wide margin leaves
  // room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));
  // Newest record first.
  EXPECT_EQ(out_.data(), "alice s102: switched to relay r2\nalice s101: switched to relay r2\n");
}

// Two answers arrive for two expected clients, so a verb that merely counted answers would stop
// early and lose track of 102. Answers have to be matched to the clients listed when the request
// went out.
TEST_F(RouteVerb, AnUnexpectedAnswerDoesNotStandInForAMissingOne) {
  Attach(101, "s101");
  Attach(102, "s102");
  // 101 and a client that was not attached when the request went out answer;
  // 102 never does.
  std::thread answers = Answer({101, 777}, "switched");
  // One switched client is enough for exit code 0, even though 102 stays silent for the whole 600
  // ms.
  EXPECT_EQ(Run({"relay", "r2"}, std::chrono::milliseconds(600)), 0);
  stop_ = true;
  answers.join();
  EXPECT_EQ(out_.data(), "alice s102: no answer\nalice s101: switched to relay r2\n");
}

// Exit code 1 needs every expected client to have refused. The refusal line shows the cause and
// leaves out the route the receiver sent with it.
TEST_F(RouteVerb, AllRefusedExitsOne) {
  Attach(101, "s101");
  std::thread answers = Answer({101}, "refused");
  EXPECT_EQ(Run({"--box", "build", "ssh", "h2"}), 1);
  stop_ = true;
  answers.join();
  EXPECT_EQ(out_.data(), "alice s101: refused — no stanza\n");
}

// An empty room is reported with code 1, but the request is written first and stays in the spool,
// where the fresh Spool below reads it back. The empty `to` means no account was singled out, and
// the box is described by its instances and gateway.
TEST_F(RouteVerb, NoClientStillWritesTheRequest) {
  EXPECT_EQ(Run({"relay", "r2"}), 1);
  EXPECT_EQ(out_.data(), std::string(build_channel::Names().Client) + " route: no clients attached to this box\n");
  std::vector<transport_spool::Request> left = NewSpool()->Requests({}, true);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].verb, "relay");
  EXPECT_EQ(left[0].ref, "r2");
  EXPECT_EQ(left[0].to, "");
  EXPECT_EQ(left[0].box.instances, std::vector<std::string>{"inst-1"});
  EXPECT_EQ(left[0].box.gateway, "gw1");
}

// --this fills `to` with the spool's own account name, alice, and a relay without an id leaves
// `ref` empty. The code is 1 only because no client is attached.
TEST_F(RouteVerb, ThisNamesTheOwnAccount) {
  EXPECT_EQ(Run({"relay", "--this"}), 1);
  std::vector<transport_spool::Request> left = NewSpool()->Requests({}, true);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].to, "alice");
  EXPECT_EQ(left[0].ref, "");
}

TEST_F(RouteVerb, ListsTheClientsOfTheBox) {
  Attach(101, "s101");
  Attach(103, "s103", {"inst-9"});
  // Without a route the line keeps both separators, which is why the text expected below has two
  // spaces after s104.
  Client bare{.pid = 104, .session = "s104", .instances = {"inst-1"}};
  ASSERT_FALSE(NewSpool()->WriteClient(bare));
  EXPECT_EQ(Run({"list"}), 0);
  std::string text = out_.data();
  EXPECT_NE(text.find("alice s101 relay r1 · last: no request yet\n"), std::string::npos) << text;
  EXPECT_NE(text.find("alice s104  · last: no request yet\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("s103"), std::string::npos) << text;
  // The writer accumulates, so it is replaced before the second run; otherwise the exact
  // comparison would include the first listing.
  out_ = base::StringWriter();
  // Listing a box without instance ids is an empty answer with code 0, whereas asking the same box
  // to switch is refused, as Refusals shows.
  EXPECT_EQ(Run({"list", "--box", "bare"}), 0);
  EXPECT_EQ(out_.data(), "no clients on this box\n");
}

// Code 2 marks a wrong choice on the command line and code 1 a request that can't be carried out;
// the two kinds also go to different streams, and the other stream has to stay empty.
TEST_F(RouteVerb, Refusals) {
  struct Case {
    std::vector<std::string> words;
    int code;
    const char* out;
  } cases[] = {
      {{"list", "--box", "nope"}, 2, "vantel route: no such box \"nope\"\n"},
      {{"ssh", "h7"}, 1, "vantel route: no box has the ssh host \"h7\"\n"},
      {{"--box", "bare", "relay"}, 1, "vantel route: box bare has no recorded ravudid instance id\n"},
  };
  for (const Case& c : cases) {
    out_ = base::StringWriter();
    err_ = base::StringWriter();
    EXPECT_EQ(Run(c.words), c.code);
    // A box that names nothing is a refused choice, on standard error.
    const bool choice = c.words.size() > 1 && c.words[1] == "--box" && c.words[2] == "nope";
    EXPECT_EQ(choice ? err_.data() : out_.data(), verb_kit::testing::InChannel(c.out));
    EXPECT_EQ(choice ? out_.data() : err_.data(), "");
  }
}

// The program itself: usage failures and a box that names nothing on
// standard error, the spool's refusals on standard output.
TEST_F(RouteVerb, WholeProcessUsageAndSpoolRefusals) {
  const std::string elsewhere = dir_.Join("elsewhere");
  ASSERT_FALSE(base::MkdirAll(elsewhere, 0755));
  ASSERT_FALSE(base::MkdirAll(dir_.Join("spool/tmp"), 0755));
  // Set separately because the umask may strip bits from a mode given at creation. The result is a
  // world-writable directory with the sticky bit, like /tmp, holding the link that serves as the
  // spool root.
  ASSERT_EQ(::chmod(dir_.Join("spool/tmp").c_str(), 01777), 0);
  ASSERT_FALSE(base::Symlink(elsewhere, dir_.Join("spool/tmp/root")));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err_start;
  } cases[] = {
      {{"route"}, 2, "", "vantel: route: missing verb\n\n"},
      {{"route", "list", "x"}, 2, "",
       "vantel: route: usage — vantel route ssh <host> | relay [<id|face>] | local | auto | list [--this] [--box "
       "<name>]\n\n"},
      {{"route", "relay", "r1", "r2"}, 2, "", "vantel: route: usage — "},
      {{"route", "list", "--box", "nope"}, 2, "", "vantel route: no such box \"nope\"\n"},
      {{"route", "relay", "r2"}, 1, "vantel route: transport spool: a top folder is a symlink\n", ""},
  };
  for (const Case& c : cases) {
    base::ProcessSpec launch;
    launch.argv = {verb_kit::testing::ProgramBinary()};
    launch.argv.insert(launch.argv.end(), c.args.begin(), c.args.end());
    // The in-process spool override does not reach a child process, so the root travels in the
    // environment. It names the symlink, which only the last case gets far enough to be refused
    // for.
    launch.env = {"HOME=" + dir_.path(), std::string(route_requests::kRootEnv) + "=" + dir_.Join("spool/tmp/root")};
    base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
    ASSERT_FALSE(r.error) << r.error.Text();
    const std::string what = base::strings::Join(c.args, " ");
    EXPECT_EQ(r.status.code, c.code) << what << "\n" << r.out << r.err;
    const std::string err_start = verb_kit::testing::InChannel(c.err_start);
    EXPECT_EQ(r.out, verb_kit::testing::InChannel(c.out)) << what;
    // Compared as a prefix, since a usage failure prints its page after the line; standard output
    // above is compared whole.
    EXPECT_EQ(r.err.substr(0, err_start.size()), err_start) << what;
    // A usage failure's page follows it; a box choice that names nothing is
    // one line.
    if (c.code == 2 && c.err_start.find("no such box") == std::string::npos) {
      EXPECT_NE(r.err.find("client of a box to another route of that box"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace route_cmd_test
}  // namespace vantel::verbs::route
