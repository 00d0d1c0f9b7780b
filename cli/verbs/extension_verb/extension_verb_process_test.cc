// The extension verb as a whole process against the package host
// (standin/extpkg/serve.py) with a private HOME: installs, refusals that
// leave everything as it was, conflicts, the lock, updates, adoption,
// uninstall, list and verify.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "standin/extpkg_harness.h"

namespace vantel::verbs::extension_verb {
namespace extension_verb_process_test {
namespace {

using base::strings::Contains;

// The code is -1 when the program could not be run or did not exit by itself, for example when a
// signal killed it.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// One package of the fixture: an install root ~/bin, one file named like the
// package, an optional option `level`, commands, and hooks that log
// VANTEL_EXT_HOOK and VANTEL_EXT_OPTIONS to ~/hook.log and exit with
// $HOOK_EXIT (0 when unset); with $HOOK_KILL_PARENT set a hook first kills
// the program that runs it with SIGKILL, as a user's kill -9 would.
struct Pkg {
  std::string name = "demo";
  std::string version = "1.0.0";
  std::string level_type = "string";  // empty: no option
  // Each string is one command, split at blanks into its path: "demo x" is declared as ["demo",
  // "x"].
  std::vector<std::string> commands = {"demo"};
  // Replaces the shell script payload with a 32-byte binary stub, for the case where a Mach-O file
  // must be refused.
  bool macho = false;
};

// Each test gets its own home, site and package folders and starts with demo and other 1.0.0 in
// the list. Calls to Run within a test share the home, so later steps build on what earlier ones
// installed.
class ExtensionVerbProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    VANTEL_SKIP_WITHOUT_TEST_ADDRESSES();
    if (!standin::HaveTestKeys()) GTEST_SKIP() << "no test keys";
    home_ = std::make_unique<vantel::testing::TempDir>();
    site_ = std::make_unique<vantel::testing::TempDir>();
    fixtures_ = std::make_unique<vantel::testing::TempDir>();
    Publish(Pkg{});
    Publish(Pkg{.name = "other", .level_type = "", .commands = {"other"}});
    auto server = standin::CatalogServer::Start(site_->path());
    ASSERT_TRUE(server.ok()) << server.error().Text();
    server_ = std::move(*server);
    // Kept as plain strings, so Run still points at the same address after server_ is reset;
    // ListAndVerify uses that to get an unreachable host.
    base_ = server_->base();
    cert_ = server_->cert_path();
  }

  std::string Home(const std::string& rel = "") const { return rel.empty() ? home_->path() : home_->Join(rel); }

  // Writes a package folder and merges it into the catalog of the served site. Tests call it while
  // the host is running: a later call for the same name changes which version the list offers, and
  // the other names stay listed.
  void Publish(const Pkg& p, const std::vector<std::string>& faults = {}) {
    // The counter keeps folders apart when a test publishes the same name and version again with
    // other commands or faults.
    const std::string dir = fixtures_->Join(p.name + "-" + p.version + "-" + std::to_string(published_++));
    ASSERT_FALSE(base::MkdirAll(dir + "/hooks", 0755));
    std::string commands;
    for (const std::string& c : p.commands) {
      std::string words;
      // Words are quoted but not escaped, so command names given to Pkg must not contain quotes or
      // backslashes.
      for (const std::string& w : base::strings::Fields(c)) words += (words.empty() ? "\"" : ", \"") + w + "\"";
      commands += std::string(commands.empty() ? "" : ", ") + "{\"path\": [" + words + "], \"summary\": \"s\", " +
                  "\"run\": [\"{dir}/" + p.name + "\"]}";
    }
    const std::string options =
        p.level_type.empty() ? ""
                             : ",\n  \"options\": [{\"name\": \"level\", \"type\": \"" + p.level_type + "\", \"help\": \"h\"}]";
    // All three hooks run the same script, and the script's log line tells which one ran.
    const std::string manifest = "{\n  \"api\": 1,\n  \"name\": \"" + p.name + "\",\n  \"version\": \"" + p.version +
                                 "\",\n  \"min_vantel\": \"0.1.0\",\n  \"target\": \"linux-amd64\",\n"
                                 "  \"install_root\": \"~/bin\",\n  \"files\": [\"" + p.name + "\"]" + options +
                                 ",\n  \"commands\": [" + commands + "],\n  \"hooks\": {\n"
                                 "    \"install\": {\"file\": \"hooks/log\", \"run\": \"exec\"},\n"
                                 "    \"update\": {\"file\": \"hooks/log\", \"run\": \"exec\"},\n"
                                 "    \"remove\": {\"file\": \"hooks/log\", \"run\": \"exec\"}\n  }\n}\n";
    ASSERT_FALSE(base::WriteFile(dir + "/extension.json", manifest, 0644));
    const std::string body = p.macho ? std::string("\xcf\xfa\xed\xfe\x07\x00\x00\x01", 8) + std::string(24, '\0')
                                     : "#!/bin/sh\necho " + p.name + "\n";
    ASSERT_FALSE(base::WriteFile(dir + "/" + p.name, body, 0755));
    // The log line is written before the kill and the exit, so even a hook that fails or takes its
    // parent down leaves a trace in hook.log.
    ASSERT_FALSE(base::WriteFile(dir + "/hooks/log",
                                 "#!/bin/sh\necho \"$VANTEL_EXT_HOOK $VANTEL_EXT_OPTIONS\" >> \"$HOME/hook.log\"\n"
                                 "if [ -n \"$HOOK_KILL_PARENT\" ]; then kill -KILL \"$PPID\"; fi\n"
                                 "exit \"${HOOK_EXIT:-0}\"\n",
                                 0755));
    std::vector<std::string> extra = {"--from", dir, "--merge"};
    base::Error err = standin::MakeCatalog(site_->path(), standin::CatalogOptions{.faults = faults, .extra = extra});
    ASSERT_FALSE(err) << err.Text();
  }

  // Runs the real program with the private home and the test host. The caller's variables come
  // after the defaults.
  Outcome Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const {
    base::ProcessSpec launch;
    launch.argv = {vantel::testing::BinaryDir() + "/cli/cmd/vantel/vantel", "extension"};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.env = {"HOME=" + home_->path(), "SSL_CERT_FILE=" + cert_, "VANTEL_TEST_CATALOG_BASE=" + base_,
                  "VANTEL_ICONS=emoji"};
    launch.env.insert(launch.env.end(), env.begin(), env.end());
    // Clears what the test process may have inherited, so that a HOOK_EXIT from the surrounding
    // shell cannot change a result; one passed through env still reaches the hook.
    launch.unset_env = {"VANTEL_SID", "VANTEL_HARNESS", "HOOK_EXIT", "HOOK_KILL_PARENT"};
    base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    // A start failure and a death by signal both become -1, which no normal exit can produce.
    return {r.error ? -1 : (r.status.exited() ? r.status.code : -1), r.out, r.err};
  }

  std::string Read(const std::string& rel) const { return vantel::testing::ReadFileOrEmpty(Home(rel)); }
  bool Exists(const std::string& rel) const {
    // Lstat looks at the link itself, so a link whose target is gone still counts as existing.
    // Tests that expect a link to be removed depend on this.
    base::Result<base::FileInfo> st = base::Lstat(Home(rel));
    return st.ok() && st->exists;
  }
  // Gives an empty string when the path does not exist or is not a link, so a comparison with a
  // target fails cleanly.
  std::string LinkOf(const std::string& rel) const { return base::Readlink(Home(rel)).value_or(""); }
  // Names demo's version folders, leaving out the current link. They are sorted because a
  // directory is read in no fixed order.
  std::string Versions() const {
    std::vector<std::string> got = base::Readdir(Home(".vantel/extensions/demo")).value_or(std::vector<std::string>{});
    std::vector<std::string> versions;
    for (const std::string& e : got) {
      if (e != "current") versions.push_back(e);
    }
    std::sort(versions.begin(), versions.end());
    return base::strings::Join(versions, " ");
  }

  std::unique_ptr<vantel::testing::TempDir> home_, site_, fixtures_;
  std::unique_ptr<standin::CatalogServer> server_;
  std::string base_, cert_;
  int published_ = 0;
};

// Starts with a plain file of the user's where the link has to go, then checks the link, the
// hook's options, the file put aside, and what a second install of the same version does.
TEST_F(ExtensionVerbProcess, InstallLinksRunsTheHookAndKeepsWhatWasInTheWay) {
  ASSERT_FALSE(base::MkdirAll(Home("bin"), 0755));
  ASSERT_FALSE(base::WriteFile(Home("bin/demo"), "mine\n", 0644));
  Outcome o = Run({"install", "demo", "--level", "3"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, "\u2705 installed demo 1.0.0 into " + Home("bin") + "\n") ||
              Contains(o.out, "installed demo 1.0.0 into " + Home("bin") + "\n"))
      << o.out;
  EXPECT_EQ(LinkOf("bin/demo"), Home(".vantel/extensions/demo/1.0.0/files/demo"));
  // The option is of type string, so the 3 arrives as a quoted JSON string.
  EXPECT_EQ(Read("hook.log"), "install {\"level\":\"3\"}\n");
  // The user's file went aside, below a UTC stamp, at its place below home.
  std::vector<std::string> stamps = base::Readdir(Home(".vantel/state/demo/retired")).value_or(std::vector<std::string>{});
  ASSERT_EQ(stamps.size(), 1u);
  const std::string kept = Home(".vantel/state/demo/retired/" + stamps[0] + "/bin/demo");
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(kept), "mine\n");
  EXPECT_TRUE(Contains(o.out, " kept " + Home("bin/demo") + " as " + kept + "\n")) << o.out;

  // The same version again repairs and runs no hook; other options are refused.
  o = Run({"install", "demo"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, "demo 1.0.0 is installed; its links are repaired\n")) << o.out;
  // The log still has its single line, which shows that the repair ran no hook.
  EXPECT_EQ(Read("hook.log"), "install {\"level\":\"3\"}\n");
  // Only the value differs from the installed 3, and that alone is enough for the refusal.
  o = Run({"install", "demo", "--level", "4"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "vantel extension install: refused: demo 1.0.0 is installed with other options; they change with "
                   "its next version, or remove it and install it again\n");
}

// Each case must fail and leave demo 1.0.0 installed and other absent. The cases share one home
// and run in order, which works because a refusal that changes nothing gives the next case the
// same starting point.
TEST_F(ExtensionVerbProcess, RefusalsLeaveEverythingAsItWas) {
  ASSERT_EQ(Run({"install", "demo", "--level", "1"}).code, 0);
  Publish(Pkg{.version = "1.1.0"});  // the update hook exits 3 below
  struct Case {
    std::string what;
    std::function<void()> setup;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    // Matched as a substring, so a case can give only the start or a telling phrase of the
    // message.
    std::string err;  // a part of standard error
  };
  // The first three cases use what is already published; the others publish a new package named
  // other first, each with a different reason to be refused.
  const std::vector<Case> cases = {
      {"unknown option", {}, {"install", "other", "--bogus", "1"}, {}, 2,
       "vantel: extension install: other: flag provided but not defined: -bogus (its options: none)\n"},
      {"not listed", {}, {"install", "nosuch"}, {}, 1,
       "vantel extension install: not in the catalog: no extension \"nosuch\" in the production list (it has: demo, "
       "other)\n"},
      {"hook exits 3", {}, {"update", "demo"}, {"HOOK_EXIT=3"}, 1,
       "vantel extension update: the hook: hook failed: the update hook hooks/log exited 3; the previous state stays "
       "current\n"},
      {"reserved path", [this] { Publish(Pkg{.name = "other", .level_type = "", .commands = {"sessions x"}}); },
       {"install", "other"}, {}, 1,
       "vantel extension install: refused: extension: reserved command path: other declares \"sessions x\"; vantel's "
       "own verbs are never given to an extension\n"},
      {"tampered zip", [this] { Publish(Pkg{.name = "other", .level_type = "", .commands = {"other"}}, {"zip-byte"}); },
       {"install", "other"}, {}, 1, "vantel extension install: other 1.0.0: "},
      {"Mach-O payload", [this] { Publish(Pkg{.name = "other", .level_type = "", .commands = {"other"}, .macho = true}); },
       {"install", "other"}, {}, 1, "a Mach-O file runs only on macOS"},
      {"conflict without a terminal", [this] { Publish(Pkg{.name = "other", .level_type = "", .commands = {"demo"}}); },
       {"install", "other"}, {}, 1,
       "vantel extension install: command conflict: \"demo\" is provided by demo and declared by other; answer with "
       "--override \"demo\" (other runs it) or --keep \"demo\" (demo keeps it)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases without a setup hold an empty std::function, and calling one would throw.
    if (c.setup) c.setup();
    Outcome o = Run(c.args, c.env);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_TRUE(Contains(o.err, c.err)) << o.err;
    EXPECT_EQ(LinkOf("bin/demo"), Home(".vantel/extensions/demo/1.0.0/files/demo"));
    EXPECT_FALSE(Exists("bin/other"));
    EXPECT_FALSE(Exists(".vantel/extensions/other/1.0.0"));
    // Matters for the failed update: the version whose hook exited with 3 must not stay behind.
    EXPECT_FALSE(Exists(".vantel/extensions/demo/1.1.0"));
    EXPECT_FALSE(Exists(".vantel/extensions/overrides.json"));
    // The current link holds just the version name, relative to its folder, while the links in bin
    // are absolute.
    EXPECT_EQ(base::Readlink(Home(".vantel/extensions/demo/current")).value_or(""), "1.0.0");
  }
}

TEST_F(ExtensionVerbProcess, AnUnknownOptionWritesNothing) {
  Outcome o = Run({"install", "demo", "--bogus", "1"});
  EXPECT_EQ(o.code, 2);
  // Only the start is compared, because the usage page follows the message after a blank line.
  EXPECT_TRUE(base::strings::HasPrefix(
      o.err, "vantel: extension install: demo: flag provided but not defined: -bogus (its options: --level <value>)\n\n"))
      << o.err;
  EXPECT_TRUE(Contains(o.err, "Usage:")) << o.err;
  // Not even the extensions folder is created, so the option is refused before anything is written
  // to the home.
  EXPECT_FALSE(Exists(".vantel/extensions"));
}

// Holds the lock from outside with the flock tool and expects an error instead of a wait. The
// first install is needed so that the folder with the lock file exists.
TEST_F(ExtensionVerbProcess, AHeldLockFailsAtOnce) {
  ASSERT_EQ(Run({"install", "demo"}).code, 0);
  base::ProcessSpec hold;
  // -o: only flock itself holds the lock, so it ends with flock.
  hold.argv = {"flock", "-o", Home(".vantel/extensions/.lock"), "sh", "-c", "echo held; exec sleep 30"};
  hold.out = base::Stdio::Pipe();
  hold.group = base::ProcessSpec::Group::kNewGroup;
  auto holder = base::Spawn(hold);
  ASSERT_TRUE(holder.ok());
  std::string line;
  char ch = 0;
  while (line != "held") {
    base::Result<std::size_t> n = holder->stdout_pipe()->Read(&ch, 1);
    // End of the pipe gives zero bytes and fails the test here; otherwise the loop would never end
    // if flock did not start its command.
    ASSERT_TRUE(n.ok() && *n == 1);
    if (ch != '\n') line += ch;
  }
  const std::string busy = "another vantel extension command is changing " + Home(".vantel/extensions") +
                           "; try again when it ends\n";
  // The holder sleeps for 30 seconds and Run allows 60, so a command that waited for the lock
  // would succeed late instead of printing this error.
  Outcome o = Run({"uninstall", "demo"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "vantel extension uninstall: " + busy);
  o = Run({"install", "demo"});
  EXPECT_EQ(o.err, "vantel extension install: " + busy);
  (void)holder->Kill(SIGKILL);
  // Waits for the holder to end before the next uninstall, which needs the lock to be free.
  holder->Wait();
  // The uninstall refused under the lock must not have touched the link.
  EXPECT_EQ(LinkOf("bin/demo"), Home(".vantel/extensions/demo/1.0.0/files/demo"));
  o = Run({"uninstall", "demo"});
  EXPECT_EQ(o.code, 0) << o.err;
  o = Run({"uninstall", "demo"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "vantel extension uninstall: not installed: demo\n");
}

// Moves demo from 1.0.0 to 1.1.0 to 1.2.0 and back to 1.0.0, checking which versions stay on disk
// and when a step back is allowed.
TEST_F(ExtensionVerbProcess, UpdateFollowsTheListAndKeepsTwoVersions) {
  ASSERT_EQ(Run({"install", "demo", "--level", "3"}).code, 0);
  // The option keeps its name but changes from string to bool, so the stored "3" no longer fits;
  // it is dropped with a warning and the update hook gets {}.
  Publish(Pkg{.version = "1.1.0", .level_type = "bool"});
  Outcome o = Run({"update"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "! demo 1.1.0 no longer declares --level; the kept value is dropped\n");
  EXPECT_TRUE(Contains(o.out, "updated demo to 1.1.0 into " + Home("bin") + "\n")) << o.out;
  EXPECT_EQ(Read("hook.log"), "install {\"level\":\"3\"}\nupdate {}\n");
  EXPECT_EQ(Versions(), "1.0.0 1.1.0");
  EXPECT_EQ(LinkOf("bin/demo"), Home(".vantel/extensions/demo/1.1.0/files/demo"));
  // The list has nothing newer now, so the same command only reports the version as current.
  o = Run({"update"});
  EXPECT_TRUE(Contains(o.out, "demo 1.1.0 is current\n")) << o.out;
  Publish(Pkg{.version = "1.2.0", .level_type = "bool"});
  // The option is bool in this version, so it stands without a value as the last word.
  ASSERT_EQ(Run({"update", "demo", "--level"}).code, 0);
  // With 1.2.0 in place 1.0.0 is gone: the current version and the one before it are kept.
  EXPECT_EQ(Versions(), "1.1.0 1.2.0");
  // Publishing 1.0.0 again makes the list older than what is installed.
  Publish(Pkg{.version = "1.0.0"});
  o = Run({"install", "demo"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "vantel extension install: refused: demo 1.2.0 is installed, newer than the list's 1.0.0; pass "
                   "--allow-downgrade to install it\n");
  o = Run({"install", "demo", "--allow-downgrade"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, "updated demo to 1.0.0")) << o.out;
}

// Sets up the older layout by hand: a stamp file in bin and a plain payload file, with nothing
// below .vantel/extensions. An update without a name still has to find demo there.
TEST_F(ExtensionVerbProcess, UpdateAdoptsAVersionOneInstall) {
  ASSERT_FALSE(base::MkdirAll(Home("bin"), 0755));
  ASSERT_FALSE(base::WriteFile(Home("bin/.vantel-stamp"), "{\"extensions\":{\"demo\":{\"version\":\"0.9.0\"}}}", 0644));
  ASSERT_FALSE(base::WriteFile(Home("bin/demo"), "old\n", 0755));
  Outcome o = Run({"update"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, " demo 0.9.0 is installed by the version 1 receipt " + Home("bin/.vantel-stamp") +
                                  "; adopting it\n"))
      << o.out;
  EXPECT_TRUE(Contains(o.out, " kept " + Home("bin/demo") + " as ")) << o.out;
  EXPECT_TRUE(Contains(o.out, "updated demo to 1.0.0 into " + Home("bin") + "\n")) << o.out;
  // Adoption counts as an update, so the update hook runs and not the install hook. No option was
  // stored, hence {}.
  EXPECT_EQ(Read("hook.log"), "update {}\n");
  EXPECT_EQ(LinkOf("bin/demo"), Home(".vantel/extensions/demo/1.0.0/files/demo"));
}

// Walks through removal with a purge, removal with a failing hook, and removal of a leftover
// folder. In each the command may delete only what the extension placed.
TEST_F(ExtensionVerbProcess, UninstallPurgesButKeepsWhatIsNotItsOwn) {
  ASSERT_FALSE(base::MkdirAll(Home("bin"), 0755));
  ASSERT_FALSE(base::WriteFile(Home("bin/demo"), "mine\n", 0644));
  ASSERT_EQ(Run({"install", "demo"}).code, 0);
  Publish(Pkg{.name = "other", .level_type = "", .commands = {"demo"}});
  // Both packages declare the path demo, so the install needs an answer; --override gives the path
  // to other and records it in overrides.json.
  Outcome o = Run({"install", "other", "--override", "demo"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(Contains(Read(".vantel/extensions/overrides.json"), "\"winner\": \"other\"")) << Read(".vantel/extensions/overrides.json");
  // The user's own file where demo's link was stays.
  ASSERT_FALSE(base::Remove(Home("bin/demo")));
  ASSERT_FALSE(base::WriteFile(Home("bin/demo"), "again\n", 0644));
  o = Run({"uninstall", "demo", "--purge"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, "removed demo 1.0.0\n")) << o.out;
  // The purge spares the retired folder, because it holds the user's own file that the install
  // moved aside.
  EXPECT_TRUE(Contains(o.out, "-> purged demo's state; the files it retired stay in " +
                                  Home(".vantel/state/demo/retired") + "\n"))
      << o.out;
  EXPECT_EQ(Read("bin/demo"), "again\n");
  EXPECT_FALSE(Exists(".vantel/extensions/demo"));
  // The name demo is both the contested path and the losing extension, so its absence shows that
  // the whole record went once other had no rival.
  EXPECT_FALSE(Contains(Read(".vantel/extensions/overrides.json"), "demo")) << Read(".vantel/extensions/overrides.json");
  EXPECT_TRUE(Contains(Read("hook.log"), "remove {}\n")) << Read("hook.log");

  // A failing remove hook still removes it, and the command fails.
  o = Run({"uninstall", "other"}, {"HOOK_EXIT=3"});
  // The removal is complete even so; the exit code only reports that the hook failed.
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(Contains(o.out, "removed other 1.0.0\n")) << o.out;
  EXPECT_TRUE(Contains(o.err, "hook failed: the remove hook hooks/log exited 3; the removal goes on\n")) << o.err;
  EXPECT_FALSE(Exists(".vantel/extensions/other"));
  EXPECT_FALSE(Exists("bin/other"));

  // A folder without a current version is a leftover, deleted.
  ASSERT_FALSE(base::MkdirAll(Home(".vantel/extensions/ghost/1.0.0"), 0700));
  o = Run({"uninstall", "ghost"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, "deleted the leftover " + Home(".vantel/extensions/ghost") +
                                  " of a removal that did not finish\n"))
      << o.out;
  EXPECT_FALSE(Exists(".vantel/extensions/ghost"));
}

TEST_F(ExtensionVerbProcess, ListAndVerify) {
  ASSERT_EQ(Run({"install", "demo", "--level", "3"}).code, 0);
  // The path "demo x" is not equal to demo but extends it, and that is enough for a conflict which
  // --keep has to settle.
  Publish(Pkg{.name = "other", .level_type = "", .commands = {"demo x"}});
  ASSERT_EQ(Run({"install", "other", "--keep", "demo"}).code, 0);
  Outcome o = Run({"list"});
  EXPECT_EQ(o.code, 0) << o.err;
  // The output is compared whole, so column widths count: "other" has 5 letters plus 2 blanks of
  // padding, which puts INSTALLED at the eighth column. The second table has one row, for the path
  // that demo kept.
  EXPECT_EQ(o.out,
            "NAME   INSTALLED  LATEST  MIN VANTEL  OPTIONS\n"
            "demo   1.0.0      1.0.0   0.1.0       level=3\n"
            "other  1.0.0      1.0.0   0.1.0       \u2014\n"
            "\n"
            "COMMAND  RUNS  OVER\n"
            "demo     demo  other\n");
  o = Run({"verify"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(Contains(o.out, " demo 1.0.0: 2 files match the signed package (key ")) << o.out;

  // A changed payload file is refused in both.
  const std::string payload = Home(".vantel/extensions/demo/1.0.0/files/demo");
  // The owner needs write permission to overwrite the payload, whatever mode the install left on
  // it.
  ASSERT_FALSE(base::Chmod(payload, 0755));
  ASSERT_FALSE(base::WriteFile(payload, "#!/bin/sh\necho changed\n", 0755));
  o = Run({"list"});
  // The refusal shows inside the INSTALLED cell, and the row is still there.
  EXPECT_TRUE(Contains(o.out, "demo   1.0.0 (refused: ")) << o.out;
  o = Run({"verify", "demo"});
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(base::strings::HasPrefix(o.err, "\u2717 demo: ") || Contains(o.err, " demo: ")) << o.err;
  o = Run({"verify", "nosuch"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "vantel extension verify: not installed: nosuch\n");

  // Without the host the installed rows are still printed.
  server_.reset();
  o = Run({"list"});
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(base::strings::HasPrefix(o.out, "NAME   INSTALLED")) << o.out;
  // LATEST is a dash, followed by 7 blanks because the column is 6 letters plus 2 wide. The
  // minimum still reads 0.1.0, taken from the receipt.
  EXPECT_TRUE(Contains(o.out, "\u2014       0.1.0")) << o.out;
  EXPECT_TRUE(Contains(o.err, " vantel extension list: extension: catalog: ")) << o.err;
}

// On a terminal the conflict is a question: an answer that is neither 1 nor 2
// asks again, and 2 gives the path to the new install.
TEST_F(ExtensionVerbProcess, OnATerminalTheConflictQuestionAsksAgainUntilOneOrTwo) {
  ASSERT_EQ(Run({"install", "demo"}).code, 0);
  Publish(Pkg{.name = "other", .level_type = "", .commands = {"demo"}});
  const std::string question =
      "demo is provided by demo; this install's other declares it too. Which should run it? [1] demo (keep) [2] "
      "other (override): ";
  // The terminal does not go through Run, so the host, certificate and icon settings are passed
  // again. The question is longer than 100 characters; 200 columns keep it on one line, where a
  // narrower screen would wrap it and the match would fail.
  verb_kit::testing::TmuxRun term(Home(), {"extension", "install", "other"},
                                  {"SSL_CERT_FILE=" + cert_, "VANTEL_TEST_CATALOG_BASE=" + base_, "VANTEL_ICONS=emoji"},
                                  {.cols = 200, .rows = 10});
  ASSERT_TRUE(term.started());
  ASSERT_TRUE(term.WaitForScreen(question)) << term.Screen();
  ASSERT_TRUE(term.SendKeys({"3", "Enter"}));
  // The question again, on the line after the refused answer.
  ASSERT_TRUE(term.WaitForScreen("(override): 3\n" + question)) << term.Screen();
  ASSERT_TRUE(term.SendKeys({"2", "Enter"}));
  EXPECT_EQ(term.WaitForExit(), 0) << term.Screen();
  const std::string overrides = Read(".vantel/extensions/overrides.json");
  EXPECT_TRUE(Contains(overrides, "\"winner\": \"other\"")) << overrides;
  EXPECT_TRUE(Contains(overrides, "\"demo\"")) << overrides;
  // The override changes which extension runs the command, not the files: the link in bin is still
  // demo's.
  EXPECT_EQ(LinkOf("bin/demo"), Home(".vantel/extensions/demo/1.0.0/files/demo"));
}

}  // namespace
}  // namespace extension_verb_process_test
}  // namespace vantel::verbs::extension_verb

namespace vantel::verbs::extension_verb {
namespace extension_verb_process_test {
namespace {

// A first install killed while its hook runs: the version is placed and
// ~/bin/demo links into it, but nothing recorded it as current. Each tool
// names it as the unfinished install it is, and the uninstall they advise
// takes it away with its link, so that installing again works.
TEST_F(ExtensionVerbProcess, AFirstInstallKilledInItsHookIsNamedAndRemovedWithItsLinks) {
  Outcome o = Run({"install", "demo"}, {"HOOK_KILL_PARENT=1"});
  // Run reports a death by signal as -1. This and the next two checks make sure that the
  // half-finished state really exists before the steps test how it is handled.
  ASSERT_EQ(o.code, -1) << "not killed: " << o.out << o.err;
  ASSERT_EQ(LinkOf("bin/demo"), Home(".vantel/extensions/demo/1.0.0/files/demo"));
  ASSERT_FALSE(Exists(".vantel/extensions/demo/current"));
  const std::string dir = Home(".vantel/extensions/demo");
  const std::string unfinished = "the install of 1.0.0 did not finish; run vantel extension uninstall demo to "
                                 "remove it and its links";
  struct Step {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  // The steps run in order on one home: both verifies and the refused install must leave the state
  // alone, and the uninstall then clears it, so the last verify finds nothing.
  const std::vector<Step> steps = {
      {{"verify"}, 1, "", "\u2717 demo: " + unfinished + "\n"},
      {{"verify", "demo"}, 1, "", "\u2717 demo: " + unfinished + "\n"},
      {{"install", "demo"}, 1, "",
       "vantel extension install: refused: " + dir +
           " is left from an install of demo 1.0.0 that did not finish; run vantel extension uninstall demo first\n"},
      {{"uninstall", "demo"}, 0,
       "\u2713 deleted the unfinished install of demo 1.0.0 in " + dir + " and its links\n", ""},
      {{"verify"}, 0, "\u2713 no extension is installed\n", ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(base::strings::Join(s.args, " "));
    o = Run(s.args);
    EXPECT_EQ(o.code, s.code);
    // Both streams are compared whole, so an extra line on either one fails the step.
    EXPECT_EQ(o.out, s.out);
    EXPECT_EQ(o.err, s.err);
  }
  EXPECT_FALSE(Exists("bin/demo"));
  EXPECT_FALSE(Exists(".vantel/extensions/demo"));
  o = Run({"install", "demo"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(LinkOf("bin/demo"), Home(".vantel/extensions/demo/1.0.0/files/demo"));
  // One line comes from the killed install and one from the new one; the uninstall between them
  // ran no remove hook.
  EXPECT_EQ(Read("hook.log"), "install {}\ninstall {}\n");
}

// The package host answers the zip with a redirect to plain HTTP, where a
// server holds the same bytes: the signature would still hold, but nothing
// is fetched from there and nothing is installed.
TEST_F(ExtensionVerbProcess, ADownloadRedirectedToPlainHttpIsRefused) {
  const std::string list = vantel::testing::ReadFileOrEmpty(site_->Join("extensions/production.json"));
  std::smatch m;
  // The zip's path is read from the published list, so the redirect below is set on exactly the
  // file the install will ask for.
  ASSERT_TRUE(std::regex_search(list, m, std::regex("\"zip\": *\"(pkg/demo-[^\"]*)\""))) << list;
  const std::string zip = m[1];
  // Serves the same site folder without TLS and records the requests it gets.
  auto plain = standin::CatalogServer::Start(site_->path(), {}, /*plain=*/true);
  ASSERT_TRUE(plain.ok()) << plain.error().Text();
  server_.reset();
  // Starts a host in place of the first one that answers only the zip's path with the redirect;
  // the list itself still comes over https.
  auto server = standin::CatalogServer::Start(site_->path(), {"/" + zip + "=redirect:" + (*plain)->base() + "/" + zip});
  ASSERT_TRUE(server.ok()) << server.error().Text();
  server_ = std::move(*server);
  // The new server has its own address and certificate, and Run reads both from these members.
  base_ = server_->base();
  cert_ = server_->cert_path();

  Outcome o = Run({"install", "demo"});
  EXPECT_EQ(o.code, 1) << o.out;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "vantel extension install: extension: catalog: " + base_ + "/" + zip + ": Get \"" +
                       (*plain)->base() + "/" + zip +
                       "\": a redirect away from https is refused: packages are fetched over https only\n");
  // No request at all reached the plain server, so the redirect was refused before it was followed
  // and not after the download.
  EXPECT_EQ((*plain)->Requests(), std::vector<std::string>{});
  EXPECT_FALSE(Exists("bin/demo"));
  EXPECT_FALSE(Exists(".vantel/extensions/demo"));
}

}  // namespace
}  // namespace extension_verb_process_test
}  // namespace vantel::verbs::extension_verb
