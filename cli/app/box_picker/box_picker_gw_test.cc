// What the gateways verb's picker runs again on its pick, through a
// recording re-run step and the real configuration file; and the notice of a
// box return.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/flock.h"
#include "base/testing.h"
#include "cli/app/box_picker/box_picker_fixture_test.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"

namespace vantel::app::box_picker {
namespace box_picker_gw_test {
namespace {

using ::testing::HasSubstr;

// The fixture's tree with an ssh box whose host is aliased "list", saved
// under a home of the case's own.
struct GwFixture {
  GwFixture() {
    EXPECT_FALSE(base::MkdirAll(home.Join(".vantel"), 0700));
  }
  // Picks the focused row and runs the re-run with a recorder.
  int Run(PickerFixture& f) {
    calls.clear();
    const ReexecFn record = [this](const std::vector<std::string>& args) {
      calls.push_back(args);
      return 7;
    };
    return GwREPLChooseWith(f.ui, record, *f.ui.cfg);
  }
  client_config::Config Saved() const {
    client_config::Config c;
    EXPECT_FALSE(client_config::Load(c));
    return c;
  }

  vantel::testing::TempDir home;
  vantel::testing::ScopedEnv env{"HOME", home.path()};
  std::vector<std::vector<std::string>> calls;
};

constexpr std::string_view kWithList = R"({"last_gateway": "gw2",
  "gateways": {"local": {"kind": "local"}, "list": {"kind": "ssh"}},
  "boxes": {
    "0000000a": {"id": "0000000a", "local": true, "users": [{"name": "alice"}]},
    "0000000b": {"id": "0000000b", "gateway_fp": "gw1", "users": [{"name": "bob"}]},
    "0000000c": {"id": "0000000c", "name": "h1", "ssh_hosts": ["h1"]},
    "0000000e": {"id": "0000000e", "name": "lister", "ssh_hosts": ["list"]}}})";

TEST(GwREPL, ThePickIsSavedAndRunAgainWithItsWords) {
  GwFixture g;
  struct Case {
    const char* box;
    int col;
    unsigned char key;
    std::vector<std::string> args;
    std::string last_gateway;
  } cases[] = {
      {"gw-one", 1, 'b', {}, "gw1"},  // a bare run starts from the saved gateway
      {"vm", 1, '\r', {"local"}, "gw2"},
      {"h1", 0, 's', {"ssh", "h1"}, "gw2"},
      // `ssh list` is the ssh verb's own word: the box and --ssh name it.
      {"lister", 0, 's', {"0000000e", "--ssh", "list"}, "gw2"},
  };
  for (const Case& c : cases) {
    PickerFixture f(kWithList);
    f.FocusOn(c.box, c.col);
    ASSERT_TRUE(f.ui.BoxKey(c.key)) << c.box;
    EXPECT_EQ(g.Run(f), 7) << c.box;
    EXPECT_EQ(g.calls, (std::vector<std::vector<std::string>>{c.args})) << c.box;
    EXPECT_EQ(g.Saved().LastGateway, c.last_gateway) << c.box;
  }
  EXPECT_EQ(g.Saved().GatewaySelectedUser("gw1"), "bob");
}

TEST(GwREPL, NoPickRunsNothingAndAFailedSaveNeither) {
  GwFixture g;
  PickerFixture f(kWithList);
  EXPECT_EQ(g.Run(f), 0);
  EXPECT_TRUE(g.calls.empty());
  f.FocusOn("gw-one");
  ASSERT_TRUE(f.ui.BoxKey('b'));
  auto lock = base::FileLock::Acquire(client_config::DefaultPath() + ".lock", base::LockOptions{});
  ASSERT_TRUE(lock.ok()) << lock.error().Text();
  base::StringWriter out, err;
  verb_kit::ScopedStdio stdio(&out, &err);
  EXPECT_EQ(g.Run(f), 1);
  EXPECT_TRUE(g.calls.empty());
  EXPECT_THAT(err.data(), ::testing::StartsWith(std::string(verb_kit::ProgramName()) + ": config is locked by another"));
}

TEST(BoxReturn, TheLabelAndTheNotice) {
  const client_config::Config cfg = ConfigOf(kBoxes);
  struct Case {
    std::string key, user, flag, notice;
  } cases[] = {
      {"h1", "eve", "", "h1 refused user eve — ⏎ asks again, or pick or add another user"},
      {"h1", "eve", "eve", "h1 refused user eve — relaunch without -user, or with the right one"},
      {"local", "", "", "local has no user — ⏎ on + add user to add one"},
      {"", "eve", "", "this route refused user eve — ⏎ asks again, or pick or add another user"},
      {"0123456789abcdef", "", "", "01234567 has no user — ⏎ on + add user to add one"},
  };
  for (const Case& c : cases) EXPECT_EQ(BoxReturnNotice(c.key, c.user, c.flag, cfg), c.notice) << c.key;
  EXPECT_EQ(BoxLabel("gw1", cfg), "gw1");  // the box has no name of its own yet
}

}  // namespace
}  // namespace box_picker_gw_test
}  // namespace vantel::app::box_picker
