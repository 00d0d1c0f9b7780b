#include "cli/app/host_terminal/host_terminal_regroup_view.h"

#include <gtest/gtest.h>

#include <signal.h>

#include "base/files.h"
#include "base/strings.h"
#include "cli/app/host_terminal/host_terminal_test_fixture.h"

namespace vantel::app::host_terminal {
namespace host_terminal_regroup_view_test {
namespace {

// Neither box is local, so this configuration gives no own box id and both views are those of
// other boxes.
constexpr const char* kBoxes =
    R"({"boxes":{"1a2b3c4d":{"id":"1a2b3c4d","name":"lab","gateway_fp":"9c2e5f01a7b3c4d5"},)"
    R"("3c4d5e6f":{"id":"3c4d5e6f","name":"zed","gateway_fp":"aa11bb22cc33dd44"}}})";

class RegroupViewsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(cfg_.UnmarshalJSON(kBoxes)); }
  void TearDown() override {
    for (const std::string& line : base::strings::Split(base::ReadFile(trell_.tmp.Join("log")).value_or(""), "\n")) {
      const std::size_t at = line.find("\"pid\": ");
      if (line.find("\"server.run\"") != std::string::npos && at != std::string::npos) {
        ::kill(static_cast<pid_t>(std::stol(line.substr(at + 7))), SIGTERM);
      }
    }
  }
  // The id has to be one from kBoxes. The empty own box id keeps either box from being taken for
  // this machine's.
  trell_view::BoxView view(const std::string& id) {
    return trell_view::ViewFor(trell_view::BoxByID(cfg_, id), "", trell_view::DefaultRoot());
  }

  // The order matters: home_env_ needs the path of home_, and trell_ is set up with HOME already
  // replaced.
  vantel::testing::TempDir home_;
  vantel::testing::ScopedEnv home_env_{"HOME", home_.path()};
  vantel::testing::ScopedEnv limit_env_{"VANTEL_TEST_TRELL_LIMIT_MS", "60000"};
  TrellStandIn trell_{"{}"};
  client_config::Config cfg_;
};

TEST_F(RegroupViewsTest, EachViewIsEnsuredOnceAndItsStartAnnounced) {
  TextSink out;
  RegroupViews views(*trell_.client, cfg_, &out);
  views.MutableDeps().polls = 1000;  // an interpreted stand-in on a slow machine
  const trell_view::BoxView lab = view("1a2b3c4d");
  EXPECT_FALSE(views.Ensure("lab", lab));
  // Answered from started_, so the log below holds a single server.run.
  EXPECT_FALSE(views.Ensure("lab", lab));
  EXPECT_EQ(base::strings::Count(base::ReadFile(trell_.tmp.Join("log")).value_or(""), "\"server.run\""), 1);
  EXPECT_NE(out.text.find(" trell sync: started the Trell view of lab; add it once in the Trell app with Add Remote "
                          "Host…: " + lab.sock + "\n"),
            std::string::npos)
      << out.text;
  // The endpoint leads back to an equal view, while "default" is no view's endpoint and gives the
  // own one.
  EXPECT_EQ(views.Here(lab.server), lab);
  EXPECT_EQ(views.Here("default"), views.Own());
  EXPECT_TRUE(views.Own().own);
}

TEST_F(RegroupViewsTest, AViewThatCannotStartIsWarnedAboutOnce) {
  TextSink out;
  RegroupViews views(*trell_.client, cfg_, &out);
  const trell_view::BoxView zed = view("3c4d5e6f");
  ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(zed.server_sock), 0700));
  // Group access is what makes the folder not private. Chmod sets the mode exactly, where the mode
  // given to a mkdir is cut by the umask.
  ASSERT_FALSE(base::Chmod(base::filepath::Dir(zed.server_sock), 0750));
  base::Error e = views.Ensure("zed\x1b", zed);
  EXPECT_TRUE(base::Is(e, trell_view::kErrSocketFolder));
  // The name differs from the first call but the endpoint does not, and the endpoint is the key:
  // the same error comes back.
  EXPECT_TRUE(views.Ensure("zed", zed).SameAs(e)) << "the stored failure";
  // One newline for two calls: the second added no warning.
  EXPECT_EQ(base::strings::Count(out.text, "\n"), 1);
  EXPECT_NE(out.text.find(" trell regroup: the Trell view of zed"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.find('\x1b'), std::string::npos) << "the box name is cleaned";
  EXPECT_NE(out.text.find(" did not start (its socket folder is not a private folder of this user: "), std::string::npos);
  EXPECT_TRUE(out.text.ends_with("); its panes go to <user>@<box> groups on this Trell server\n"));
}

// The configured boxes resolve older user@box labels: inside lab's view
// bob@lab is bob's, the boxes entry wins for alice, and a label no box
// gives is not seen there; on the main server the file is seen as saved.
TEST_F(RegroupViewsTest, LayoutsAreReadFromTheHomeFolderIntoTheView) {
  ASSERT_FALSE(base::MkdirAll(home_.Join(".local/state/vantel"), 0700));
  ASSERT_FALSE(base::WriteFile(home_.Join(".local/state/vantel/trell-layouts.json"),
                               R"({"boxes":{"1a2b3c4d":{"alice":[{"name":"web"}]}},)"
                               R"("groups":{"alice@lab":[{"name":"x"}],"bob@lab":[{"name":"y"}],)"
                               R"("carol@nowhere":[{"name":"z"}],"dave@zed":[{"name":"d"}]}})",
                               0600));
  // With no writer nothing is printed, and with no resolver given, the boxes of cfg_ resolve the
  // labels.
  RegroupViews views(*trell_.client, cfg_, nullptr);
  LayoutStore lab = views.Layouts(view("1a2b3c4d"));
  EXPECT_TRUE(lab.OwnsWindow(SyncGroup{.label = "alice"}, SyncWindow{.label = "web"}));
  // alice has both a boxes entry and the older alice@lab group; the entry replaces the group, so x
  // is gone.
  EXPECT_FALSE(lab.OwnsWindow(SyncGroup{.label = "alice"}, SyncWindow{.label = "x"}));
  // bob has no boxes entry, so his older group is used. The label vantel:bob counts as bob's, as
  // the plain name does for alice.
  EXPECT_TRUE(lab.OwnsWindow(SyncGroup{.label = "vantel:bob"}, SyncWindow{.label = "y"}));
  EXPECT_FALSE(lab.OwnsWindow(SyncGroup{.label = "dave"}, SyncWindow{.label = "d"})) << "zed's";
  // Of the five saved entries lab sees two, alice and bob: alice@lab gives way, carol@nowhere
  // names no box and dave@zed is zed's.
  EXPECT_EQ(lab.groups.size(), 2u);
  EXPECT_TRUE(views.Layouts(view("3c4d5e6f")).OwnsWindow(SyncGroup{.label = "dave"}, SyncWindow{.label = "d"}));
  // The four are the members of "groups" under their saved labels; the boxes entry of lab is not
  // among them.
  EXPECT_EQ(views.Layouts(views.Own()).groups.size(), 4u) << "no own box id: the file as saved";
}

// Which configured box an older tab label names: the box one of whose
// routes gives the user exactly that group key.
TEST(LayoutResolver, OlderLabelsNameTheBoxWhoseRouteGivesThem) {
  // zed and ZED differ only in case and count as namesakes, so a route's label carries the id in
  // brackets and plain alice@zed names neither box.
  client_config::Config cfg;
  ASSERT_FALSE(cfg.UnmarshalJSON(
      R"({"boxes":{"1a2b3c4d":{"id":"1a2b3c4d","name":"lab","gateway_fp":"9c2e5f01a7b3c4d5"},)"
      R"("3c4d5e6f":{"id":"3c4d5e6f","name":"zed","gateway_fp":"aa11bb22cc33dd44"},)"
      R"("2b3c4d5e":{"id":"2b3c4d5e","name":"ZED","ssh_hosts":["z2"]},)"
      R"("0000000a":{"id":"0000000a","name":"mac","local":true}}})"));
  const auto resolve = LayoutResolverOf(cfg);
  struct Case {
    std::string label, user, want;  // want: the box id, empty for none
  } cases[] = {
      {"alice@lab", "alice", "1a2b3c4d"},
      {"bob@lab", "bob", "1a2b3c4d"},
      {"alice@mac", "alice", "0000000a"},              // the local box's route
      {"alice@zed (3c4d5e6f)", "alice", "3c4d5e6f"},   // a namesake box is named with its id
      {"alice@zed", "alice", ""},
      {"alice@ZED (2b3c4d5e)", "alice", ""},           // no gateway key, not the local box
      {"alice@Lab", "alice", ""},                      // exact, not ignoring case
      {"alice@nowhere", "alice", ""},
      {"alice@lab", "bob", ""},
  };
  // The flag and the id are checked apart, since a miss has to give both false and an empty id. In
  // the last case the label exists, but for alice and not for bob.
  for (const Case& c : cases) {
    const auto [id, found] = resolve(c.label, c.user);
    EXPECT_EQ(found, !c.want.empty()) << c.label << " for " << c.user;
    EXPECT_EQ(id, c.want) << c.label << " for " << c.user;
  }
}

}  // namespace
}  // namespace host_terminal_regroup_view_test
}  // namespace vantel::app::host_terminal
