// The channel against the download host stand-in (standin/extpkg/serve.py):
// manifests and their failures, the release index walk with its Link
// headers, and the signed install script run by sh.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/io.h"
#include "base/testing.h"
#include "core/update/update.h"
#include "core/update/update_site_testutil.h"
#include "standin/extpkg_harness.h"

namespace vantel::update {
namespace update_standin_test {
namespace {

using testing::ReleaseSite;
using testing::SiteEntry;

constexpr std::string_view kCurrent = "v0.4.26.2026.12.10.aaa";

// One site for every case: each case is a component (or an index) of its own.
class UpdateSite : public ::testing::Test {
 protected:
  void SetUp() override { VANTEL_SKIP_WITHOUT_TEST_ADDRESSES(); }
  static void SetUpTestSuite() {
    site_ = new ReleaseSite();
    site_->Start({"/down/latest.json=503", "/bounce/latest.json=redirect:http://127.0.0.1:9/bounce/latest.json",
                  "/hop/latest.json=redirect:/hop/moved.json", "/away/latest.json=redirect:https://localhost:9/x"});
    site_->UseHere();
    site_->Manifest("vantel", kProduction, "v0.4.27.2026.12.19.bbb", "0.4.27");
    site_->Manifest("wrongch", kProduction, "v0.4.27.beta.2026.12.19.bbb");
    site_->Manifest("nostamp", kProduction, "");
    site_->Write("junk/latest.json", "{\"stamp\": ");
    site_->Write("hop/moved.json", "{\"stamp\": \"v0.4.30.2026.12.19.ccc\"}");
    // The index of the components whose host is down, over two pages.
    const std::string page2 = "https://127.0.0.1:{port}/index/2.json";
    site_->Page(ReleaseSite::FirstPageFile(),
                {{"down/v0.4.28.2026.12.18.ddd", "Faster attach.\n## Changes\n- one\nInstall: curl | sh\nhidden",
                  "2026-12-18T09:00:00Z"},
                 {"down/v0.4.29.beta.2026.12.19.eee", "a beta", "2026-12-19T09:00:00Z"},
                 {"ravudid/v9.0.0.2026.12.18.fff", "the daemon", "2026-12-18T09:00:00Z"},
                 {"bounce/v0.4.27.2026.12.17.ggg", "Bounced.", "2026-12-17T09:00:00Z"},
                 {"away/v0.4.27.2026.12.17.ggg", "Away.", "2026-12-17T09:00:00Z"}},
                page2);
    site_->Page("index/2.json",
                {{"down/v0.4.27.2026.12.01.ccc", "Smaller frames.", "2026-12-01T09:00:00Z"},
                 {"down/v0.4.26.2026.12.10.aaa", "This build.", "2026-12-10T09:00:00Z"}});
    // Indexes of their own for the pagination faults.
    site_->Page("repos/acme/cross/releases", {}, "https://localhost:{port}/index/2.json");
    site_->Page("repos/acme/plain/releases", {}, "http://127.0.0.1:{port}/index/2.json");
    site_->Page("repos/acme/mid/releases", {}, "https://127.0.0.1:{port}/index/missing.json");
    site_->Page("repos/acme/junkpage/releases", {}, "https://127.0.0.1:{port}/junk/latest.json");
  }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }

  static ReleaseSite* site_;
};
ReleaseSite* UpdateSite::site_ = nullptr;

TEST_F(UpdateSite, ManifestAnswers) {
  const std::string base = site_->Base();
  struct Case {
    std::string component;
    std::string latest;  // of the plan; empty when it fails
    std::string error;   // the failure's text
  } cases[] = {
      {"vantel", "0.4.27", ""},
      {"hop", "0.4.30", ""},
      {"wrongch", "",
       "channel manifest " + base + "/wrongch/latest.json carries a beta stamp (v0.4.27.beta.2026.12.19.bbb)"},
      {"nostamp", "", "channel manifest " + base + "/nostamp/latest.json carries no stamp"},
      {"junk", "", "parse channel manifest " + base + "/junk/latest.json: "},
      {"gone", "", "gone: no published release yet — channel not active"},
      // The host down (a 5xx, a refused redirect): the index is walked.
      {"down", "0.4.28", ""},
      {"bounce", "0.4.27", ""},
      {"away", "0.4.27", ""},
  };
  for (const Case& c : cases) {
    base::Result<Report> plan = DryRun(base::Background(), c.component, kCurrent);
    if (c.error.empty()) {
      ASSERT_TRUE(plan.ok()) << c.component << ": " << plan.error().Text();
      EXPECT_EQ(plan->latest, c.latest) << c.component;
      EXPECT_EQ(plan->channel, "production");
      EXPECT_FALSE(plan->up_to_date);
    } else {
      ASSERT_FALSE(plan.ok()) << c.component;
      EXPECT_TRUE(plan.error().Text().starts_with(c.error)) << plan.error().Text();
    }
  }
  base::Result<Report> none = DryRun(base::Background(), "gone", kCurrent);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(base::Is(none.error(), kErrNoPublishedRelease));
}

TEST_F(UpdateSite, WalkedIndexNotes) {
  base::Result<Report> plan = DryRun(base::Background(), "down", kCurrent);
  ASSERT_TRUE(plan.ok()) << plan.error().Text();
  EXPECT_EQ(plan->String(),
            "down 0.4.26  ->  latest 0.4.28   (2 releases behind)\n"
            "\n  down/v0.4.28.2026.12.18.ddd  (2026-12-18)\n"
            "    Faster attach.\n"
            "    - one\n"
            "\n  down/v0.4.27.2026.12.01.ccc  (2026-12-01)\n"
            "    Smaller frames.\n"
            "\nupdate with: down update\n");
  // Up to date with the newest of the index.
  base::Result<Report> current = DryRun(base::Background(), "down", "v0.4.28.2026.12.18.ddd");
  ASSERT_TRUE(current.ok()) << current.error().Text();
  EXPECT_TRUE(current->up_to_date);
  EXPECT_EQ(current->String(), "down 0.4.28 — already the latest.");
  // A development build is behind every release.
  base::Result<Report> dev = DryRun(base::Background(), "down", "dev");
  ASSERT_TRUE(dev.ok()) << dev.error().Text();
  EXPECT_EQ(dev->behind, 3);
  EXPECT_TRUE(dev->String().starts_with("down (unknown)  ->  latest 0.4.28   (3 releases behind)\n"));
}

TEST_F(UpdateSite, PaginationRefusals) {
  const std::string port = std::to_string(site_->Port());
  struct Case {
    std::string repo;
    std::string error;
  } cases[] = {
      {"acme/cross", "refusing cross-host/insecure pagination to https://localhost:" + port + "/index/2.json"},
      {"acme/plain", "refusing cross-host/insecure pagination to http://127.0.0.1:" + port + "/index/2.json"},
      {"acme/mid", "release index page 2 returned 404 mid-walk"},
      {"acme/junkpage", "parse release index: "},
      {"acme/none", "down: no published release yet — channel not active"},
  };
  for (const Case& c : cases) {
    vantel::testing::ScopedEnv repo("VANTEL_TEST_UPDATE_INDEX_REPO", c.repo);
    base::Result<Report> plan = DryRun(base::Background(), "down", kCurrent);
    ASSERT_FALSE(plan.ok()) << c.repo;
    EXPECT_TRUE(plan.error().Text().starts_with(c.error)) << c.repo << ": " << plan.error().Text();
  }
}

TEST_F(UpdateSite, BetaChannelPicksTheHigherVersion) {
  struct Case {
    std::string production, beta;  // manifests' stamps ("" for none)
    std::string latest, channel;
  } cases[] = {
      {"v0.4.27.2026.12.19.bbb", "v0.4.28.beta.2026.12.19.ccc", "0.4.28", "beta"},
      {"v0.4.28.2026.12.19.bbb", "v0.4.28.beta.2026.12.19.ccc", "0.4.28", "production"},
      {"v0.4.27.2026.12.19.bbb", "", "0.4.27", "production"},
      {"", "v0.4.27.beta.2026.12.19.ccc", "0.4.27", "beta"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string comp = "b" + std::to_string(n++);
    if (!c.production.empty()) site_->Manifest(comp, kProduction, c.production);
    if (!c.beta.empty()) site_->Manifest(comp, kBeta, c.beta);
    base::Result<Report> plan = DryRun(base::Background(), comp, "v0.4.26.beta.2026.12.10.aaa");
    ASSERT_TRUE(plan.ok()) << comp << ": " << plan.error().Text();
    EXPECT_EQ(plan->latest, c.latest) << comp;
    EXPECT_EQ(plan->channel, c.channel) << comp;
    EXPECT_EQ(plan->behind, 1) << comp;
  }
}

// The install script writes its mode to a marker, so a case tells a script
// that ran from one that did not.
class UpdateInstall : public UpdateSite {
 protected:
  std::string Script() const {
    return "echo \"ran $VANTEL_UPDATE_MODE\" > '" + dir_.Join("marker") + "'\necho script says hi\n";
  }
  vantel::testing::TempDir dir_;
};

TEST_F(UpdateInstall, OnlyAVerifiedScriptRuns) {
  vantel::testing::ScopedEnv mode("VANTEL_UPDATE_MODE", "apply");
  site_->Script("good", "install.sh", Script());
  site_->Script("good", "install.beta.sh", Script() + "echo beta\n");
  site_->Script("tampered", "install.sh", Script());
  site_->Write("tampered/install.sh", Script() + "echo extra\n");
  site_->Write("unsigned/install.sh", Script());
  site_->Script("otherkey", "install.sh", Script(), "other");
  site_->Script("othercomment", "install.sh", Script(), "release", "othercomment install.beta.sh");
  site_->Script("noscript", "unrelated.sh", Script());
  const std::string host = site_->Base().substr(std::string("https://").size());
  struct Case {
    std::string component, channel;
    std::string error;  // "" when the script runs
    std::string out;    // what the run wrote, in part
  } cases[] = {
      {"good", "production", "", "script says hi\n"},
      {"good", "beta", "", "beta\n"},
      {"tampered", "production", "signature check of install.sh failed: minisign: signature verification failed", ""},
      {"unsigned", "production",
       "signature check of install.sh failed: no signature at " + site_->Base() + "/unsigned/install.sh.minisig: curl: (22)",
       ""},
      {"otherkey", "production", "signature check of install.sh failed: minisign: signed by another key", ""},
      {"othercomment", "production",
       "signature check of install.sh failed: the trusted comment \"othercomment install.beta.sh\" does not name "
       "othercomment install.sh",
       ""},
      {"noscript", "production", "channel unreachable (" + host + "): curl: (22)", ""},
  };
  for (const Case& c : cases) {
    (void)base::RemoveAll(dir_.Join("marker"));
    base::StringWriter out;
    base::Error err = RunCheckedOn(c.component, c.channel, "", out);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.component << ": " << err.Text();
      EXPECT_EQ(vantel::testing::ReadFileOrEmpty(dir_.Join("marker")), "ran apply\n") << c.component;
      EXPECT_NE(out.data().find(c.out), std::string::npos) << out.data();
    } else {
      ASSERT_TRUE(err) << c.component;
      EXPECT_TRUE(err.Text().starts_with(c.error)) << err.Text();
      EXPECT_NE(::access(dir_.Join("marker").c_str(), F_OK), 0) << c.component;
    }
  }
  base::StringWriter out;
  EXPECT_EQ(RunCheckedOn("Bad_Name", "production", "", out).Text(), "update: invalid component name \"Bad_Name\"");
}

TEST_F(UpdateInstall, InstalledVersionIsConfirmed) {
  site_->Script("confirm", "install.sh", Script());
  ASSERT_FALSE(base::WriteFile(dir_.Join("confirm"), "#!/bin/sh\necho confirm v0.4.27.2026.12.19.bbb\n", 0755));
  vantel::testing::ScopedEnv path("PATH", dir_.path() + ":/usr/bin:/bin");
  struct Case {
    std::string component, expected, warning;
  } cases[] = {
      {"confirm", "0.4.27", ""},
      {"confirm", "0.4.28",
       "warning: installed confirm 0.4.27 but expected 0.4.28 — the channel may have served a different (possibly "
       "older) build.\n"},
  };
  for (const Case& c : cases) {
    base::StringWriter out;
    EXPECT_FALSE(RunCheckedOn(c.component, "production", c.expected, out));
    EXPECT_EQ(out.data().find("warning:") == std::string::npos ? "" : out.data().substr(out.data().find("warning:")),
              c.warning);
  }
  // No program to ask: a warning, and still a success.
  ASSERT_FALSE(base::RemoveAll(dir_.Join("confirm")));
  base::StringWriter out;
  EXPECT_FALSE(RunCheckedOn("confirm", "production", "0.4.27", out));
  EXPECT_NE(out.data().find("warning: could not read the installed confirm version to confirm it is 0.4.27 — run "
                            "`confirm version` to verify.\n"),
            std::string::npos)
      << out.data();
}

}  // namespace
}  // namespace update_standin_test
}  // namespace vantel::update
