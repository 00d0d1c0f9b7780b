// The search of `/history` in the whole program on a real terminal (tmux,
// 80 × 24) against the daemon stand-in: a query on the daemon in batches,
// n asking for the next one, a match shown marked in place and Esc going
// back; an older daemon's local search and its notice; a trimmed history's
// restart and a failure after a batch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "base/testing.h"
#include "cli/internal/verb_support/tmux_rig/attach_tmux_testutil.h"

namespace vantel::app::history_view {
namespace history_search_tmux_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vantel::testing::Eventually;

// 100,000 lines with "error" at lines 99,990, 40,000 and 12, one match a
// batch; more members of the store's reply (each followed by a comma).
std::string SearchScenario(const std::string& version, const std::string& more = "") {
  return R"({"daemon_version":")" + version + R"(","auth":"required","login":{"unknown_keys":"accept"},)"
         R"("control":{"session.*":{"reply":{)" + more +
         R"("history_lines":100000,"search_batch":1,)"
         R"("history_text":{"99990":"an error here","40000":"error two","12":"error three"},)"
         R"("sessions":[{"sid":"s1","name":"shell","shell":"sh",)"
         R"("cols":80,"rows":24,"state":"running","alive":true}]}}},)"
         R"("pty":{"program":["/bin/sh"],"env":{"PS1":"$ "},"history":[],)"
         R"("shell":{"kind":"shell","name":"sh"},"bracketed_paste":"off"}})";
}

class SearchTmux : public tmux_rig::LocalShellTmux {
 protected:
  std::string Scenario() const override { return SearchScenario("v0.4.7"); }

  // /history open on the newest line, then `error` searched.
  std::unique_ptr<verb_kit::testing::TmuxRun> SearchError() {
    auto run = AttachAndCompose("/history");
    EXPECT_TRUE(run->WaitForScreen("line 100,000 / 100,000 (100%)")) << run->Screen();
    EXPECT_TRUE(run->SendKeys({"f"}));
    EXPECT_TRUE(run->WaitForScreen("/ █")) << run->Screen();
    EXPECT_TRUE(run->SendKeys({"-l", "error"}));
    EXPECT_TRUE(run->SendKeys({"Enter"}));
    return run;
  }

  // The session.search requests, and the connections they came on.
  std::vector<std::string> Searches(std::set<std::int64_t>* conns = nullptr) const {
    std::vector<std::string> out;
    auto log = daemon_->FrameLog();
    if (!log.ok()) return out;
    for (const standin::FrameLogLine& l : *log) {
      if (l.dir == "in" && l.verb == "session.search") {
        out.push_back(l.raw);
        if (conns) conns->insert(l.conn);
      }
    }
    return out;
  }
};

TEST_F(SearchTmux, FindsOnTheDaemonStepsShowsAMatchAndEscGoesBack) {
  auto run = SearchError();
  ASSERT_TRUE(run->WaitForScreen("history · shell · 1 of 1+ matches")) << run->Screen();
  EXPECT_THAT(run->Screen(), HasSubstr("▸ line 99,991"));
  EXPECT_THAT(run->Screen(), HasSubstr("s1 line 99989"));
  EXPECT_THAT(run->Screen(), HasSubstr("s1 line 99991"));

  EXPECT_TRUE(run->SendKeys({"n"}));
  ASSERT_TRUE(run->WaitForScreen("2 of 2+ matches")) << run->Screen();
  EXPECT_THAT(run->Screen(), HasSubstr("▸ line 40,001"));
  const std::vector<std::string> asked = Searches();
  ASSERT_GE(asked.size(), 2u);
  EXPECT_THAT(asked.back(), HasSubstr("\"cursor\":")) << asked.back();

  EXPECT_TRUE(run->SendKeys({"Enter"}));
  // The list already shows "error two": wait for the view itself, whose
  // window around the match loads after the key.
  ASSERT_TRUE(Eventually([&] { return run->Screen().starts_with("s1 line 39998\ns1 line 39999\nerror two"); }))
      << run->Screen();
  EXPECT_THAT(run->Capture({"-e"}), HasSubstr("\x1b[7merror")) << "the hit in reverse video";

  EXPECT_TRUE(run->SendKeys({"Escape"}));
  ASSERT_TRUE(run->WaitForScreen("2 of 2+ matches")) << run->Screen();
  EXPECT_TRUE(run->SendKeys({"Escape"}));
  ASSERT_TRUE(run->WaitForScreen("line 100,000 / 100,000 (100%)")) << run->Screen();

  std::set<std::int64_t> conns;
  Searches(&conns);
  EXPECT_EQ(conns.size(), 1u) << "one control connection serves the query's batches";
}

class OldSearchTmux : public SearchTmux {
 protected:
  std::string Scenario() const override { return SearchScenario("v0.4.6"); }
};

TEST_F(OldSearchTmux, SearchesTheLoadedHistoryAndSaysSoOnce) {
  auto run = SearchError();
  ASSERT_TRUE(run->WaitForScreen("searching loaded history only — ravudid v0.4.6 has no search")) << run->Screen();
  // The notice comes as the search starts; a long history is searched on a
  // thread of its own, so its first match may land a frame later.
  ASSERT_TRUE(run->WaitForScreen("▸ line 99,991")) << run->Screen();
  EXPECT_THAT(run->Screen(), Not(HasSubstr("+ matches"))) << "a local search has nothing more to come";
  EXPECT_TRUE(Searches().empty());
  // A second query of the view gives no notice.
  EXPECT_TRUE(run->SendKeys({"f", "BSpace", "Enter"}));
  ASSERT_TRUE(Eventually([&] { return run->Screen().find("has no search") == std::string::npos; })) << run->Screen();
}

class StaleSearchTmux : public SearchTmux {
 protected:
  std::string Scenario() const override {
    return SearchScenario("v0.4.7", R"("search_refusals":{"1":"search cursor stale"},)");
  }
};

TEST_F(StaleSearchTmux, ATrimmedHistoryRestartsTheSearch) {
  auto run = SearchError();
  ASSERT_TRUE(run->WaitForScreen("history trimmed — search restarted")) << run->Screen();
  ASSERT_TRUE(run->WaitForScreen("▸ line 99,991")) << run->Screen();
  const std::vector<std::string> asked = Searches();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_THAT(asked[1], Not(HasSubstr("cursor"))) << "restarted from the newest line";
}

class FailingSearchTmux : public SearchTmux {
 protected:
  std::string Scenario() const override {
    return SearchScenario("v0.4.7", R"("search_refusals":{"2":"disk \u001b[31mgone"},)");
  }
};

TEST_F(FailingSearchTmux, AFailureAfterABatchKeepsTheMatches) {
  auto run = SearchError();
  ASSERT_TRUE(run->WaitForScreen("1 of 1+ matches")) << run->Screen();
  EXPECT_TRUE(run->SendKeys({"n"}));
  ASSERT_TRUE(run->WaitForScreen("search: session.search: disk")) << run->Screen();
  EXPECT_THAT(run->Screen(), HasSubstr("1 of 1 matches")) << "no + once it failed";
  EXPECT_THAT(run->Screen(), HasSubstr("▸ line 99,991"));
  EXPECT_THAT(run->Capture({"-e"}), Not(HasSubstr("\x1b[31m"))) << "the daemon's text is cleaned";
}

}  // namespace
}  // namespace history_search_tmux_test
}  // namespace vantel::app::history_view
