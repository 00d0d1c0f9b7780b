/*
 * The ExtensionEnv tests call Env, IsContractVar, SocketParent and HookSpec directly and start no
 * process. The ExtensionRun tests send real programs through RunCommand and compare exit codes,
 * both output streams and error texts. They share one demo package, whose state folder is removed
 * before each test, so no test sees keys another one stored.
 */
#include "cli/internal/extensions/extension_run/extension_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/extensions/extension_run/extension_run_testutil.h"
#include "cli/internal/screen_text/glyph/glyph.h"

namespace vantel::extension_run {
namespace extension_run_test {
namespace {

using testing::DemoHome;
using testing::SharedWriter;

TEST(ExtensionEnv, TheContractAfterWhatIsInherited) {
  Spec s;
  s.installed.name = "demo";
  s.installed.dir = "/r/demo/1.0.0";
  s.vantel_bin = "/bin/vantel";
  // Three of the eight survive: PATH, VANTEL_BINX and VANTEL_EXTRA. The last entry must vanish and
  // not come back, since this description has no hook.
  s.environ = {"PATH=/bin",          "VANTEL_EXT_NAME=forged", "VANTEL_API_VERSION=9", "VANTEL_APIX=1",
               "VANTEL_BIN=/x",      "VANTEL_BINX=kept",       "VANTEL_EXTRA=kept",    "VANTEL_EXT_HOOK=install"};
  // Compared as a whole vector, so the order counts too: inherited entries first, then the
  // contract in the order Env adds it.
  const std::vector<std::string> common = {"PATH=/bin",
                                           "VANTEL_BINX=kept",
                                           "VANTEL_EXTRA=kept",
                                           "VANTEL_EXT_NAME=demo",
                                           "VANTEL_EXT_DIR=/r/demo/1.0.0/files",
                                           "VANTEL_EXT_STATE=/h/.vantel/state/demo",
                                           "VANTEL_EXT_OPTIONS={}",
                                           "VANTEL_API_VERSION=1",
                                           "VANTEL_API=/tmp/vantel-api-1/api.sock",
                                           "VANTEL_BIN=/bin/vantel"};
  // A command: its arguments, no hook.
  s.args = R"({"flags":{},"args":{"word":"x"}})";
  std::vector<std::string> want = common;
  want.push_back(R"(VANTEL_EXT_ARGS={"flags":{},"args":{"word":"x"}})");
  EXPECT_EQ(Env("/h/.vantel/state/demo", "/tmp/vantel-api-1/api.sock", s), want);
  // A hook with options and an install root: no arguments.
  s.args.clear();
  s.hook = "install";
  s.install_root = "/h/.local/bin";
  s.options = {{"zone", base::json::Value("eu")}, {"auto", base::json::Value(true)}};
  want = common;
  // Index 6 is the options entry of the common list. The map sorts its keys, so "auto" comes
  // before "zone" although it was given second.
  want[6] = R"(VANTEL_EXT_OPTIONS={"auto":true,"zone":"eu"})";
  want.push_back("VANTEL_EXT_HOOK=install");
  want.push_back("VANTEL_EXT_INSTALL_ROOT=/h/.local/bin");
  EXPECT_EQ(Env("/h/.vantel/state/demo", "/tmp/vantel-api-1/api.sock", s), want);

  // Covers a bare prefix, an empty value and a name without "=".
  for (const char* v : {"VANTEL_EXT_=1", "VANTEL_API=", "VANTEL_APIX", "VANTEL_BIN=", "VANTEL_EXT_ARGS={}"}) {
    EXPECT_TRUE(IsContractVar(v)) << v;
  }
  // Near misses: VANTEL_BIN has to match exactly, the VANTEL_EXT_ prefix includes its last
  // underscore, and a prefix counts only at the start of the name.
  for (const char* v : {"VANTEL_BINX=1", "VANTEL_EXTNAME=1", "VANTEL_SID=s", "XVANTEL_API=1", "VANTEL_BI=1"}) {
    EXPECT_FALSE(IsContractVar(v)) << v;
  }
}

TEST(ExtensionEnv, SocketParent) {
  vantel::testing::TempDir tmp;
  // The slash and 59 letters make 60 characters, the longest folder SocketParent keeps; one more
  // falls back to /tmp.
  const std::string sixty = "/" + std::string(59, 'd');
  const std::string sixty_one = sixty + "d";
  // No value stands for an unset variable. The row with the temporary folder holds only while that
  // path is absolute and has at most 60 characters.
  for (const auto& [tmpdir, want] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {std::nullopt, "/tmp"}, {"", "/tmp"}, {tmp.path(), tmp.path()}, {sixty, sixty}, {sixty_one, "/tmp"},
           {"relative/tmp", "/tmp"}, {".", "/tmp"}}) {
    vantel::testing::ScopedEnv env("TMPDIR", tmpdir);
    EXPECT_EQ(SocketParent(), want) << tmpdir.value_or("(unset)");
  }
}

TEST(ExtensionEnv, HookSpec) {
  Spec s;
  // Arguments, input and permissions start out filled, so the checks show that HookSpec replaces
  // them.
  s.args = "{}";
  s.stdin_fd = 0;
  s.permissions = {"boxes.list"};
  const extension::Hook hook{.file = "hooks/install", .run = "exec", .permissions = {"log"}};
  Spec h = HookSpec(s, "install", hook);
  EXPECT_EQ(h.hook, "install");
  EXPECT_EQ(h.run, std::vector<std::string>{"{dir}/hooks/install"});
  EXPECT_EQ(h.permissions, std::vector<std::string>{"log"});
  EXPECT_TRUE(h.args.empty());
  EXPECT_EQ(h.stdin_fd, -1);
  // The description had no limit, so the default applies; the 2 seconds set next are kept as they
  // are.
  EXPECT_EQ(h.timeout, 120 * base::kSecond);
  s.timeout = 2 * base::kSecond;
  EXPECT_EQ(HookSpec(s, "remove", hook).timeout, 2 * base::kSecond);
  // Shows that the default is read at the time of the call and not fixed beforehand.
  ScopedLimits limits({.hook = 3 * base::kSecond});
  EXPECT_EQ(HookSpec(Spec{}, "update", hook).timeout, 3 * base::kSecond);
}

class ExtensionRun : public ::testing::Test {
 protected:
  // Built once for the whole suite, so tests here must leave the payload as it is. Without keys
  // the pointer stays null, and SetUp skips before using it.
  static void SetUpTestSuite() {
    if (!standin::HaveTestKeys()) return;
    demo_ = new DemoHome();
  }
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }
  void SetUp() override {
    if (!standin::HaveTestKeys()) GTEST_SKIP() << "the build has no test key pairs";
    ASSERT_FALSE(base::RemoveAll(demo_->home() + "/.vantel/state"));
    // Pins the glyph set, because the printer looks it up for each line and the tests compare the
    // marks.
    glyph::Use(glyph::For(glyph::ModeEmoji));
  }
  Spec Command(const std::vector<std::string>& run) {
    Spec s = demo_->Base(run);
    s.out = Output{.writer = &out_};
    s.err = Output{.writer = &err_};
    return s;
  }
  // RunCommand relies on a verification made by its caller, so each run is verified here first.
  // EXPECT is used because ASSERT cannot return from a function that yields a value.
  Outcome RunIt(const Spec& s) {
    base::Result<extension::Verified> v = s.installed.Check(s.trust);
    EXPECT_TRUE(v.ok()) << v.error().Text();
    return RunCommand(base::Background(), s, *v);
  }

  static DemoHome* demo_;
  SharedWriter out_, err_;
};
DemoHome* ExtensionRun::demo_ = nullptr;

TEST_F(ExtensionRun, ACommandSpeaksTheHostInterfaceWithItsContract) {
  Spec s = Command({"{dir}/bin/hello"});
  s.args = R"({"args":{"word":"x"},"flags":{"exit":0,"kill":false}})";
  // boxes.list is permitted, but the description carries no method for it, so the host must answer
  // with the "not served" failure expected below.
  s.permissions = {"state.get", "state.set", "log", "boxes.list"};
  s.environ.push_back("VANTEL_EXT_NAME=forged");
  s.environ.push_back("VANTEL_BINX=kept");
  const Outcome o = RunIt(s);
  EXPECT_FALSE(o.err) << o.err.Text();
  EXPECT_EQ(o.code, 0) << err_.data();
  const std::string out = out_.data();
  EXPECT_NE(out.find("-> hi\n"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"id":1,"ok":false,"error":{"code":"failed","message":"boxes.list is not served by this vantel"}})"
                     "\n"),
            std::string::npos)
      << out;
  for (const char* line : {"VANTEL_EXT_NAME=demo\n", "VANTEL_BINX=kept\n", "VANTEL_EXT_OPTIONS={}\n",
                           "VANTEL_API_VERSION=1\n", "VANTEL_BIN=/usr/local/bin/vantel-under-test\n",
                           R"(VANTEL_EXT_ARGS={"args":{"word":"x"},"flags":{"exit":0,"kill":false}})"
                           "\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << " in " << out;
  }
  EXPECT_EQ(out.find("VANTEL_EXT_HOOK"), std::string::npos);
  EXPECT_EQ(out.find("forged"), std::string::npos);
  // The value set through the socket outlives the run in the state folder's key file.
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(demo_->state_dir() + "/.vantel-keys.json"), "{\n  \"k\": \"v\"\n}\n");
  // The socket's folder is gone with the run.
  const std::size_t at = out.find("VANTEL_API=");
  ASSERT_NE(at, std::string::npos);
  // "VANTEL_API=" has 11 characters, so the path starts at at + 11 and runs up to the line's end.
  const std::string sock = out.substr(at + 11, out.find('\n', at) - at - 11);
  EXPECT_FALSE(base::Lstat(base::filepath::Dir(sock))->exists) << sock;
}

TEST_F(ExtensionRun, ExitStatusesAndSignals) {
  Spec s = Command({"{dir}/bin/hello"});
  s.permissions = {"state.set", "log", "boxes.list"};
  s.args = R"({"args":{},"flags":{"exit":7,"kill":false}})";
  Outcome o = RunIt(s);
  // A command that exits with a code of its own is no error of the run: err stays empty and only
  // the code tells.
  EXPECT_FALSE(o.err);
  EXPECT_EQ(o.code, 7);
  EXPECT_EQ(o.signal, 0);
  s.args = R"({"args":{},"flags":{"exit":0,"kill":true}})";
  o = RunIt(s);
  EXPECT_FALSE(o.err);
  // 128 + 9: the command died of SIGKILL, and the bare signal number is reported beside the code.
  EXPECT_EQ(o.code, 137);
  EXPECT_EQ(o.signal, 9);
}

TEST_F(ExtensionRun, LogLinesGoWhereTheirLevelSaysCleaned) {
  // /bin/sh lies outside the payload folder, so the argument check passes over it. The script
  // reads P1 to P3 from the environment, which hands them on because they are no contract
  // variables.
  Spec s = Command({"/bin/sh", "-c",
                    "for p in \"$P1\" \"$P2\" \"$P3\"; do /usr/bin/python3 \"$VANTEL_EXT_DIR/lib/api.py\" call log "
                    "\"$p\"; done"});
  s.permissions = {"log"};
  s.environ.push_back(R"(P1={"level":"ok","message":"fine"})");
  s.environ.push_back(R"(P2={"level":"warn","message":"a\u001b[31mb"})");
  s.environ.push_back(R"(P3={"level":"fail","message":"bad"})");
  const Outcome o = RunIt(s);
  EXPECT_FALSE(o.err) << o.err.Text();
  EXPECT_EQ(o.code, 0);
  const std::string ok_reply = R"({"id":1,"ok":true,"result":{}})" "\n";
  // The three replies are printed by the script itself and go to its output; of the log lines,
  // only the "ok" one joins them there.
  EXPECT_EQ(out_.data(), "\u2713 fine\n" + ok_reply + ok_reply + ok_reply);
  // The escape byte has become "?", so the colour sequence is left as plain text.
  EXPECT_EQ(err_.data(), "! a?[31mb\n\u2717 bad\n");
}

TEST_F(ExtensionRun, RefusedBeforeAnythingRan) {
  const std::string files = demo_->installed().FilesDir();
  struct Case {
    std::vector<std::string> run;
    std::string err;
  };
  // The cases stop at different steps: the first two expand but name no file of the package, the
  // next two fail in the expansion, and the last has nothing to expand. SetUp removed the state,
  // so the key "zone" is not set.
  for (const Case& c : std::vector<Case>{
           {{"{dir}/../evidence/x"},
            "refused before anything ran: demo: ../evidence/x: registry: extension: untrusted file: not a file of the "
            "package"},
           {{"{dir}/bin/nope"},
            "refused before anything ran: demo: bin/nope: registry: extension: untrusted file: not a file of the "
            "package"},
           {{"{ravudid_bin}"}, "refused before anything ran: demo: the run template: extension: template: {ravudid_bin} has no value"},
           {{"{dir}/bin/sub", "{state.zone}"},
            "refused before anything ran: demo: the run template: extension: state key not set: zone"},
           {{}, "refused before anything ran: demo: the run template is empty"},
       }) {
    const Outcome o = RunIt(Command(c.run));
    EXPECT_EQ(o.code, 1);
    EXPECT_TRUE(base::Is(o.err, kErrRefusedBeforeRun));
    EXPECT_EQ(o.err.Text(), c.err) << base::strings::Join(c.run, " ");
  }
  // A program that cannot start is not a refusal: it was tried.
  Spec bad = Command({"{vantel_bin}"});
  const Outcome start = RunIt(bad);
  EXPECT_EQ(start.code, 1);
  EXPECT_FALSE(base::Is(start.err, kErrRefusedBeforeRun));
  EXPECT_EQ(start.err.Text().rfind("demo: start /usr/local/bin/vantel-under-test: ", 0), 0u) << start.err.Text();
  // No socket can be made.
  {
    // The folder is absolute but missing. SocketParent accepts it without looking, and making the
    // server's folder below it then fails.
    vantel::testing::ScopedEnv env("TMPDIR", demo_->home() + "/no-such-folder");
    const Outcome o = RunIt(Command({"{dir}/bin/sub", "a"}));
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err.Text().rfind("refused before anything ran: the host API: hostapi: mkdir " + demo_->home() +
                                     "/no-such-folder/vantel-api-",
                                 0),
              0u)
        << o.err.Text();
  }
  // A key file others may read.
  ASSERT_FALSE(base::MkdirAll(demo_->state_dir(), 0700));
  // Mode 0640 lets the group read the file, and for that the store refuses it before the template
  // is expanded.
  ASSERT_FALSE(base::WriteFile(demo_->state_dir() + "/.vantel-keys.json", "{}", 0640));
  const Outcome o = RunIt(Command({"{dir}/bin/sub", "a"}));
  EXPECT_EQ(o.err.Text(), "refused before anything ran: state: refused: " + demo_->state_dir() +
                              "/.vantel-keys.json is not a regular file only the account reads");
  // The writer collects the output of all the runs above, so this one check covers every refusal
  // in the test.
  EXPECT_TRUE(out_.data().empty()) << out_.data();
}

TEST_F(ExtensionRun, StateValuesFillTheTemplateAndFilesGoStraightThrough) {
  ASSERT_FALSE(base::MkdirAll(demo_->state_dir(), 0700));
  // Mode 0600 is what the store accepts, in contrast to the refusal tested above.
  ASSERT_FALSE(base::WriteFile(demo_->state_dir() + "/.vantel-keys.json", R"({"zone":"eu"})", 0600));
  vantel::testing::TempDir tmp;
  const std::string path = tmp.Join("out");
  base::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  Spec s = Command({"{dir}/bin/sub", "{state.zone}"});
  // With a descriptor the process writes to the file itself; no pipe or copier takes part, and the
  // writer set by Command is replaced.
  s.out = Output{.fd = fd.get()};
  const Outcome o = RunIt(s);
  EXPECT_FALSE(o.err) << o.err.Text();
  // Shows both halves at once: {state.zone} became "eu", and the output is in the file as soon as
  // the run is over.
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(path), "sub eu\n");
}

}  // namespace
}  // namespace extension_run_test
}  // namespace vantel::extension_run
