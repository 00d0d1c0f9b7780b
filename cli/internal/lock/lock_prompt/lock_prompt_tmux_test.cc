// The settings editor's passphrase prompt in a real terminal: its probe
// under tmux, storing into a private HOME's configuration.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/lock/passhash/passhash.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"

namespace vantel::lock_prompt {
namespace lock_prompt_tmux_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using verb_kit::testing::TmuxOptions;
using verb_kit::testing::TmuxRun;
using vantel::testing::ReadFileOrEmpty;

// What the file holds as its lock_passphrase_hash ("" when none).
std::string HashIn(const std::string& config) {
  const std::string text = ReadFileOrEmpty(config);
  const std::string key = "\"lock_passphrase_hash\":";
  std::size_t at = text.find(key);
  if (at == std::string::npos) return "";
  at = text.find('"', at + key.size());
  return text.substr(at + 1, text.find('"', at + 1) - at - 1);
}

// The settings editor's prompt, through its probe.
class LockProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700));
    ASSERT_FALSE(base::WriteFileAtomic(Config(), kStartConfig, 0600));
  }
  std::string Config() const { return home_.Join(".vantel/" + std::string(build_channel::Names().ClientConfigFile)); }
  std::string File(const std::string& name) const { return dir_.Join(name); }
  std::unique_ptr<TmuxRun> Probe() {
    TmuxOptions opts;
    opts.cols = 100;
    opts.rows = 20;
    opts.program = vantel::testing::BinaryDir() + "/cli/internal/lock/lock_prompt/lock-probe";
    auto r = std::make_unique<TmuxRun>(home_.path(),
                                       std::vector<std::string>{"--out", File("answer"), "--trace", File("trace")},
                                       std::vector<std::string>{}, opts);
    EXPECT_TRUE(r->started());
    EXPECT_TRUE(r->WaitForScreen("new passphrase (empty to clear): ")) << r->Screen();
    return r;
  }
  std::string Answer(TmuxRun& r) {
    EXPECT_EQ(r.WaitForExit(), 0) << r.Screen();
    return ReadFileOrEmpty(File("answer"));
  }

  static constexpr char kStartConfig[] = R"({"last_gateway": "local", "compose_dock": true})";
  vantel::testing::TempDir home_;
  vantel::testing::TempDir dir_;
};

TEST_F(LockProbe, BackspaceOnAnEmptyEntryWritesNothingAndEscLeavesItUnchanged) {
  auto r = Probe();
  ASSERT_TRUE(r->SendKeys({"BSpace"}));
  ASSERT_TRUE(r->SendKeys({"-l", "ab"}));
  ASSERT_TRUE(r->WaitForScreen("clear): **")) << r->Screen();
  ASSERT_TRUE(r->SendKeys({"BSpace"}));
  ASSERT_TRUE(r->SendKeys({"Escape"}));
  EXPECT_EQ(Answer(*r), "passphrase: unchanged\nhash: none\n");
  EXPECT_EQ(ReadFileOrEmpty(File("trace")),
            "\033[?25h\r\nnew passphrase (empty to clear): **\b \b\033[?25l");
  EXPECT_EQ(ReadFileOrEmpty(Config()), kStartConfig);
}

TEST_F(LockProbe, APasteEntersItsPrintableBytesOnlyAndDoesNotSubmit) {
  auto r = Probe();
  // "\e[200~ab\ncd\t\e[201~": one paste with a line break and a tab in it.
  ASSERT_TRUE(r->SendKeys({"-H", "1b", "5b", "32", "30", "30", "7e", "61", "62", "0a", "63", "64", "09", "1b", "5b",
                           "32", "30", "31", "7e"}));
  ASSERT_TRUE(r->WaitForScreen("clear): ****")) << r->Screen();
  ASSERT_TRUE(r->SendKeys({"Enter"}));
  ASSERT_TRUE(r->WaitForScreen("confirm: ")) << r->Screen();
  ASSERT_TRUE(r->SendKeys({"-l", "abcd"}));
  ASSERT_TRUE(r->SendKeys({"Enter"}));
  const std::string answer = Answer(*r);
  const std::string hash = HashIn(Config());
  EXPECT_EQ(answer, "passphrase: lock passphrase set\nhash: " + hash + "\n");
  EXPECT_TRUE(passhash::Compare(hash, "abcd")) << hash;
  EXPECT_THAT(ReadFileOrEmpty(Config()), HasSubstr("\"compose_dock\":true"));
}

TEST_F(LockProbe, TwoEmptyEntriesClearAndDifferentOnesDoNotMatch) {
  ASSERT_FALSE(base::WriteFileAtomic(Config(), R"({"compose_dock": true, "lock_passphrase_hash": ")" +
                                                   std::string("$2a$10$") + std::string(53, 'a') + "\"}",
                                     0600));
  {
    auto r = Probe();
    ASSERT_TRUE(r->SendKeys({"-l", "one"}));
    ASSERT_TRUE(r->SendKeys({"Enter"}));
    ASSERT_TRUE(r->WaitForScreen("confirm: ")) << r->Screen();
    ASSERT_TRUE(r->SendKeys({"-l", "two"}));
    ASSERT_TRUE(r->SendKeys({"Enter"}));
    EXPECT_EQ(Answer(*r), "passphrase: entries do not match\nhash: none\n");
    EXPECT_THAT(ReadFileOrEmpty(Config()), HasSubstr("lock_passphrase_hash"));
  }
  ::unlink(File("answer").c_str());
  auto r = Probe();
  ASSERT_TRUE(r->SendKeys({"Enter"}));
  ASSERT_TRUE(r->WaitForScreen("confirm: ")) << r->Screen();
  ASSERT_TRUE(r->SendKeys({"Enter"}));
  EXPECT_EQ(Answer(*r), "passphrase: lock passphrase cleared\nhash: none\n");
  const std::string text = ReadFileOrEmpty(Config());
  EXPECT_THAT(text, Not(HasSubstr("lock_passphrase_hash")));
  EXPECT_THAT(text, HasSubstr("\"compose_dock\":true"));
}

}  // namespace
}  // namespace lock_prompt_tmux_test
}  // namespace vantel::lock_prompt
