// The program itself running the probe extension, which calls every client
// host method over its host socket and prints each reply: the transcript,
// with temporary paths and local ids put back as names, is the golden file.
// The box is the daemon stand-in on this HOME's local socket, the relay
// program the quillane stand-in with one gateway, the ssh route a fixture
// ssh_config.
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/routes/client_auth/testkeys_test.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/config/ssh_config/ssh_config.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "cli/internal/verb_support/verb_kit/cmd_test_main.h"
#include "standin/extpkg_harness.h"
#include "standin/harness.h"
#include "standin/quillane_harness.h"

namespace vantel::verbs::extension_host {
namespace extension_host_process_test {
namespace {

std::string Testdata(const std::string& name) {
  return vantel::testing::SourceDir() + "/cli/verbs/extension_host/testdata/" + name;
}

std::string Read(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  EXPECT_TRUE(text.ok()) << path;
  return text.ok() ? *text : "";
}

constexpr const char* kProbeScenario = R"(,"ext":{"actions":{"probe":{
  "seven":{"frames":[{"kind":"stdout","data":"out\n"},{"kind":"stderr","data":"err\n"},{"kind":"exit","code":7}]},
  "big":{"frames":[{"kind":"stdout","data_len":65536,"repeat":15},{"kind":"stdout","data_len":65535},
                   {"kind":"stdout","data_hex":"e282ac"},{"kind":"stdout","data_len":65536,"repeat":15},
                   {"kind":"stdout","data_len":65534},{"kind":"exit","code":0}]}}}})";

// Two valid adverts, one invalid, and more than sixteen in all.
std::string Adverts() {
  std::string a = R"({"extensions":[{"name":"notes","version":"1.2.0","service":true,"actions":["list"]},)"
                  R"({"name":"Bad Name","version":"1.0.0"})";
  for (int i = 0; i < 20; ++i) a += R"(,{"name":"x)" + std::to_string(i) + R"(","version":"1.0.0"})";
  return a + "]}";
}

class ProbeExtension : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!standin::HaveTestKeys()) GTEST_SKIP() << "the build has no test key pairs";
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
    key_ = client_auth::testkeys::Keygen(home_.Join(".vantel"), "id_ed25519", "ed25519");
    ASSERT_FALSE(base::WriteFile(home_.Join(".vantel") + "/" + std::string(build_channel::Names().ClientConfigFile),
                                 Read(Testdata("config.json")), 0600));
    const std::string ssh = ssh_config::DefaultPath();
    ASSERT_FALSE(base::MkdirAll(ssh.substr(0, ssh.rfind('/')), 0700));
    ASSERT_FALSE(base::WriteFile(ssh, Read(Testdata("ssh_config")), 0600));
    ASSERT_TRUE(local_transport::userSocket(local_sock_));
    ASSERT_FALSE(base::MkdirAll(local_sock_.substr(0, local_sock_.rfind('/')), 0700));
    base::Error err = standin::InstallFixture(home_.path(), "probe", std::string(build_channel::Text()));
    ASSERT_FALSE(err) << err.Text();
    // Two records whose session ids share "abcd", and a third whose local id
    // is also the beginning of a fourth record's session id. Each is filed
    // under a store of its own, so that the listing's order does not hang
    // on the random local ids.
    auto one = local_session::Create("local", "a-one", "me", "one", 100, "abcd1111", "/s");
    auto two = local_session::Create("local", "b-two", "me", "two", 200, "abcd2222", "/s");
    auto three = local_session::Create("local", "c-three", "dev", "three", 300, "zzzz0000", "/s");
    ASSERT_TRUE(one.ok() && two.ok() && three.ok());
    ids_ = {(*one)->meta().LocalID, (*two)->meta().LocalID, (*three)->meta().LocalID};
    auto four = local_session::Create("local", "d-four", "me", "four", 400, ids_[2] + "ffff", "/s");
    ASSERT_TRUE(four.ok());
    ids_.push_back((*four)->meta().LocalID);
  }

  void Start(const std::string& version) {
    daemon_ = client_auth::testkeys::StartStandin(R"({"auth":"required","daemon_version":")" + version +
                                                  R"(","login":{"users":{"me":{"enrolled":[")" +
                                                  client_auth::testkeys::PubLine(key_) + R"("]}},"result":)" +
                                                  Adverts() + "}" + Listing() + kProbeScenario + "}");
    ASSERT_TRUE(daemon_);
    ::unlink(local_sock_.c_str());
    ASSERT_EQ(::symlink(daemon_->socket_path().c_str(), local_sock_.c_str()), 0);
  }

  // Two sessions written by this key: one as an agent, which the probe's
  // run is, and one as the app, which it is not.
  std::string Listing() const {
    const std::string fp = client_auth::testkeys::KeygenFingerprint(key_);
    return R"(,"control":{"session.list":{"reply":{"sessions":[)"
           R"({"sid":"s-1111","name":"work","writer":{"device":"this","fp":")" + fp + R"(","kind":"agent"}},)"
           R"({"sid":"s-2222","name":"play","writer":{"device":"this","fp":")" + fp + R"(","kind":"app"}}]}}})";
  }

  std::string Probe(const std::string& phase) {
    base::ProcessSpec launch;
    launch.argv = {verb_kit::testing::ProgramBinary(), "probe", "run", phase};
    launch.clear_env = true;
    launch.env = {"HOME=" + home_.path(),
                "PATH=" + standin::QuillaneBinDir() + ":/usr/bin:/bin",
                "TMPDIR=" + home_.path(),
                "TZ=UTC",
                "VANTEL_STATE_DIR=" + home_.Join("state"),
                "QUILLANE_STANDIN_SCENARIO=" + Testdata("quillane.json"),
                "PROBE_SIDS=abc abcd abcd2 zzzz0000 " + ids_[2]};
    base::RunOptions opts;
    opts.max_stdout = std::size_t(8) << 20;
    const base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + verb_kit::testing::kProgramWait, opts);
    EXPECT_FALSE(r.error) << r.error.Text();
    EXPECT_EQ(r.status.code, 0) << r.err;
    return r.out;
  }

  // Temporary paths and the records' local ids as names.
  std::string Normalised(std::string text) const {
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      const std::string name = "<id" + std::to_string(i + 1) + ">";
      text = base::strings::ReplaceAll(text, "\"" + ids_[i] + "\"", "\"" + name + "\"");
      text = base::strings::ReplaceAll(text, "\"" + ids_[i] + "ffff\"", "\"" + name + "ffff\"");
    }
    // The channel's own folders and its daemon's run folder (a beta build
    // keeps others).
    const std::string dir = home_.path() + "/" + std::string(build_channel::Names().UserDir);
    text = base::strings::ReplaceAll(text, dir + "/" + std::string(build_channel::Names().UserDataDir) + "/", "$DATA/");
    text = base::strings::ReplaceAll(text, build_channel::Names().RunDir("darwin") + "/", "$RUN/");
    text = base::strings::ReplaceAll(text, dir, "$DIR");
    // The local-link remedy is fixed text, the same in every channel.
    text = base::strings::ReplaceAll(
        text, "ravudid is not serving a local link on this machine \xE2\x80\x94 see `ravudid status`", "$NO_DAEMON_REMEDY");
    text = base::strings::ReplaceAll(text, home_.path(), "$HOME");
    text = base::strings::ReplaceAll(text, "(gui/" + std::to_string(::getuid()) + ")", "(gui/<uid>)");
    return text;
  }

  vantel::testing::TempDir home_;
  vantel::testing::ScopedEnv env_home_{"HOME", home_.path()};
  vantel::testing::ScopedEnv env_state_{"VANTEL_STATE_DIR", home_.Join("state")};
  std::string key_;
  std::string local_sock_;
  std::vector<std::string> ids_;
  std::unique_ptr<standin::DaemonStandin> daemon_;
};

TEST_F(ProbeExtension, EveryClientMethodAnswersAsTheGoldenSays) {
  Start("v0.5.0");
  std::string transcript = Probe("main");
  ASSERT_FALSE(daemon_->Stop());
  transcript += Probe("down");
  Start("0.3.9");
  transcript += Probe("old");
  const std::string got = Normalised(transcript);
  const std::string golden = Testdata("probe.golden");
  if (std::getenv("VANTEL_WRITE_GOLDEN") != nullptr) {
    ASSERT_FALSE(base::WriteFile(golden, got, 0644));
  }
  EXPECT_EQ(got, verb_kit::testing::InChannel(Read(golden)));
}

}  // namespace
}  // namespace extension_host_process_test
}  // namespace vantel::verbs::extension_host
