#include "cli/internal/trell/trell_view/view_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/unix_socket.h"
#include "base/wait_testutil.h"
#include "cli/internal/trell/trell_view/view_link.h"

namespace vantel::trell_view {
namespace view_server_test {
namespace {

std::string standinTrell() { return vantel::testing::SourceDir() + "/standin/trell/bin/trell"; }

// A view laid out in a temporary root: server socket, state folder, link.
class ViewFixture : public ::testing::Test {
 protected:
  // Only the views folder is made, private from the start so that Check passes; the server socket
  // and the link do not exist until a test makes them.
  void SetUp() override {
    view_ = Named("1a2b3c4d", "1a2b3c4d", tmp_.path()).At(tmp_.Join("trell-views/gw-lab.sock"));
    ASSERT_FALSE(base::MkdirAll(ViewsDir(tmp_.path()), 0700));
  }
  // Nothing else ends a detached server, so one whose pid is missing from servers_ would go on
  // running after the test.
  void TearDown() override {
    for (pid_t p : servers_) ::kill(p, SIGTERM);
  }
  std::string views(const std::string& name) { return tmp_.Join("trell-views/" + name); }
  // The pids of the view servers the stand-in logged.
  std::vector<pid_t> loggedServers() {
    std::vector<pid_t> pids;
    std::istringstream in(vantel::testing::ReadFileOrEmpty(log_));
    for (std::string line; std::getline(in, line);) {
      if (line.find("\"server.run\"") == std::string::npos) continue;
      const std::size_t at = line.find("\"pid\": ");
      // The searched text is 7 characters long, so the number begins at at + 7, and stol stops at
      // the first character that is no digit: "pid": 4321, gives 4321.
      if (at != std::string::npos) pids.push_back(static_cast<pid_t>(std::stol(line.substr(at + 7))));
    }
    return pids;
  }

  // The order of these members matters: log_ is built from tmp_ and log_env_ from log_, and the
  // environment is restored before the folder goes.
  vantel::testing::TempDir tmp_;
  std::string log_ = tmp_.Join("trell.log");
  vantel::testing::ScopedEnv log_env_{"TRELL_STANDIN_LOG", log_};
  vantel::testing::ScopedEnv limit_env_{"VANTEL_TEST_TRELL_LIMIT_MS", "60000"};
  BoxView view_;
  std::vector<pid_t> servers_;
};

TEST_F(ViewFixture, CheckHoldsTheFolderAndSocketToThisUser) {
  const uid_t me = ::getuid();
  EXPECT_FALSE(Check(me, view_));
  const std::string folder = ViewsDir(tmp_.path());

  // Group read and search alone must fail the check: 0750 & 077 leaves 050.
  ASSERT_FALSE(base::Chmod(folder, 0750));
  base::Error e = Check(me, view_);
  EXPECT_TRUE(base::Is(e, kErrSocketFolder));
  EXPECT_EQ(e.Text(), "its socket folder is not a private folder of this user: " + folder);
  ASSERT_FALSE(base::Chmod(folder, 0700));

  // The folder is back at 0700 and still belongs to me, so asking for uid me + 1 fails on the
  // owner alone.
  e = Check(me + 1, view_);
  EXPECT_EQ(e.Text(), "its socket folder is not a private folder of this user: " + folder) << "another owner";

  // A link to a private folder is no private folder.
  BoxView linked = Named("x", "x", tmp_.Join("other"));
  ASSERT_FALSE(base::MkdirAll(tmp_.Join("other"), 0700));
  ASSERT_FALSE(base::Symlink(folder, tmp_.Join("other/trell-views")));
  EXPECT_EQ(Check(me, linked).Text(),
            "its socket folder is not a private folder of this user: " + tmp_.Join("other/trell-views"));

  // A regular file at the socket path passes the folder check and fails in CheckSocket, on its
  // kind.
  ASSERT_FALSE(base::WriteFile(view_.server_sock, "", 0600));
  e = Check(me, view_);
  EXPECT_TRUE(base::Is(e, kErrSocketKind));
  EXPECT_EQ(e.Text(), "its socket path holds something that is not a socket: " + view_.server_sock);
  ASSERT_FALSE(base::Remove(view_.server_sock));

  // ln stays in scope to the end of the test, so a real socket of this user stands at the path for
  // the checks below.
  auto ln = base::ListenUnix(view_.server_sock);
  ASSERT_TRUE(ln.ok());
  EXPECT_FALSE(Check(me, view_));
  // The folder passes for the other user, the socket does not.
  ScopedOps ops({.uid = [me] { return me + 1; }});
  // CheckSocket is called directly because Check would stop at the folder, which belongs to me,
  // and not reach the socket.
  e = CheckSocket(view_.server_sock, me + 1);
  EXPECT_TRUE(base::Is(e, kErrSocketOwner));
  EXPECT_EQ(e.Text(), "its socket belongs to another user: " + view_.server_sock);
  // Probe takes its uid from the overridden ops, so it looks for me + 1 and fails at the folder,
  // before the socket or the server is tried.
  base::Result<bool> probed = Probe(standinTrell(), view_);
  ASSERT_FALSE(probed.ok());
  EXPECT_TRUE(base::Is(probed.error(), kErrSocketFolder));
}

TEST_F(ViewFixture, LinksAreOwnedOrTaken) {
  EXPECT_FALSE(EnsureLink(view_));
  EXPECT_EQ(base::Readlink(view_.sock).value_or(""), view_.server_sock);
  EXPECT_FALSE(EnsureLink(view_)) << "a link to the same socket is fine";

  // Same link name, different server socket: creation fails with kExist, and LinkOwned then finds
  // a target other than the one wanted.
  BoxView other = view_;
  other.server_sock = views("other.sock");
  base::Error e = EnsureLink(other);
  EXPECT_TRUE(base::Is(e, kErrViewNameTaken));
  EXPECT_EQ(e.Text(), "the view name is taken: " + view_.sock + " links to " + view_.server_sock);

  ASSERT_FALSE(base::Remove(view_.sock));
  // With a plain file in the way LinkOwned stops before Readlink, so the text says that it is not
  // a link and names no target.
  ASSERT_FALSE(base::WriteFile(view_.sock, "", 0600));
  EXPECT_EQ(EnsureLink(view_).Text(), "the view name is taken: " + view_.sock + " is not a link");

  // Named without At gives a view that has no link of its own, for which EnsureLink returns early
  // with success.
  BoxView plain = Named("1a2b3c4d", "1a2b3c4d", tmp_.path());
  EXPECT_FALSE(EnsureLink(plain)) << "a view without a link makes none";
  EXPECT_FALSE(base::Lstat(plain.sock)->exists);
}

TEST_F(ViewFixture, OlderLinksAreFoundAndRenamed) {
  // The short root names a folder that does not exist yet; LinksIn gives an empty list for it, so
  // the first search finds nothing.
  ScopedOps ops({.short_root = [&] { return tmp_.Join("rv"); }});
  EXPECT_FALSE(Old(tmp_.path(), view_));
  // Links of other servers and the current link itself are not older ones.
  ASSERT_FALSE(base::Symlink(views("zzz.sock"), views("gw-else.sock")));
  ASSERT_FALSE(EnsureLink(view_));
  EXPECT_FALSE(Old(tmp_.path(), view_));

  ASSERT_FALSE(base::MkdirAll(tmp_.Join("rv"), 0700));
  ASSERT_FALSE(base::Symlink(view_.server_sock, tmp_.Join("rv/short-old.sock")));
  // Old does not need the current link to exist; it compares paths to skip that link and targets
  // to find a match.
  ASSERT_FALSE(base::Remove(view_.sock));
  std::optional<BoxView> old = Old(tmp_.path(), view_);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->sock, tmp_.Join("rv/short-old.sock")) << "the short root is looked at too";
  ASSERT_FALSE(base::Symlink(view_.server_sock, views("gw-old.sock")));
  old = Old(tmp_.path(), view_);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->sock, views("gw-old.sock")) << "the views folder first";
  EXPECT_EQ(old->server_sock, view_.server_sock);
  // LinksIn does not look at targets, so the link to another server is listed as well. The current
  // link was removed above, which leaves two names in sorted order.
  EXPECT_EQ(LinksIn(ViewsDir(tmp_.path())), (std::vector<std::string>{views("gw-else.sock"), views("gw-old.sock")}));

  // Rename removes just the link it is given, so short-old.sock still stands and serves as the
  // older link in the blocked case below.
  EXPECT_FALSE(Rename(*old, view_));
  EXPECT_EQ(base::Readlink(view_.sock).value_or(""), view_.server_sock);
  EXPECT_FALSE(base::Lstat(views("gw-old.sock"))->exists);

  // Blocked: the current name holds a file; the older link stays.
  ASSERT_FALSE(base::Remove(view_.sock));
  ASSERT_FALSE(base::WriteFile(view_.sock, "", 0600));
  // The file at the current name is no symbolic link and gw-else.sock has another target, so the
  // search goes on to the short root and finds short-old.sock.
  base::Error e = Rename(*Old(tmp_.path(), view_), view_);
  const RenameBlocked* blocked = base::As<RenameBlocked>(e);
  ASSERT_NE(blocked, nullptr) << e.Text();
  EXPECT_EQ(blocked->reason, "the view name is taken: " + view_.sock + " is not a link");
  EXPECT_TRUE(base::Lstat(tmp_.Join("rv/short-old.sock"))->is_symlink);

  // An older link that no longer points at the server is left alone.
  ASSERT_FALSE(base::Remove(view_.sock));
  BoxView stale = view_.At(views("stale.sock"));
  ASSERT_FALSE(base::Symlink(views("elsewhere.sock"), stale.sock));
  // Rename still makes the current link and returns success; only the removal is skipped, because
  // the stale link has another target.
  EXPECT_FALSE(Rename(stale, view_));
  EXPECT_TRUE(base::Lstat(stale.sock)->is_symlink);
}

TEST_F(ViewFixture, EnsureStartsASilentServerOnceAndPublishesIt) {
  ViewDeps deps = LiveViewDeps("");
  deps.root = tmp_.path();
  int starts = 0;
  // Copied before deps.start is replaced; the counting wrapper would otherwise call itself.
  auto real_start = deps.start;
  deps.start = [&](const std::string& bin, const std::vector<std::string>& args, const std::string& log) {
    ++starts;
    return real_start(bin, args, log);
  };
  deps.polls = 1000;  // the stand-in is interpreted: give it all the time a slow machine needs
  // The state folder does not exist yet, so this view also shows that Ensure creates its folders,
  // with mode 0700.
  BoxView deep = Named("1a2b3c4d", "1a2b3c4d", tmp_.Join("state")).At(tmp_.Join("state/trell-views/gw-lab.sock"));
  base::Result<bool> started = Ensure(standinTrell(), deps, deep);
  // Taken before the assertions, since a failed ASSERT leaves the test at once and TearDown still
  // has to know the pid.
  servers_ = loggedServers();
  ASSERT_TRUE(started.ok()) << started.error().Text();
  EXPECT_TRUE(*started);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(base::Readlink(deep.sock).value_or(""), deep.server_sock);
  for (const std::string& d : {deep.dir, tmp_.Join("state/trell-views")}) {
    EXPECT_EQ(base::Stat(d)->mode, 0700u) << d;
  }
  EXPECT_EQ(base::Stat(deep.LogPath())->mode, 0600u);

  started = Ensure(standinTrell(), deps, deep);
  ASSERT_TRUE(started.ok());
  EXPECT_FALSE(*started) << "an answering view is not started again";
  EXPECT_EQ(starts, 1);
  ASSERT_EQ(loggedServers().size(), 1u);

  // A link removed meanwhile comes back without a start.
  ASSERT_FALSE(base::Remove(deep.sock));
  // The server answers, so Ensure takes the branch that restores the link and returns false.
  EXPECT_FALSE(*Ensure(standinTrell(), deps, deep));
  EXPECT_TRUE(base::Lstat(deep.sock)->is_symlink);
  EXPECT_TRUE(*Running(standinTrell(), deep));
}

TEST_F(ViewFixture, AServerThatNeverAnswersIsReported) {
  ViewDeps deps{.root = tmp_.path(), .polls = 3};
  int sleeps = 0;
  // Reports success without starting anything, so each of the 3 polls sleeps once, gets no answer,
  // and Ensure ends with kErrServerSilent.
  deps.start = [](const std::string&, const std::vector<std::string>&, const std::string&) { return base::Error(); };
  deps.sleep = [&] { ++sleeps; };
  base::Result<bool> started = Ensure(standinTrell(), deps, view_);
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(base::Is(started.error(), kErrServerSilent));
  EXPECT_EQ(sleeps, 3);
  EXPECT_FALSE(base::Lstat(view_.sock)->exists) << "no link to a silent server";

  // A failed check never starts anything.
  ASSERT_FALSE(base::Chmod(ViewsDir(tmp_.path()), 0755));
  deps.start = [](const std::string&, const std::vector<std::string>&, const std::string&) {
    ADD_FAILURE() << "started";
    return base::Error();
  };
  // MkdirAll leaves the mode of the existing folder at 0755, so Check sees 055 in the group and
  // other bits and Ensure returns before the start.
  EXPECT_TRUE(base::Is(Ensure(standinTrell(), deps, view_).error(), kErrSocketFolder));
  BoxView absent = Named("n", "n", tmp_.Join("none"));
  EXPECT_FALSE(*Running(standinTrell(), absent)) << "no socket folder: not running, nothing made";
  EXPECT_FALSE(base::Stat(tmp_.Join("none"))->exists);
}

// The started server runs in a session other than ours, is no child of ours, and
// writes to its log, appended and private.
TEST_F(ViewFixture, StartServerDetachesTheServer) {
  const std::string log = tmp_.Join("s.log");
  // Text already in the log shows later that the server's output was appended and did not replace
  // it.
  ASSERT_FALSE(base::WriteFile(log, "before\n", 0600));
  ASSERT_FALSE(StartServer(standinTrell(), view_.ServerArgv(), log));
  // The start is detached, so the server's log entry may come after StartServer has returned.
  ASSERT_TRUE(vantel::testing::Eventually([&] { return !loggedServers().empty(); }));
  servers_ = loggedServers();
  const pid_t pid = servers_.front();
  // A session of its own, made by the intermediate process that left it.
  EXPECT_NE(::getsid(pid), ::getsid(0));
  EXPECT_NE(::getpgid(pid), ::getpgid(0));
  std::string stat = vantel::testing::ReadFileOrEmpty("/proc/" + std::to_string(pid) + "/stat");
  // The process name in /proc stat stands in parentheses and may itself hold spaces or
  // parentheses, so the split begins after the last one. For "42 (a b) S 1 42" the fields are S, 1
  // and 42, which puts the parent pid at index 1.
  std::vector<std::string> fields = base::strings::Fields(stat.substr(stat.rfind(')') + 1));
  ASSERT_GE(fields.size(), 2u);
  EXPECT_NE(std::stoi(fields[1]), ::getpid()) << "not our child";
  // Waiting for this line also makes sure that the server listens before Answers asks it below.
  ASSERT_TRUE(vantel::testing::Eventually(
      [&] { return vantel::testing::ReadFileOrEmpty(log).find("listening on") != std::string::npos; }));
  EXPECT_TRUE(vantel::testing::ReadFileOrEmpty(log).starts_with("before\n"));
  // The bracket after the flag shows that --json was the last argument logged.
  EXPECT_NE(vantel::testing::ReadFileOrEmpty(log_).find("\"--json\"]"), std::string::npos);
  EXPECT_TRUE(Answers(standinTrell(), view_));
}

TEST(TrellViewStart, SyncClientRefusesWhenOffOrMissing) {
  {
    vantel::testing::ScopedEnv off("VANTEL_TRELL", "off");
    EXPECT_EQ(SyncClient().error().Text(), "trell: VANTEL_TRELL=off");
  }
  vantel::testing::TempDir empty;
  // PATH holds one empty folder, so the lookup fails even on a machine that has trell installed.
  vantel::testing::ScopedEnv path("PATH", empty.path());
  // Unset here, because a value of off from the surrounding environment would end the call before
  // the PATH lookup.
  vantel::testing::ScopedEnv on("VANTEL_TRELL", std::nullopt);
  EXPECT_EQ(SyncClient().error().Text(), "trell: trell not on PATH");
}

TEST(TrellViewStart, PrintStartedNamesTheBoxAndSocket) {
  struct Sink : base::Writer {
    base::Error Write(std::string_view d) override {
      text += d;
      return {};
    }
    std::string text;
  } sink;
  PrintStarted(sink, "lab\x1b[31m", "/s/v.sock");
  // The search begins after the step glyph and the client name, which come from other modules. The
  // label goes in with an escape sequence and must come out without the escape byte.
  EXPECT_NE(sink.text.find(" trell sync: started the Trell view of lab"), std::string::npos) << sink.text;
  EXPECT_EQ(sink.text.find('\x1b'), std::string::npos);
  EXPECT_TRUE(sink.text.ends_with("; add it once in the Trell app with Add Remote Host…: /s/v.sock\n"));
}

}  // namespace
}  // namespace view_server_test
}  // namespace vantel::trell_view
