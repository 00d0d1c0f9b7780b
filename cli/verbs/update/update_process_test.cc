// The update verb as a whole process: a hard link of the built program in
// a folder of its own on PATH, the release site stand-in serving manifests,
// index pages, signed install scripts and a fake new build's archive; the
// site's log is read after each run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "core/semver/semver.h"
#include "core/update/update.h"
#include "core/update/update_site_testutil.h"

namespace vantel::verbs::update {
namespace update_process_test {
namespace {

using vantel::update::testing::BumpPatch;
using vantel::update::testing::ReleaseSite;
using verb_kit::testing::RunOutcome;

std::string Comp() { return std::string(build_channel::Names().Client); }
std::string Current() { return std::string(build_version::Version()); }
// One patch above the running build, which is why the expected plans say 1 release behind.
std::string Next() { return BumpPatch(Current(), 1); }
std::string Short(const std::string& stamp) { return semver::ParseSemver(stamp); }

constexpr std::string_view kStatusLine = "fake new build: status all good";

// The site's cases, each under a prefix of its own: the channel base, the
// install base and the index's repository are pointed at one.
class UpdateProcess : public ::testing::Test {
 protected:
  // The site is started once and shared by the tests. A case picks its behaviour by the path
  // prefix it is pointed at, so the cases do not disturb each other.
  static void SetUpTestSuite() {
    site_ = new ReleaseSite();
    const std::string c = Comp();
    // Two ways for a manifest to be out of reach: down answers 503, and insecure redirects from
    // https to plain http. {port} stands for the port the site gets.
    site_->Start({"/down/" + c + "/latest.json=503", "/insecure/" + c + "/latest.json=redirect:http://127.0.0.1:{port}/x"});
    const std::string next = Next();
    // These manifests are all good and name the next version, so a failure under one of the
    // prefixes has to come from its script, signature or digest.
    for (const std::string& prefix : {std::string("ok"), std::string("tampered"), std::string("unsigned"),
                                      std::string("otherkey"), std::string("baddigest")}) {
      site_->Manifest(prefix + "/" + c, vantel::update::kProduction, next);
    }
    site_->Manifest("current/" + c, vantel::update::kProduction, Current());
    // The fake new build and its archive.
    vantel::testing::TempDir build;
    ASSERT_FALSE(base::WriteFile(build.Join(c), FakeBuild(next), 0755));
    // With -C the archive member is the bare program name, so unpacking into the bin folder lands
    // on the program itself.
    base::RunResult tar = base::Run(
        base::ProcessSpec{.argv = {"tar", "-czf", site_->Root() + "/build.tar.gz", "-C", build.path(), c}},
        std::chrono::steady_clock::now() + std::chrono::seconds(60));
    ASSERT_TRUE(tar.status.success()) << tar.err;
    // Run inside the site's root with a relative name: the digest line then says build.tar.gz,
    // which sha256sum -c finds in the script's own work folder.
    base::RunResult sum = base::Run(base::ProcessSpec{.argv = {"sha256sum", "build.tar.gz"}, .dir = site_->Root()},
                                    std::chrono::steady_clock::now() + std::chrono::seconds(60));
    ASSERT_TRUE(sum.status.success()) << sum.err;
    site_->Write("build.tar.gz.sha256", sum.out);
    // Well formed but not the archive's digest, so the check fails on the comparison and not on
    // the format.
    site_->Write("bad.tar.gz.sha256", std::string(64, '0') + "  build.tar.gz\n");
    site_->Script("ok/" + c, "install.sh", Script("build"), "release", c + " install.sh");
    site_->Script("current/" + c, "install.sh", Script("build"), "release", c + " install.sh");
    site_->Script("baddigest/" + c, "install.sh", Script("bad"), "release", c + " install.sh");
    site_->Script("tampered/" + c, "install.sh", Script("build"), "release", c + " install.sh");
    // Has to follow the Script call above: it replaces the signed text with a longer one and
    // leaves the old signature beside it.
    site_->Write("tampered/" + c + "/install.sh", Script("build") + "echo one more line\n");
    // Written as a plain file, so there is no signature to fetch next to it.
    site_->Write("unsigned/" + c + "/install.sh", Script("build"));
    // Properly signed, but with a key other than the release one.
    site_->Script("otherkey/" + c, "install.sh", Script("build"), "other", c + " install.sh");
    // The index over two pages, and one whose second page is on another host.
    const std::string tag = c + "/" + next;
    // The notes carry a heading, an install line and a line after it. The index test expects none
    // of these in the plan, just the sentence and the list item.
    site_->Page(ReleaseSite::FirstPageFile(),
                {{tag, "Quicker reconnects.\n## Changes\n- fewer frames\nInstall: curl … | sh\nnot shown",
                  "2026-12-19T08:00:00Z"}},
                "https://127.0.0.1:{port}/index/2.json");
    site_->Page("index/2.json", {{c + "/" + Current(), "This build.", "2026-12-01T08:00:00Z"}});
    // The page lists no release, so an answer would have to come from its next link. That link
    // differs from the site in host name alone: localhost instead of 127.0.0.1.
    site_->Page("repos/acme/cross/releases", {}, "https://localhost:{port}/index/2.json");
  }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }

  // The fake new build: its version and a status line.
  static std::string FakeBuild(const std::string& stamp) {
    // A shell script stands in for the binary. It answers version and status, and gives 2 for
    // other words, so an unexpected call shows.
    return "#!/bin/sh\ncase \"$1\" in\n  version) echo \"" + Comp() + " " + stamp + "\" ;;\n  status) echo '" +
           std::string(kStatusLine) + "' ;;\n  *) exit 2 ;;\nesac\n";
  }

  // The install script: the mode to a marker (in the folder the test names),
  // the archive fetched and checked against the named digest file, then
  // unpacked over the program.
  static std::string Script(const std::string& sums) {
    const std::string get = "curl -fsSL --proto =https --tlsv1.2 ";
    // The marker is written first, so it tells that the script ran even when a later step fails.
    // set -eu ends the script at a failed digest check, before tar touches the program.
    return "set -eu\n"
           "echo \"$VANTEL_UPDATE_MODE\" > \"$UPDATE_TEST_DIR/marker\"\n"
           "work=$(mktemp -d)\n"
           "trap 'rm -rf \"$work\"' EXIT\n"
           "cd \"$work\"\n" +
           get + "-o build.tar.gz \"$UPDATE_TEST_SITE/build.tar.gz\"\n" + get +
           "-o build.tar.gz.sha256 \"$UPDATE_TEST_SITE/" + sums + ".tar.gz.sha256\"\n" +
           "sha256sum -c build.tar.gz.sha256\n"
           "tar -xzf build.tar.gz -C \"$UPDATE_TEST_DIR/bin\"\n";
  }

  void SetUp() override {
    VANTEL_SKIP_WITHOUT_TEST_ADDRESSES();
    ASSERT_FALSE(base::MkdirAll(dir_.Join("bin"), 0755));
    // A hard link cannot cross file systems, so a failed link falls back to a copy.
    if (::link(verb_kit::testing::ProgramBinary().c_str(), Program().c_str()) != 0) {
      base::RunResult cp = base::Run(base::ProcessSpec{.argv = {"cp", verb_kit::testing::ProgramBinary(), Program()}},
                                     std::chrono::steady_clock::now() + std::chrono::seconds(60));
      ASSERT_TRUE(cp.status.success()) << cp.err;
    }
    // The site's log runs on through the whole suite; this mark is where the requests of the case
    // begin.
    start_log_ = site_->Requests().size();
  }

  std::string Program() const { return dir_.Join("bin/" + Comp()); }
  // Gives 0 when the program cannot be examined.
  ino_t Inode() const {
    struct stat st;
    return ::stat(Program().c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::string Marker() const { return vantel::testing::ReadFileOrEmpty(dir_.Join("marker")); }
  // The requests of this case.
  std::vector<std::string> Log() const {
    std::vector<std::string> all = site_->Requests();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(start_log_), all.end());
  }

  // `update` with args, the channel at channel_prefix, the install scripts at
  // install_prefix and the index's repository repo.
  RunOutcome Run(const std::vector<std::string>& args, const std::string& channel_prefix,
                 const std::string& install_prefix = "", const std::string& repo = "") const {
    base::ProcessSpec launch;
    // The full path starts this test's own copy, the one the install script overwrites.
    launch.argv = {Program(), "update"};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.env = site_->Env();
    launch.env.push_back("VANTEL_TEST_UPDATE_CHANNEL_BASE=" + site_->Base() + "/" + channel_prefix);
    // An empty install prefix means the scripts lie under the same prefix as the manifest.
    launch.env.push_back("VANTEL_TEST_UPDATE_INSTALL_BASE=" + site_->Base() + "/" +
                         (install_prefix.empty() ? channel_prefix : install_prefix));
    if (!repo.empty()) launch.env.push_back("VANTEL_TEST_UPDATE_INDEX_REPO=" + repo);
    launch.env.push_back("HOME=" + dir_.path());
    // The test's bin folder comes first, so a lookup by name finds this copy before an installed
    // program.
    launch.env.push_back("PATH=" + dir_.Join("bin") + ":/usr/bin:/bin");
    launch.env.push_back("UPDATE_TEST_DIR=" + dir_.path());
    launch.env.push_back("UPDATE_TEST_SITE=" + site_->Base());
    // The mode is removed from the inherited environment, so what the marker shows was set by the
    // verb itself.
    launch.unset_env = {"VANTEL_UPDATE_MODE", "VANTEL_SID", "VANTEL_HARNESS"};
    base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait);
    // A failed launch and a death by signal both give -1, which no case expects as a code.
    return {r.error ? -1 : (r.status.exited() ? r.status.code : -1), r.out, r.err};
  }

  std::string Plan() const {
    // The plan as made from a manifest, which brings no release notes: version and date stand
    // alone. The index test builds its own text with notes.
    return Comp() + " " + Short(Current()) + "  ->  latest " + Short(Next()) + "   (1 release behind)\n\n  " + Comp() +
           "/" + Next() + "  (2026-12-19)\n\nupdate with: " + Comp() + " update\n\n";
  }
  std::string ManifestPath(const std::string& prefix) const { return "/" + prefix + "/" + Comp() + "/latest.json"; }

  static ReleaseSite* site_;
  vantel::testing::TempDir dir_;
  std::size_t start_log_ = 0;
};
ReleaseSite* UpdateProcess::site_ = nullptr;

TEST_F(UpdateProcess, DryPrintsThePlanOnly) {
  // The second round also checks that -dry wins over --force, and that one dash is accepted as
  // well as two.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--dry"}, {"-dry", "--force"}}) {
    // Moves the mark along, or the second round would also see the requests of the first.
    start_log_ = site_->Requests().size();
    RunOutcome r = Run(args, "ok");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, Plan());
    EXPECT_EQ(r.err, "");
    // The manifest is the one request: a dry run does not even fetch the install script.
    EXPECT_EQ(Log(), std::vector<std::string>{ManifestPath("ok")});
    EXPECT_EQ(Marker(), "");
  }
}

TEST_F(UpdateProcess, UpdateRunsTheScriptThenTheNewBuildsStatus) {
  const std::string c = Comp();
  for (auto [args, mode] : {std::pair{std::vector<std::string>{}, "apply\n"}, {{"--auto"}, "auto\n"}}) {
    SCOPED_TRACE(mode);
    if (!args.empty()) {
      // A fresh copy of the program for the second run.
      ASSERT_EQ(::unlink(Program().c_str()), 0);
      // Called by hand to link the program again. The unlink has to come first, because a link
      // cannot be made over an existing name and the file now holds the fake build.
      SetUp();
    }
    const ino_t before = Inode();
    RunOutcome r = Run(args, "ok");
    EXPECT_EQ(r.code, 0) << r.err;
    // The script truncates the marker when it writes, so the second round sees auto alone and not
    // both words.
    EXPECT_EQ(Marker(), mode);
    EXPECT_TRUE(r.out.starts_with(Plan())) << r.out;
    EXPECT_NE(r.out.find("build.tar.gz: OK\n"), std::string::npos) << r.out;
    // Nothing may follow the new build's status, since that process has taken the place of the
    // updater.
    EXPECT_TRUE(r.out.ends_with("-> running " + c + " status on the new build…\n" + std::string(kStatusLine) + "\n"))
        << r.out;
    EXPECT_EQ(r.out.find("warning:"), std::string::npos) << r.out;
    // A new inode shows that the file was replaced. Writing in place would also change the built
    // program, which shares its inode through the hard link.
    EXPECT_NE(Inode(), before);
    EXPECT_EQ(vantel::testing::ReadFileOrEmpty(Program()), FakeBuild(Next()));
    // The order matters: the script and its signature are fetched before the archive, which the
    // script requests once it runs.
    EXPECT_EQ(Log(), (std::vector<std::string>{ManifestPath("ok"), "/ok/" + c + "/install.sh",
                                               "/ok/" + c + "/install.sh.minisig", "/build.tar.gz",
                                               "/build.tar.gz.sha256"}));
  }
}

TEST_F(UpdateProcess, UpToDateSkipsUnlessForced) {
  RunOutcome r = Run({}, "current");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, Comp() + " " + Short(Current()) + " — already the latest.\n");
  // Being up to date is decided from the manifest alone, so no script is requested.
  EXPECT_EQ(Log(), std::vector<std::string>{ManifestPath("current")});
  EXPECT_EQ(Marker(), "");

  // The same manifest with --force: the marker and the status line show that the script ran and
  // the new build took over.
  RunOutcome forced = Run({"--force"}, "current");
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(Marker(), "force\n");
  EXPECT_TRUE(forced.out.ends_with(std::string(kStatusLine) + "\n")) << forced.out;
}

TEST_F(UpdateProcess, AScriptThatFailsItsCheckNeverRuns) {
  const std::string c = Comp();
  struct Case {
    std::string prefix, error;
  } cases[] = {
      {"tampered", "signature check of install.sh failed: minisign: signature verification failed\n"},
      {"unsigned", "signature check of install.sh failed: no signature at " + site_->Base() + "/unsigned/" + c +
                       "/install.sh.minisig: curl: (22)"},
      {"otherkey", "signature check of install.sh failed: minisign: signed by another key\n"},
      // The digest is the script's own check: it stops before tar.
      {"baddigest", "install script: exit status 1\n"},
  };
  // Taken once before the loop, because no case may replace the program.
  const ino_t before = Inode();
  for (const Case& k : cases) {
    (void)base::RemoveAll(dir_.Join("marker"));
    RunOutcome r = Run({}, k.prefix);
    EXPECT_EQ(r.code, 1) << k.prefix;
    // A prefix match, because in the unsigned case curl's own wording follows its exit code.
    EXPECT_TRUE(r.err.starts_with(c + " update: " + k.error)) << k.prefix << ": " << r.err;
    // The baddigest script has a good signature, so it starts and leaves its marker. The others
    // are stopped before their first line runs.
    EXPECT_EQ(Marker(), k.prefix == "baddigest" ? "apply\n" : "") << k.prefix;
    EXPECT_EQ(Inode(), before) << k.prefix;
  }
}

TEST_F(UpdateProcess, AHostDownWalksTheIndex) {
  const std::string c = Comp();
  const std::string notes = c + " " + Short(Current()) + "  ->  latest " + Short(Next()) +
                            "   (1 release behind)\n\n  " + c + "/" + Next() +
                            "  (2026-12-19)\n    Quicker reconnects.\n    - fewer frames\n\nupdate with: " + c +
                            " update\n\n";
  // Both failures of the manifest must end the same way: the plan is built from the release index
  // instead.
  for (const std::string prefix : {"down", "insecure"}) {
    start_log_ = site_->Requests().size();
    RunOutcome r = Run({"--dry"}, prefix);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, notes);
    // Both index pages are read, and the target of the insecure redirect is not among the
    // requests.
    EXPECT_EQ(Log(), (std::vector<std::string>{ManifestPath(prefix), std::string(vantel::update::testing::kFirstPage),
                                               "/index/2.json"}));
  }
  // The empty install prefix falls back to down; what the case changes is the repository, whose
  // page links to another host.
  RunOutcome cross = Run({"--dry"}, "down", "", "acme/cross");
  EXPECT_EQ(cross.code, 1);
  EXPECT_EQ(cross.err, c + " update: refusing cross-host/insecure pagination to https://localhost:" +
                           std::to_string(site_->Port()) + "/index/2.json\n");
  // An index without releases gives 0 and the channel message, even though the run was not a dry
  // one.
  RunOutcome none = Run({}, "down", "", "acme/none");
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, c + " update: no published " + c + " release yet — channel not active.\n");
}

TEST_F(UpdateProcess, StrayWordsAreAUsageError) {
  RunOutcome r = Run({"now"}, "ok");
  EXPECT_EQ(r.code, 2);
  // Stray words are refused before the plan is made, so the site sees no request.
  EXPECT_EQ(Log(), std::vector<std::string>{});
}

// Without a stand-in named, the program goes to its release hosts; a test
// run still reaches no host outside this machine: the tests' environment
// names a loopback port that nothing serves as the outside proxy, in every
// build.
TEST(UpdateWithoutAStandIn, TheReleaseIndexIsDialledOnlyOnTheLoopback) {
  // Uses none of the UpdateProcess fixture, so the variables that point the channel, the scripts
  // and the index at the site are not set.
  vantel::testing::TempDir home;
  RunOutcome r = verb_kit::testing::RunProgram(home.path(), {"update", "--dry"});
  EXPECT_EQ(r.code, 1) << r.err;
  // The error has to name the loopback proxy, which shows where the connection was tried.
  EXPECT_NE(r.err.find("127.0.0.1 port 9"), std::string::npos) << r.err;
  // A complaint about resolving would mean that the release host's name was looked up directly
  // instead of being left to the proxy.
  EXPECT_EQ(r.err.find("resolve"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace update_process_test
}  // namespace vantel::verbs::update
