// The ext socket commands as a Mac runs them: the real socket operations
// over a temporary HOME, launchctl played by the extension sockets' test
// script; and the failure line's one-line form.
#include "cli/verbs/ext/extension_ext_verbs.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"

namespace vantel::verbs::ext {
namespace extension_ext_verbs_test {
namespace {

using verb_kit::testing::InChannel;

// Read at run time, so the expected lines use whichever glyph set is in force.
std::string OK() { return glyph::Now().OK; }
std::string Fail() { return glyph::Now().Fail; }

// Runs the verbs in this process through RunExtWith, with the system name, the output writers and
// the socket backend all set through deps_, so the Mac path does not depend on the host's own
// system.
class SocketVerbs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
    // The one configured box has the user me under the local gateway, which is what makes me@local
    // resolve; me@box#r1 matches nothing here.
    ASSERT_FALSE(base::WriteFile(home_.Join(".vantel") + "/" + std::string(build_channel::Names().ClientConfigFile),
                                 R"({"last_gateway": "local", "gateways": {"local": {"kind": "local"}},
      "boxes": {"0000000a": {"id": "0000000a", "local": true, "users": [{"name": "me"}], "last_user": "me"}}})",
                                 0600));
    ASSERT_FALSE(base::MkdirAll(lc_.path(), 0700));
    ASSERT_EQ(::symlink((vantel::testing::SourceDir() + "/cli/internal/extensions/extension_socket/testdata/launchctl").c_str(),
                        lc_.Join("launchctl").c_str()),
              0);
    deps_.out = &out_;
    deps_.err_out = &err_;
    deps_.system = "darwin";
    deps_.new_sockets = [this]() -> base::Result<extension_socket::Sockets> {
      extension_socket::Sockets s;
      s.paths = DefaultSocketPaths(home_.path());
      s.UID = 501;
      s.launchd = std::make_shared<extension_socket::Launchctl>(lc_.Join("launchctl"));
      s.Bin = "/bin/sh";
      return s;
    };
  }

  int Run(const std::vector<std::string>& words) {
    // deps_ holds the addresses of these two writers, so assigning fresh values empties them in
    // place and each check sees the last run alone.
    out_ = base::StringWriter();
    err_ = base::StringWriter();
    return RunExtWith(words, deps_);
  }

  vantel::testing::TempDir home_;
  vantel::testing::TempDir lc_;
  // Declared after home_, whose path it reads as it is built; members are built in this order.
  vantel::testing::ScopedEnv env_{"HOME", home_.path()};
  base::StringWriter out_, err_;
  ExtVerbDeps deps_;
};

TEST_F(SocketVerbs, AddListAndRemoveOnAMac) {
  ASSERT_EQ(Run({"socket", "add", "demo", "me@local"}), 0) << err_.data();
  const std::string sock = DefaultSocketPaths(home_.path()).ExtFolder("demo") + "/me@local.sock";
  EXPECT_EQ(out_.data().rfind(OK() + " demo me@local listens at " + sock + " as ", 0), 0u) << out_.data();

  ASSERT_EQ(Run({"socket", "add", "demo", "me@box#r1"}), 1);
  EXPECT_NE(err_.data().find("ext socket add: "), std::string::npos) << err_.data();  // box does not resolve

  ASSERT_EQ(Run({"socket", "list"}), 0) << err_.data();
  // One row alone: the add that failed above left nothing in the list.
  EXPECT_EQ(out_.data(), "EXT   ADDRESS   LOADED  SOCKET  STALE  PATH\ndemo  me@local  yes     no      no     " + sock + "\n");

  ASSERT_EQ(Run({"socket", "remove", "demo", "me@local"}), 0) << err_.data();
  EXPECT_EQ(out_.data(), OK() + " removed the socket for demo me@local\n");
  // Removing twice is a failure with status 1, not a quiet success.
  ASSERT_EQ(Run({"socket", "remove", "demo", "me@local"}), 1);
  EXPECT_EQ(err_.data(), Fail() + InChannel(" vantel ext socket remove: no socket for demo me@local\n"));
}

TEST_F(SocketVerbs, TheFailureLineIsOneLine) {
  // The status passed in comes back unchanged, and each line-break character becomes one space: \n
  // gives one between one and two, \r\n gives two before three.
  EXPECT_EQ(ExtFail("call", base::MakeError("one\ntwo\r\nthree"), 255, deps_), 255);
  EXPECT_EQ(err_.data(), Fail() + InChannel(" vantel ext call: one two  three\n"));
}

}  // namespace
}  // namespace extension_ext_verbs_test
}  // namespace vantel::verbs::ext
