// `doctor` and `status` as whole processes: a private HOME whose
// configuration enrolls this machine's box for alice, the daemon stand-in on
// the local socket (or stopped), and the relay stand-ins for a relay route.
#include "cli/verbs/doctor/doctor_cmd.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd.h"
#include "base/files.h"
#include "base/io.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/unix_socket.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/verb_support/doctor/doctor_local_state.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/config/ssh_config/ssh_config.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "standin/quillane_harness.h"

namespace vantel::verbs::doctor {
namespace doctor_cmd_test {
namespace {

using verb_kit::testing::InChannel;
using verb_kit::testing::RunOutcome;

// One report row: the mark, the label padded to its column, the detail.
std::string RowText(std::string_view mark, const std::string& label, const std::string& detail) {
  return base::Sprintf("%s %-*s %s", mark, 22, label, detail);
}

std::string Daemon() { return std::string(build_channel::Names().Daemon); }

constexpr char kOneSession[] = R"({"sessions":[
  {"sid":"live0001aaaa","name":"w1","state":"live","alive":true,"holder_version":"v0.4.9.2026.01.01.abcdef12",
   "attached_client_version":"v0.5.0"}]})";

class Doctor : public verb_kit::testing::SessionsProcess {
 protected:
  std::string State() const { return home_.Join("state"); }
  std::string KeyFP() const { return client_auth::testkeys::KeygenFingerprint(key_); }

  // The golden's placeholders filled in; a beta build reads its channel's
  // copy (name.beta.golden), whose columns fit the longer names.
  std::string Golden(const std::string& name) const {
    base::Result<std::string> text =
        base::ReadFile(vantel::testing::SourceDir() + "/cli/verbs/doctor/testdata/" + build_channel::StateName(name));
    EXPECT_TRUE(text.ok()) << name;
    std::string s = text.ok() ? *text : "";
    std::string sock = local_sock_;
    if (base::strings::HasPrefix(sock, home_.path() + "/")) sock = "~/" + sock.substr(home_.path().size() + 1);
    s = base::strings::ReplaceAll(s, "{VERSION}", std::string(build_version::Version()));
    s = base::strings::ReplaceAll(s, "{SHORT}", build_version::Short(build_version::Version()));
    s = base::strings::ReplaceAll(s, "{LOCALSOCKFULL}", local_sock_);
    s = base::strings::ReplaceAll(s, "{LOCALSOCK}", sock);
    s = base::strings::ReplaceAll(s, "{KEY}", key_);
    s = base::strings::ReplaceAll(s, "{FP}", KeyFP());
    s = base::strings::ReplaceAll(s, "{STATE}", State());
    return s;
  }

  // A record of alice's (or another user's) in the local box's bucket.
  std::string Record(const std::string& user, const std::string& pty_sid, int64_t at) {
    vantel::testing::ScopedEnv home("HOME", home_.path());
    vantel::testing::ScopedEnv state("VANTEL_STATE_DIR", State());
    auto s = local_session::Create("local", "local", user, "", at, pty_sid, "/run/x.sock");
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().Text());
    return s.ok() ? (*s)->meta().LocalID : "";
  }
  // Wherever the record lives now: a login moves a route's records into its
  // daemon instance's bucket.
  bool RecordExists(const std::string& id) const {
    vantel::testing::ScopedEnv home("HOME", home_.path());
    vantel::testing::ScopedEnv state("VANTEL_STATE_DIR", State());
    auto all = local_session::ListAll();
    EXPECT_TRUE(all.ok());
    if (!all.ok()) return false;
    for (const auto& [gateway, records] : *all) {
      for (const local_session::Meta& m : records) {
        if (m.LocalID == id) return true;
      }
    }
    return false;
  }

  RunOutcome RunWithInput(const std::vector<std::string>& args, const std::string& input) const {
    std::string in = home_.Join("stdin");
    EXPECT_FALSE(base::WriteFile(in, input, 0600));
    base::ProcessSpec how = Launch(args);
    how.argv = {"/bin/sh", "-c", "exec \"$@\" < \"$0\"", in};
    for (const std::string& a : Launch(args).argv) how.argv.push_back(a);
    base::RunResult r = base::Run(how, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
    return {r.error ? -1 : (r.status.exited() ? r.status.code : -1), r.out, r.err};
  }
};

TEST_F(Doctor, HealthyLocalBoxMatchesTheGolden) {
  StartDaemon(kOneSession, R"("result":{"upload_root":"/srv/uploads","vudo_first":true})");
  ASSERT_FALSE(base::MkdirAll(State(), 0700));
  RunOutcome doctor = Run({"doctor"});
  EXPECT_EQ(doctor.code, 0) << doctor.err;
  EXPECT_EQ(doctor.out, Golden("doctor_local.golden"));
  EXPECT_EQ(doctor.err, "");
  // status prints exactly the same when nothing needs repair.
  RunOutcome status = Run({"status"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(status.out, doctor.out);
  // One login, one listing each.
  EXPECT_EQ(Requests("session.list").size(), 2u);
}

TEST_F(Doctor, UsageFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string err_head;
  } cases[] = {
      {{"status", "--fix"}, "vantel: status: flag provided but not defined: -fix\n"},
      {{"doctor", "extra"}, "vantel: doctor: unexpected argument(s): extra\n"},
      {{"doctor", "--frob"}, "vantel: doctor: flag provided but not defined: -frob\n"},
  };
  for (const Case& c : cases) {
    RunOutcome o = Run(c.args);
    EXPECT_EQ(o.code, 2) << c.args[0];
    const std::string head = InChannel(c.err_head);
    EXPECT_EQ(o.err.substr(0, head.size()), head) << o.err;
  }
}

TEST_F(Doctor, StandInStoppedFailsRowsButExitsZero) {
  ASSERT_FALSE(base::MkdirAll(State(), 0700));
  RunOutcome o = Run({"doctor"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, Golden("doctor_local_down.golden"));
}

TEST_F(Doctor, ConfigSyntaxErrorAddsTheConfigRowFirst) {
  WriteConfig("{\"last_gateway\": ");
  ASSERT_FALSE(base::MkdirAll(State(), 0700));
  RunOutcome o = Run({"status"});
  EXPECT_EQ(o.code, 0) << o.err;
  std::vector<std::string> lines = base::strings::Split(o.out, "\n");
  ASSERT_GE(lines.size(), 3u) << o.out;
  EXPECT_EQ(lines[1], "");
  const std::string head =
      "✗ config                 ~/.vantel/" + std::string(build_channel::Names().ClientConfigFile) + ": ";
  EXPECT_EQ(lines[2].substr(0, head.size()), head) << o.out;
  EXPECT_TRUE(base::strings::HasSuffix(lines[2], " — rows below assume the built-in defaults")) << lines[2];
}

TEST_F(Doctor, FixYesPrunesOnlyThisUsersOrphans) {
  StartDaemon(kOneSession);
  Record("alice", "gone-1", 1);
  Record("alice", "gone-2", 2);
  Record("alice", "gone-3", 3);
  std::string live = Record("alice", "live0001aaaa", 4);
  std::string bobs = Record("bob", "bobs-session", 5);
  RunOutcome o = Run({"doctor", "--fix", "--yes"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("\n✓ local state            pruned 3 orphaned local session(s)\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "");  // no question with --yes
  EXPECT_TRUE(RecordExists(live));
  EXPECT_TRUE(RecordExists(bobs));
  // Nothing left to prune: the next run reports the two records.
  RunOutcome again = Run({"status"});
  EXPECT_NE(again.out.find("✓ local state            " + State() + " ok — 2 local session(s), no orphans\n"),
            std::string::npos)
      << again.out;
}

TEST_F(Doctor, ConsentAnswers) {
  StartDaemon(kOneSession);
  std::string gone = Record("alice", "gone-1", 1);
  // No keeps the record and the failed row; the question went to stderr.
  for (std::string answer : {"n\n", "", "ye\n"}) {
    RunOutcome o = RunWithInput({"doctor", "--fix"}, answer);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, InChannel("vantel doctor: prune 1 orphaned local session(s)? [y/N] "));
    EXPECT_NE(o.out.find(InChannel("✗ local state            1 orphaned local session(s) (bound pty gone) — vantel "
                                   "doctor --fix prunes them\n")),
              std::string::npos)
        << o.out;
    EXPECT_TRUE(RecordExists(gone));
  }
  RunOutcome yes = RunWithInput({"doctor", "--fix"}, "  YES \n");
  EXPECT_EQ(yes.code, 0) << yes.err;
  EXPECT_NE(yes.out.find("pruned 1 orphaned local session(s)"), std::string::npos) << yes.out;
  EXPECT_FALSE(RecordExists(gone));
}

TEST_F(Doctor, StatusNeverAsksAndNeverPrunes) {
  StartDaemon(kOneSession);
  std::string gone = Record("alice", "gone-1", 1);
  RunOutcome o = RunWithInput({"status"}, "y\n");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(RecordExists(gone));
}

TEST_F(Doctor, StateDirThatIsAFile) {
  StartDaemon(kOneSession);
  ASSERT_FALSE(base::WriteFile(State(), "x", 0600));
  RunOutcome o = Run({"doctor", "--fix", "--yes"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("✗ local state            " + State() + " is not a directory\n"), std::string::npos)
      << o.out;
}

TEST_F(Doctor, MissingStateRootCreatedByFix) {
  StartDaemon(kOneSession);
  RunOutcome o = Run({"doctor", "--fix"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("✓ local state            " + State() + " created (0700)\n"), std::string::npos) << o.out;
  struct stat st {};
  ASSERT_EQ(::stat(State().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Doctor, AnSSHRouteIsNeverDialled) {
  StartDaemon(kOneSession);
  ASSERT_FALSE(base::MkdirAll(State(), 0700));
  WriteConfig(R"({"last_gateway": "devbox", "gateways": {"devbox": {"kind": "ssh", "users": [{"name": "alice"}],
    "last_user": "alice"}}})");
  {
    vantel::testing::ScopedEnv home("HOME", home_.path());
    ASSERT_FALSE(ssh_config::Add(ssh_config::DefaultPath(),
                                 ssh_config::Stanza{.Alias = "devbox", .Socket = "/run/ravudid/local.sock"}));
  }
  RunOutcome o = Run({"doctor"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("\n! ssh                    devbox:/run/ravudid/local.sock — configured, NOT CHECKED (a "
                       "read-only verb never opens an ssh connection)\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("\n" +
                       RowText("!", Daemon() + " reachable",
                               InChannel("NOT CHECKED — an ssh route is dialed only when a session opens; run "
                                         "`vantel ssh devbox` to try it")) +
                       "\n! auth                   NOT CHECKED — nothing was dialed, so no key was offered\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("orphan scan skipped (no live session list)"), std::string::npos) << o.out;
  EXPECT_EQ(Connections(), 0);
}

TEST_F(Doctor, NoGatewayUserNamesTheRemedy) {
  StartDaemon(kOneSession);
  ASSERT_FALSE(base::MkdirAll(State(), 0700));
  WriteConfig(R"({"last_gateway": "local", "gateways": {"local": {"kind": "local"}}})");
  RunOutcome o = Run({"status"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("\n" + RowText("✗", Daemon() + " reachable", "skipped — no gateway user") +
                       InChannel("\n✗ auth                   no gateway user — pass -user <name> or: vantel gateways "
                                 "user local add <user>\n")),
            std::string::npos)
      << o.out;
  // The -user flag fills the gap.
  RunOutcome with_user = Run({"--user", "alice", "status"});
  EXPECT_NE(with_user.out.find("session.list ok — 1 session(s) as alice"), std::string::npos) << with_user.out;
}

TEST_F(Doctor, MissingDefaultKeyIsGeneratedOnce) {
  StartDaemon(kOneSession);
  ASSERT_FALSE(base::MkdirAll(State(), 0700));
  base::ProcessSpec how = Launch({"status"});
  how.argv = {verb_kit::testing::ProgramBinary(), "status"};  // no -i: the default key
  how.unset_env.push_back("SSH_AUTH_SOCK");
  const std::string key = home_.Join(".vantel/id_ed25519");
  base::RunResult first = base::Run(how, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
  ASSERT_TRUE(first.status.success()) << first.err;
  const std::string fp = client_auth::testkeys::KeygenFingerprint(key);
  EXPECT_NE(first.out.find("\n✓ identity               generated " + key + " " + fp + "\n"), std::string::npos)
      << first.out;
  // The key is not enrolled: the daemon answered and refused it.
  EXPECT_NE(first.out.find("\n" + RowText("✓", Daemon() + " reachable", Daemon() + " answered (auth handshake reached)") +
                           "\n✗ auth "),
            std::string::npos)
      << first.out;
  base::RunResult second = base::Run(how, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
  ASSERT_TRUE(second.status.success()) << second.err;
  EXPECT_EQ(second.out.find("generated"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find(" " + fp + "\n"), std::string::npos) << second.out;
}

// Root connects to any socket whatever its mode: as root the program runs as
// the user nobody, in a home of nobody's, against a local socket it may not
// use.
TEST(DoctorLocalLink, PermissionDeniedNamesTheSocketMode) {
  const bool root = ::geteuid() == 0;
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_TRUE(!root || nobody != nullptr);
  vantel::testing::TempDir dir;
  ASSERT_FALSE(base::Chmod(dir.path(), 0755));
  const std::string home = dir.Join("home");
  const auto& names = build_channel::Names();
  const std::string data = home + "/" + std::string(names.UserDir) + "/" + std::string(names.UserDataDir);
  ASSERT_FALSE(base::MkdirAll(data, 0700));
  ASSERT_FALSE(base::WriteFile(home + "/" + std::string(names.UserDir) + "/" + std::string(names.ClientConfigFile),
                               R"({"last_gateway": "local", "gateways": {"local": {"kind": "local"}}})", 0600));
  auto ln = base::ListenUnix(data + "/local.sock", 0000);
  ASSERT_TRUE(ln.ok()) << ln.error().Text();
  if (root) {
    base::ProcessSpec chown;
    chown.argv = {"chown", "-R", std::to_string(nobody->pw_uid) + ":" + std::to_string(nobody->pw_gid), home};
    ASSERT_TRUE(base::Run(chown, base::Deadline{}).status.success());
  }
  // The build folder need not be readable by nobody; the copy's folder is.
  auto self = base::ReadRegularFile(verb_kit::testing::ProgramBinary(), std::size_t(1) << 30);
  ASSERT_TRUE(self.ok()) << self.error().Text();
  const std::string copy = dir.Join("vantel");
  ASSERT_FALSE(base::WriteFile(copy, *self, 0755));

  base::ProcessSpec launch;
  launch.argv = {copy, "status"};
  if (root) launch.argv.insert(launch.argv.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  launch.env = {"HOME=" + home, "VANTEL_STATE_DIR=" + home + "/state"};
  launch.unset_env = {"VANTEL_SID", "VANTEL_HARNESS", "QUILLANE_TRANSPORT_SOCK", "LOOP_BOUND_PROJECT",
                      "SSH_AUTH_SOCK"};
  launch.dir = home;
  base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.status.code, 0) << r.err;
  const std::string sock = "~/" + std::string(names.UserDir) + "/" + std::string(names.UserDataDir) + "/local.sock";
  EXPECT_NE(r.out.find("\n✗ local                  " + sock +
                       " — permission denied on the local link — the listener's socket mode is wrong; fix it "
                       "before retrying\n"),
            std::string::npos)
      << r.out << r.err;
}

// In the process itself, so that the removal can be made to fail: a
// failed repair is the one thing that changes the exit code.
TEST_F(Doctor, InjectedFailureOfTheSecondRemovalExitsOne) {
  verb_kit::testing::EnsureTree();
  StartDaemon(kOneSession);
  std::string first = Record("alice", "gone-1", 30);
  std::string second = Record("alice", "gone-2", 20);
  std::string third = Record("alice", "gone-3", 10);
  vantel::testing::ScopedEnv home("HOME", home_.path());
  vantel::testing::ScopedEnv state("VANTEL_STATE_DIR", State());
  vantel::testing::ScopedEnv relay_socket("QUILLANE_TRANSPORT_SOCK", std::nullopt);
  auto cfg = std::make_shared<client_config::Config>();
  ASSERT_FALSE(verb_kit::LoadVerbConfig(*cfg));
  int calls = 0;
  vantel::doctor::ScopedRemoveRecord fail([&](std::string_view bucket, std::string_view id) {
    if (++calls == 2) return base::PathError("unlinkat", id, EACCES);
    return local_session::Remove(bucket, id);
  });
  const std::shared_ptr<route::Route> saved = route::SelectedRoute();
  base::StringWriter out;
  int code = RunDiagnostic("doctor", "", "", key_, cfg, {}, {"--fix", "--yes"}, out);
  route::SelectRoute(saved);
  EXPECT_EQ(code, 1) << out.data();
  const std::string err = "prune " + second + ": unlinkat " + second + ": permission denied";
  EXPECT_EQ(base::strings::Count(out.data(), "local state"), 1) << out.data();
  EXPECT_NE(out.data().find("\n✗ local state            " + err + "\n"), std::string::npos) << out.data();
  EXPECT_TRUE(base::strings::HasSuffix(out.data(), InChannel("\nvantel doctor --fix: ") + err + "\n")) << out.data();
  EXPECT_FALSE(RecordExists(first));
  EXPECT_TRUE(RecordExists(second));
  EXPECT_TRUE(RecordExists(third));
}

}  // namespace
}  // namespace doctor_cmd_test
}  // namespace vantel::verbs::doctor

namespace vantel::verbs::doctor {
namespace doctor_cmd_test {
namespace {

using verb_kit::testing::RunOutcome;

// A relayed box: the relay daemon stand-in hands gw-a's streams to the
// daemon stand-in; the relay tool's stand-in exports gw-a with relay r1 and
// answers its doctor verb as the scenario says.
class DoctorOverARelay : public verb_kit::testing::SessionsProcess {
 protected:
  void SetUp() override {
    verb_kit::testing::SessionsProcess::SetUp();
    StartDaemon(kOneSession);
    ASSERT_FALSE(base::MkdirAll(home_.Join("state"), 0700));
  }

  // The relay daemon with this status answer (a JSON member of its
  // scenario), the tool with this doctor member.
  void StartRelay(const std::string& status_member, const std::string& doctor_member) {
    auto relay = standin::QuillaneStandin::Start(
        {.scenario_json = R"({"ravudid_sockets":{"gw-a":)" + base::Quote(daemon_->socket_path()) + "}" +
                          (status_member.empty() ? "" : "," + status_member) + "}"});
    ASSERT_TRUE(relay.ok()) << relay.error().Text();
    relay_ = std::move(*relay);
    WriteScenario(doctor_member);
    WriteRelayConfig(standin::QuillaneBinDir() + "/quillane-cli", relay_->socket_path());
  }
  void WriteScenario(const std::string& doctor_member) {
    ASSERT_FALSE(base::WriteFile(scenario_,
                                 R"({"routes":{"fixture":)" +
                                     base::Quote(vantel::testing::SourceDir() +
                                                 "/cli/verbs/testdata/gateways_two_relays.json") +
                                     "}" + (doctor_member.empty() ? "" : "," + doctor_member) + "}",
                                 0600));
  }
  void WriteRelayConfig(const std::string& bin, const std::string& socket) {
    WriteConfig(base::Sprintf(R"({"quillane_bin": %s, "socket": %s, "last_gateway": "gw-a",
      "boxes": {"0000000a": {"id": "0000000a", "gateway_fp": "gw-a", "users": [{"name": "alice"}], "last_user": "alice"}}})",
                              base::Quote(bin), base::Quote(socket)));
  }
  // The report's row of a label (its first line), "" when there is none.
  static std::string RowOf(const std::string& out, const std::string& label) {
    for (const std::string& line : base::strings::Split(out, "\n")) {
      if (line.size() > 4 && base::strings::HasPrefix(line.substr(line.find(' ') + 1), label + " ")) return line;
    }
    return "";
  }
  std::string scenario_ = home_.Join("quillane-scenario.json");
  vantel::testing::ScopedEnv scenario_env_{"QUILLANE_STANDIN_SCENARIO", scenario_};
  std::unique_ptr<standin::QuillaneStandin> relay_;
};

constexpr char kRelayStatus[] = R"("status":{"record":{"ok":true,"gw_id":"gw-a","relays":[
  {"id":"r1","ws":"wss://r1.example:443/ws","last_err":"failed to WebSocket dial: failed to send handshake request: Get \"wss://r1.example:443/ws\": dial tcp 10.0.0.1:443: connect: connection refused"},
  {"id":"r2","ws":"relay.example:443","last_ok":"12:00:00","streams":2}]}})";

TEST_F(DoctorOverARelay, TheWholeChainThroughTheRelay) {
  StartRelay(kRelayStatus, R"("doctor":{"lines":["✓ relay binding ok","  ✓ carriers ok"]})");
  RunOutcome o = Run({"doctor"});
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string bin = standin::QuillaneBinDir() + "/quillane-cli";
  const std::string pad(25, ' ');
  const std::string want_rows =
      RowText("✓", "quillane", bin + " doctor passed") + "\n" +
      RowText("✓", "identity", "key file " + key_ + " " + client_auth::testkeys::KeygenFingerprint(key_)) + "\n" +
      RowText("✓", "socket", relay_->socket_path()) + "\n" +
      RowText("✓", "daemon", "gateway=gw-a · 2 active pair(s)") + "\n" +
      RowText("✓", "relays", "1 ok · 1 failed · preferred r1 (prio 1)") + "\n" +
      pad + "✗ r1.example:443           — dial: connection refused\n" +
      pad + "✓ r2                       — last ok 12:00:00 (2 streams)\n" +
      RowText("✓", Daemon() + " reachable", "session.list ok — 1 session(s) as alice") + "\n" +
      RowText("✓", "auth", "key auth ok") + "\n";
  EXPECT_NE(o.out.find("\n\n" + want_rows), std::string::npos) << o.out;
  // The relay program's report comes last, indented.
  EXPECT_TRUE(base::strings::HasSuffix(o.out, "\nquillane\n    ✓ relay binding ok\n      ✓ carriers ok\n")) << o.out;
}

TEST_F(DoctorOverARelay, QuillaneRowByOutcome) {
  StartRelay("", "");
  const std::string bin = standin::QuillaneBinDir() + "/quillane-cli";
  struct Case {
    std::string doctor;
    std::string row;
  } cases[] = {
      {R"("doctor":{"lines":["✓ ok"]})", RowText("✓", "quillane", bin + " doctor passed")},
      {R"("doctor":{"lines":["✓ ok","  ✗ relay r1 unreachable"]})",
       RowText("✗", "quillane", bin + " doctor reported failures")},
      {R"("doctor":{"lines":["✓ ok"],"exit":1})", RowText("✗", "quillane", bin + " doctor reported failures")},
      {R"("doctor":{"unknown_command":true})",
       RowText("✗", "quillane", bin + " has no doctor verb — upgrade quillane-cli (see the daemon row below)")},
  };
  for (const Case& c : cases) {
    WriteScenario(c.doctor);
    RunOutcome o = Run({"status"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(RowOf(o.out, "quillane"), c.row) << o.out;
  }
}

TEST_F(DoctorOverARelay, MissingToolGivesTheInstallHintAndTheSocketStillRuns) {
  StartRelay("", "");
  // The route export comes from the stand-in tool on PATH; the configured
  // tool is missing.
  const std::string missing = home_.Join("no-such-quillane-cli");
  WriteRelayConfig(missing, relay_->socket_path());
  RunOutcome o = Run({"doctor", "--fix"});
  EXPECT_EQ(o.code, 0) << o.out;  // a missing tool is never a repair failure
  EXPECT_EQ(RowOf(o.out, "quillane"),
            RowText("✗", "quillane",
                    missing + " not installed — install: download https://get.quillane.dev/cli/install.sh, read it, "
                              "then run it with sh"))
      << o.out;
  EXPECT_EQ(RowOf(o.out, "socket"), RowText("✓", "socket", relay_->socket_path())) << o.out;
}

TEST_F(DoctorOverARelay, FixWithTheToolFailingExitsOne) {
  StartRelay("", R"("doctor":{"lines":["✗ binding broken"],"fix_exit":3})");
  RunOutcome o = Run({"doctor", "--fix", "--yes"});
  EXPECT_EQ(o.code, 1) << o.out;
  EXPECT_TRUE(base::strings::HasSuffix(o.out, InChannel("\nquillane\n    ✗ binding broken\n\nvantel doctor --fix: ") + "quillane leg: exit status 3\n"))
      << o.out;
  // Without --fix the same failure leaves the exit code alone.
  RunOutcome plain = Run({"doctor"});
  EXPECT_EQ(plain.code, 0) << plain.out;
}

TEST_F(DoctorOverARelay, DaemonStatusModes) {
  struct Case {
    std::string status;
    std::string row;
  } cases[] = {
      {R"("status":{"non_json":"not a record"})",
       RowText("✓", "daemon", "ok (status op unsupported — upgrade quillane-cli for relay detail)")},
      {R"("status":{"error":"gateway binding missing"})",
       RowText("✗", "daemon", "status query failed: daemon: gateway binding missing")},
  };
  for (const Case& c : cases) {
    StartRelay(c.status, "");
    RunOutcome o = Run({"status"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(RowOf(o.out, "daemon"), c.row) << o.out;
    EXPECT_EQ(RowOf(o.out, "relays"), "") << o.out;
    // The login still runs over the relay.
    EXPECT_EQ(RowOf(o.out, "auth"), RowText("✓", "auth", "key auth ok")) << o.out;
    relay_.reset();
  }
}

TEST_F(DoctorOverARelay, SocketThatCannotAnswerEndsTheChain) {
  StartRelay("", "");
  const std::string dead = home_.Join("dead.sock");
  WriteConfig(base::Sprintf(R"({"quillane_bin": %s, "socket": %s, "autostart": false, "last_gateway": "gw-a",
      "boxes": {"0000000a": {"id": "0000000a", "gateway_fp": "gw-a", "users": [{"name": "alice"}], "last_user": "alice"}}})",
                            base::Quote(standin::QuillaneBinDir() + "/quillane-cli"), base::Quote(dead)));
  RunOutcome o = Run({"doctor"});
  EXPECT_EQ(o.code, 0) << o.err;
  std::string socket_row = RowOf(o.out, "socket");
  EXPECT_TRUE(base::strings::HasPrefix(socket_row, "✗ socket ")) << o.out;
  EXPECT_EQ(RowOf(o.out, "daemon"), "");
  EXPECT_EQ(RowOf(o.out, "auth"), "");
  EXPECT_EQ(RowOf(o.out, "local state"),
            RowText("✓", "local state",
                    home_.Join("state") + " ok — 0 local session(s); orphan scan skipped (no live session list)"))
      << o.out;
  EXPECT_NE(o.out.find(InChannel("\nversions\n    vantel ")), std::string::npos);
  EXPECT_NE(o.out.find(base::Sprintf("    %-20s unknown (daemon not reached)\n", Daemon())), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("uploads"), std::string::npos);
}

}  // namespace
}  // namespace doctor_cmd_test
}  // namespace vantel::verbs::doctor
