// What the verbs say as a new user meets them, as whole processes on a
// private HOME against the daemon stand-in: tables of command lines and the
// exit code, standard output and standard error each gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/utf8.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/sessions_testutil.h"
#include "standin/harness.h"

namespace vantel::verbs {
namespace verb_texts_process_test {
namespace {

using verb_kit::testing::Prog;
using verb_kit::testing::RunOutcome;

class VerbTexts : public verb_kit::testing::SessionsProcess {
 protected:
  // The page `<words> --help` prints: what a usage failure shows after its
  // diagnosis.
  std::string Page(const std::vector<std::string>& words) {
    std::vector<std::string> args = words;
    args.emplace_back("--help");
    const RunOutcome r = Run(args);
    EXPECT_EQ(r.code, 0) << base::strings::Join(words, " ") << ": " << r.err;
    return r.out;
  }
};

// ---- Refusals: unknown flags, empty synopses, the stream errors go to, and
// a verb that needs a terminal run without one.

struct RefusalRow {
  std::vector<std::string> words;
  int code;
  std::string out;
  // The diagnosis after "<program>: ", one line.
  std::string diagnosis;
  // The verb whose page follows the diagnosis after an empty line; none
  // when the diagnosis stands alone.
  std::vector<std::string> page;
};

TEST_F(VerbTexts, RefusalsSayWhatStoppedThemInOneForm) {
  StartDaemon(R"([{"sid":"run-1-0001","name":"run-1","state":"live","alive":true}])");
  const std::string settings_keys =
      "max-upload | async-upload | max-download | lock-timeout | lock-disabled | dock | client-paint | keep-rows | "
      "copy-join | mode | transport | reconnect-timeout | max-carriers | autostart | trell_launch";
  const RefusalRow rows[] = {
      // A verb that takes no words says so, with what it was given.
      {{"notify", "topics", "local/run-1"}, 2, "", "notify topics: takes no arguments (got local/run-1)",
       {"notify", "topics"}},
      {{"links", "extra"}, 2, "", "links: takes no arguments (got extra)", {"links"}},
      // A flag no verb defines reads as the flag parser says it, whichever
      // check met it first, with the page after it.
      {{"message", "inbox", "--bogus"}, 2, "", "message inbox: flag provided but not defined: -bogus",
       {"message", "inbox"}},
      {{"notify", "topics", "--bogus"}, 2, "", "notify topics: flag provided but not defined: -bogus",
       {"notify", "topics"}},
      {{"sessions", "--bogus"}, 2, "", "sessions: flag provided but not defined: -bogus", {"sessions"}},
      {{"agent", "--bogus"}, 2, "", "agent: flag provided but not defined: -bogus", {"agent"}},
      {{"mcp", "--bogus"}, 2, "", "mcp: flag provided but not defined: -bogus", {"mcp"}},
      {{"update", "--bogus"}, 2, "", "update: flag provided but not defined: -bogus", {"update"}},
      {{"config", "apply", "--bogus"}, 2, "", "config apply: flag provided but not defined: -bogus",
       {"config", "apply"}},
      {{"agent", "--bogus=1", "x"}, 2, "", "agent: flag provided but not defined: -bogus", {"agent"}},
      {{"gateways", "list", "--yaml"}, 2, "", "gateways list: flag provided but not defined: -yaml",
       {"gateways", "list"}},
      // --json is the listing's own word: the stray word is the other one.
      {{"gateways", "list", "--json", "x"}, 2, "", "gateways list: unexpected argument(s): --json x",
       {"gateways", "list"}},
      {{"agent", "x"}, 2, "", "agent: unexpected argument(s): x", {"agent"}},
      // Failures are diagnoses: standard error, standard output left empty.
      {{"relays"}, 1, "", "no relays on this route — the local link has none", {}},
      {{"relays", "list"}, 1, "", "no relays on this route — the local link has none", {}},
      // settings names itself without the program, as the composer's line does.
      {{"settings", "nosuchsetting", "on"}, 1, "", "", {}},
      {{"settings", "max-upload", "2048G"}, 1, "", "", {}},
      // Standard input is /dev/null here.
      {{"lock-passphrase"}, 1, "", "lock-passphrase: needs a terminal", {}},
  };
  const std::string settings_lines[] = {"settings: unknown setting \"nosuchsetting\" (" + settings_keys + ")\n",
                                        "settings: max is 1024G\n"};
  std::size_t settings_row = 0;
  for (const RefusalRow& row : rows) {
    const std::string line = base::strings::Join(row.words, " ");
    SCOPED_TRACE(line);
    const RunOutcome r = Run(row.words);
    EXPECT_EQ(r.code, row.code) << r.err;
    EXPECT_EQ(r.out, row.out);
    std::string want;
    if (row.words.front() == "settings") {
      want = settings_lines[settings_row++];
    } else if (row.page.empty()) {
      want = Prog() + ": " + row.diagnosis + "\n";
    } else {
      want = Prog() + ": " + row.diagnosis + "\n\n" + Page(row.page);
    }
    EXPECT_EQ(r.err, want);
  }
  // Every refusal came before a dial: the daemon heard nothing.
  EXPECT_THAT(Log(), ::testing::IsEmpty());
}

// ---- The program's page: its summaries keep a column they can be read in.

TEST_F(VerbTexts, TheProgramPageKeepsItsSummariesReadable) {
  const RunOutcome r = Run({"--help"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = base::strings::Split(r.out, "\n");
  std::size_t commands = 0, attach = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "Commands:") commands = i;
    if (lines[i] == "Attach flags (bare invocation — no subcommand):") attach = i;
  }
  ASSERT_GT(commands, 0u);
  ASSERT_GT(attach, commands);
  // The first summary is the status verb's, on its row: its column is the
  // listing's.
  const std::string& status = lines[commands + 1];
  ASSERT_EQ(status.rfind("  status ", 0), 0u) << status;
  const std::size_t column = status.find_first_not_of(' ', std::string("  status").size());
  EXPECT_LE(column, 70u) << status;
  // Every line of the listing that holds more than one word ends by column
  // 100 (a single word longer than the room stands alone, unbroken).
  for (std::size_t i = commands + 1; i < attach; ++i) {
    const std::string& l = lines[i];
    const std::size_t width = base::utf8::RuneCount(l);
    if (width <= 100) continue;
    const std::string text = l.substr(l.find_first_not_of(' '));
    EXPECT_EQ(text.find(' '), std::string::npos) << "line " << i + 1 << " is " << width << " wide: " << l;
  }
  // The page fits far fewer rows of an 80-column terminal than when every
  // summary wrapped at 30 columns beyond column 73 (2,969 rows).
  std::size_t rows = 0;
  for (const std::string& l : lines) rows += std::max<std::size_t>(1, (base::utf8::RuneCount(l) + 79) / 80);
  EXPECT_LT(rows, 2100u);
}

// ---- The README's account of what the program does not do yet: a verb it
// says answers "not available in this build" does.

TEST_F(VerbTexts, TheReadmeNamesOnlyVerbsThatAreNotBuilt) {
  const std::string readme = vantel::testing::ReadFileOrEmpty(vantel::testing::SourceDir() + "/README.md");
  ASSERT_FALSE(readme.empty());
  const std::size_t section = readme.find("## What it does and does not do yet");
  ASSERT_NE(section, std::string::npos);
  const std::size_t end = readme.find("\n## ", section + 1);
  const std::string text = readme.substr(section, end == std::string::npos ? std::string::npos : end - section);
  const std::size_t claim = text.find("not available in this build\"");
  if (claim == std::string::npos) return;
  // "… with exit 1: `sessions upload`, notify, harness, …, route and skill."
  const std::size_t list = text.find(": ", claim);
  ASSERT_NE(list, std::string::npos);
  std::string names = text.substr(list + 2, text.find('.', list) - list - 2);
  for (char& c : names) {
    if (c == '\n' || c == '`') c = ' ';
  }
  names = base::strings::ReplaceAll(names, " and ", ", ");
  for (const std::string& name : base::strings::Split(names, ",")) {
    const std::vector<std::string> words = base::strings::Fields(name);
    if (words.empty()) continue;
    SCOPED_TRACE(name);
    const RunOutcome r = Run(words);
    EXPECT_THAT(r.err, ::testing::HasSubstr("not available in this build")) << r.code;
  }
}

// ---- Gateway addressing, line after line on one HOME.

std::string OSUser() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : "";
}

// A line and what it prints. out or err unset: that stream is not compared;
// err_first: only standard error's first line is compared (a usage page
// follows it).
struct Line {
  std::vector<std::string> args;
  int code;
  std::optional<std::string> out;
  std::optional<std::string> err;
  bool err_first = false;
  bool terminal = false;  // standard input and output a pseudo-terminal
  std::string answer;     // typed on that terminal at its first [y/N] question
};

// Runs the program with standard input and output on a pseudo-terminal and
// standard error in a file, typing the answer (when there is one) once a
// [y/N] question shows; the exit code is the program's.
constexpr const char* kOnTerminal = R"(import os, pty, sys
err, answer = sys.argv[1], sys.argv[2].encode()
pid, fd = pty.fork()
if pid == 0:
    os.dup2(os.open(err, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 2)
    os.execv(sys.argv[3], sys.argv[3:])
seen = b""
while True:
    try:
        chunk = os.read(fd, 65536)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
    if answer and b"[y/N] " in seen:
        os.write(fd, answer)
        answer = b""
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
)";

// The stand-in as the run script starts it (login required, unknown keys
// accepted, one listed session whose pty runs a shell), a harness store
// with nothing in it and the newer notices.
std::string Scenario() {
  return R"({"auth":"required","daemon_version":"v0.5.0","login":{"unknown_keys":"accept"},)"
         R"("control":{"session.*":{"reply":{"sessions":[)"
         R"({"sid":"run-1","name":"shell","shell":"sh","cols":80,"rows":24,"state":"running","alive":true}]}},)"
         R"("harness.*":{"reply":{}},"notify.*":{"reply":{"generation":"newer"}}},)"
         R"("pty":{"program":["/bin/sh","-i"],"env":{"PS1":"$ "},"shell":"detect","writers":{}}})";
}

class AddressLines : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
    vantel::testing::ScopedEnv home("HOME", home_.path());
    std::string sock;
    ASSERT_TRUE(local_transport::userSocket(sock));
    ASSERT_FALSE(base::MkdirAll(sock.substr(0, sock.rfind('/')), 0700));
    daemon_ = client_auth::testkeys::StartStandin(Scenario());
    ASSERT_TRUE(daemon_);
    ASSERT_EQ(::symlink(daemon_->socket_path().c_str(), sock.c_str()), 0);
  }

  void WriteConfig(const std::string& json) {
    ASSERT_FALSE(base::WriteFile(
        home_.Join(".vantel") + "/" + std::string(build_channel::Names().ClientConfigFile), json, 0600));
  }

  RunOutcome Run(const Line& line) const {
    base::ProcessSpec launch;
    launch.argv = {verb_kit::testing::ProgramBinary()};
    launch.argv.insert(launch.argv.end(), line.args.begin(), line.args.end());
    const std::string err_file = home_.Join("terminal.err");
    if (line.terminal) {
      const std::string script = home_.Join("on_terminal.py");
      EXPECT_FALSE(base::WriteFile(script, kOnTerminal, 0600));
      launch.argv.insert(launch.argv.begin(), {"/usr/bin/python3", script, err_file, line.answer});
    }
    launch.env = {"HOME=" + home_.path(), "USER=" + OSUser(), "TZ=UTC", "TERM=xterm"};
    launch.unset_env = {"VANTEL_SID", "VANTEL_HARNESS", "QUILLANE_TRANSPORT_SOCK", "LOOP_BOUND_PROJECT"};
    base::RunOptions opts;
    opts.max_stderr = std::size_t(16) << 20;
    base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait, opts);
    RunOutcome o{r.error ? -1 : (r.status.exited() ? r.status.code : -1), r.out, r.err};
    if (line.terminal) o.err = vantel::testing::ReadFileOrEmpty(err_file);
    return o;
  }

  // Every line in order, each checked against its row.
  void RunTable(const std::vector<Line>& table) {
    for (const Line& line : table) {
      const std::string shown = base::strings::Join(line.args, " ");
      RunOutcome o = Run(line);
      EXPECT_EQ(o.code, line.code) << shown << "\nstdout: " << o.out << "\nstderr: " << o.err;
      if (line.out) {
        EXPECT_EQ(o.out, *line.out) << shown;
      }
      if (line.err) {
        std::string err = o.err;
        if (line.err_first) err = err.substr(0, err.find('\n') + 1);
        EXPECT_EQ(err, *line.err) << shown;
      }
    }
  }

  vantel::testing::TempDir home_;
  std::unique_ptr<standin::DaemonStandin> daemon_;
};

// ---- Gateway addressing: the forms the list prints, the ssh gateway beside
// the local one, the advised user command, the harness a daemon does not
// hold, the empty notice list.

// What an interactive attach on a fresh HOME leaves: this machine's daemon
// enrolled for the account running the program.
std::string AttachedConfig() {
  return R"({"gateways":{"local":{"kind":"local"}},"boxes":{"6e69db43":{"id":"6e69db43","name":"vm",)"
         R"("users":[{"name":")" +
         OSUser() + R"("}],"last_user":")" + OSUser() +
         R"(","local":true,"name_from":"host"}}})";
}

const char kList[] = "SESSION ID  NAME   STATE\nrun-1       shell  running\n";

TEST_F(AddressLines, AnSSHGatewayBesideTheLocalOneKeepsTheLocalVerbs) {
  WriteConfig(AttachedConfig());
  RunTable({
      {{"ssh", "add", "probehost"}, 0, "", ""},
      {{"sessions", "local"}, 0, kList, ""},
      {{"sessions", "status", "local/run-1"}, 0, std::nullopt, ""},
      {{"sessions", "status", OSUser() + "@local/run-1"}, 0, std::nullopt, ""},
      {{"sessions"},
       1,
       "",
       Prog() + ": 2 gateways and none is the default: local, probehost — name one (`" + Prog() +
           " gateways list` shows them)\n"},
  });
}

TEST_F(AddressLines, EveryFormTheListPrintsOnAFreshHomeIsAnAddress) {
  RunTable({
      {{"sessions"}, 0, kList, ""},
      {{"sessions", "status", "local/run-1"}, 0, std::nullopt, ""},
      {{"sessions", "status", "/run-1"}, 0, std::nullopt, ""},
      {{"sessions", "status", "run-1"},
       2,
       "",
       Prog() + ": sessions status: bad address \"run-1\": missing /session (as in /run-1)\n",
       true},
  });
}

TEST_F(AddressLines, TheAdvisedUserCommandWorks) {
  WriteConfig(R"({"gateways":{"local":{"kind":"local"}}})");
  RunTable({
      {{"gateways", "user", "local", "add", OSUser()},
       1,
       "",
       Prog() + ": add user " + OSUser() + " to gateway local refused: stdin and stdout are not both a terminal " +
           "\xE2\x80\x94 an access change needs the operator at one\n"},
      {{"gateways", "user", "local", "add", OSUser()}, 0, std::nullopt, "", false, true, "y\r"},
      {{"agent", "--once"}, 0, "", ""},
  });
}

TEST_F(AddressLines, AHarnessTheDaemonDoesNotHoldIsNotFound) {
  WriteConfig(AttachedConfig());
  RunTable({
      {{"harness", "status", "2025-01-01-demo/nope"}, 1, "", Prog() + " harness status: harness not found\n"},
      {{"harness", "attach", "2025-01-01-demo/nope"},
       1,
       std::nullopt,
       Prog() + " harness attach: harness not found\n",
       false,
       true},
  });
}

TEST_F(AddressLines, AnEmptyNoticeListPrintsAsAList) {
  WriteConfig(AttachedConfig());
  RunTable({
      {{"notify", "latest", "box.health", "--json"}, 0, "{\"notices\":[]}\n", ""},
      {{"notify", "latest", "box.health"}, 0, "", ""},
  });
}

// ---- What the operator is asked to confirm: each op on one line, a long
// value cut after its first 60 bytes with the count of the rest.

struct ShownEdit {
  std::string value;  // the set op's value, as JSON text
  std::string shown;  // how the line shows it, quoted
};

TEST_F(VerbTexts, AConfigEditShowsLongValuesCut) {
  // A loop-bound session is refused before any terminal is asked: the
  // refusal carries the change text the operator would have seen.
  env_.push_back("LOOP_BOUND_PROJECT=1");
  const std::string a59(59, 'a');
  const ShownEdit rows[] = {
      {R"("x")", R"("\"x\"")"},
      // 60 bytes of JSON text are shown whole.
      {"\"" + std::string(58, 'a') + "\"", "\"\\\"" + std::string(58, 'a') + "\\\"\""},
      {"\"" + a59 + "\"", "\"\\\"" + a59 + "…[+1 bytes]\""},
      // A 100-byte string: 60 bytes, then the 40 left out.
      {"\"" + std::string(98, 'a') + "\"", "\"\\\"" + a59 + "…[+40 bytes]\""},
      {"[" + base::strings::Repeat("1,", 40) + "1]", "\"[" + base::strings::Repeat("1,", 29) + "1…[+23 bytes]\""},
      // A cut inside a character leaves its first byte, escaped.
      {"\"" + std::string(58, 'a') + "éé\"", "\"\\\"" + std::string(58, 'a') + "\\xc3…[+4 bytes]\""},
  };
  const std::string ops_file = home_.Join("ops.json");
  for (const ShownEdit& row : rows) {
    SCOPED_TRACE(row.value);
    ASSERT_FALSE(base::WriteFile(ops_file, R"([{"op":"set","path":["mode"],"value":)" + row.value + "}]", 0600));
    base::Fd in(::open(ops_file.c_str(), O_RDONLY | O_CLOEXEC));
    base::ProcessSpec launch = Launch({"config", "apply"});
    launch.in = base::Stdio::FromFd(in.get());
    const base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
    EXPECT_EQ(r.status.code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Prog() + " config apply: apply to the config\n  \"set\" \"mode\" = " + row.shown +
                         " refused: LOOP_BOUND_PROJECT is set \xE2\x80\x94 a loop-bound session never changes access\n");
  }
  // The page says so.
  EXPECT_THAT(Page({"config", "apply"}), ::testing::HasSubstr("shown one quoted line per op (long values cut);\n"));
}

// ---- Diagnoses that name the cause: a choice of box or route that names
// nothing, refused before any dial with one exit code; and what the daemon
// answered said as its answer, not as a daemon that did not answer.

// The unknown box, the unknown ssh alias and the bad session address, in
// every family that takes them: one exit code, the choice named alone.
TEST_F(AddressLines, AChoiceThatNamesNothingIsRefusedBeforeAnyDial) {
  WriteConfig(AttachedConfig());
  const std::string p = Prog();
  const std::string box = "unknown gateway \"nosuch\"\n";
  const std::string ssh = "no such ssh host \"nosuchhost\" \xE2\x80\x94 run: " + p + " ssh add nosuchhost\n";
  RunTable({
      {{"notify", "topics", "--box", "nosuch"}, 2, "", p + " notify topics: " + box},
      {{"notify", "latest", "--box", "nosuch", "box.health"}, 2, "", p + " notify latest: " + box},
      {{"message", "inbox", "--box", "nosuch"}, 2, "", p + " message inbox: " + box},
      {{"message", "send", "--box", "nosuch", "d:x", "hi"}, 2, "", p + " message send: " + box},
      {{"grant", "ls", "--box", "nosuch"}, 2, "", p + " grant ls: " + box},
      {{"devices", "list", "--box", "nosuch"}, 2, "", p + " devices list: " + box},
      {{"harness", "ls", "--box", "nosuch"}, 2, "", p + " harness ls: " + box},
      {{"harness", "quota", "--box", "nosuch"}, 2, "", p + " harness quota: " + box},
      {{"links", "--box", "nosuch"}, 2, "", p + " links: " + box},
      {{"route", "list", "--box", "nosuch"}, 2, std::nullopt, std::nullopt},
      {{"sessions", "read", "nosuch/run-1"}, 2, "", p + ": sessions read: " + box, true},
      {{"exec", "nosuch", "--", "true"}, 2, "", p + ": exec: " + box, true},
      {{"harness", "ls", "--ssh", "nosuchhost"}, 2, "", p + " harness ls: " + ssh},
      {{"message", "inbox", "--ssh", "nosuchhost"}, 2, "", p + " message inbox: " + ssh},
      {{"devices", "list", "--ssh", "nosuchhost"}, 2, "", p + " devices list: " + ssh},
      {{"notify", "topics", "--ssh", "nosuchhost"}, 2, "", p + " notify topics: " + ssh},
      {{"links", "--ssh", "nosuchhost"}, 2, "", p + " links: " + ssh},
      {{"sessions", "read", "--ssh", "nosuchhost", "local/run-1"}, 2, "", p + ": " + ssh},
      {{"sessions", "take", "--ssh", "nosuchhost", "local/run-1"}, 2, "", p + ": " + ssh},
      {{"sessions", "new", "--ssh", "nosuchhost", "local"}, 2, "", p + ": " + ssh},
      {{"exec", "--ssh", "nosuchhost", "local", "--", "true"}, 2, "", p + ": " + ssh},
  });
  // The route verb says it on its own stream: one line naming the box.
  const RunOutcome route = Run(Line{{"route", "list", "--box", "nosuch"}, 2});
  EXPECT_EQ(route.out + route.err, p + " route: no such box \"nosuch\"\n");
  // Nothing was dialled: the daemon heard no one.
  auto log = daemon_->FrameLog();
  ASSERT_TRUE(log.ok()) << log.error().Text();
  EXPECT_THAT(*log, ::testing::IsEmpty());
}

// The daemon answered each of these: its answer is the diagnosis.
TEST_F(AddressLines, WhatTheDaemonAnsweredIsNamedAsItsAnswer) {
  WriteConfig(AttachedConfig());
  const std::string p = Prog();
  RunTable({
      // Its list lacks the session: as every other verb says it.
      {{"sessions", "new", "--like", "local/nosuch"}, 1, "", p + ": sessions new --like: no such session local/nosuch\n"},
      {{"sessions", "read", "local/nosuch"}, 1, "", p + ": sessions read: no such session local/nosuch\n"},
      {{"activity", "local/nosuch"}, 1, "", p + ": activity: no such session local/nosuch\n"},
      // It keeps its device list from a key that is not an enrolled device:
      // the address names no device this key can reach.
      {{"message", "send", "d:unknowndev", "hi"}, 2, "", p + " message send: no enrolled device matches \"d:unknowndev\"\n"},
      // Once connected, this machine's box is known by the fingerprint the
      // list shows; the stand-in keeps no box names, as an older daemon.
      {{"sessions"}, 0, kList, ""},
      {{"gateways", "name", "local", "lo"},
       0,
       "",
       p + ": " + std::string(build_channel::Names().Daemon) +
           " on vm does not store box names yet (older than this cli); named on this client only\n"},
  });
}

// The transport verb names the socket in use and what named it.
TEST_F(AddressLines, TheTransportVerbNamesTheSocketInUse) {
  WriteConfig(R"({"socket":")" + home_.Join("relay.sock") + R"("})");
  RunTable({
      {{"transport"},
       0,
       "transport: production (not used: the `socket` config key names the socket)\nsocket:    " +
           home_.Join("relay.sock") + " (from the `socket` config key)\n",
       ""},
  });
}

}  // namespace
}  // namespace verb_texts_process_test
}  // namespace vantel::verbs
