// The settings verb as the built program runs it, on a private HOME.
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"

namespace vantel::verbs::settings {
namespace settings_process_test {
namespace {

using ::testing::HasSubstr;
using vantel::testing::ReadFileOrEmpty;
using verb_kit::testing::RunOutcome;
using verb_kit::testing::RunProgram;

// A save must keep `last_gateway` and drop `lock_auto_refresh`, so this one text shows both what
// survives a write and whether a write took place.
constexpr char kStart[] = R"({"last_gateway": "local", "lock_auto_refresh": true})";

// Runs the built program against a HOME of its own. The tests compare its exit code and both
// streams, then read the file it left, either as raw text or through the client's own loader.
class SettingsVerb : public ::testing::Test {
 protected:
  // The folder has to exist before Start or a symlink can put a file in it. base::Error tests true
  // on failure, hence ASSERT_FALSE.
  void SetUp() override { ASSERT_FALSE(base::MkdirAll(home_.Join(".vantel"), 0700)); }
  // The file name follows the build channel, so the tests open the same file as the program they
  // launch.
  std::string Config() const { return home_.Join(".vantel/" + std::string(build_channel::Names().ClientConfigFile)); }
  void Start(const std::string& text) { ASSERT_FALSE(base::WriteFileAtomic(Config(), text, 0600)); }
  // Each word stays a separate argument, as a shell would pass it; joining them into one line is
  // the verb's own work.
  RunOutcome Settings(const std::vector<std::string>& words) {
    std::vector<std::string> args{"settings"};
    args.insert(args.end(), words.begin(), words.end());
    return RunProgram(home_.path(), args);
  }
  // EXPECT rather than ASSERT, because a gtest ASSERT can only return from a void function. A load
  // failure prints the raw file.
  client_config::Config Loaded() {
    client_config::Config cfg;
    EXPECT_FALSE(client_config::LoadFromWithEnv(Config(), "dev", cfg)) << ReadFileOrEmpty(Config());
    return cfg;
  }

  vantel::testing::TempDir home_;
};

// 2G is 2 * 2^30 = 2147483648, one more than a signed 32-bit integer can hold, so a narrowing
// anywhere between parser and file would show here.
TEST_F(SettingsVerb, MaxUploadOfTwoGigabytesIsStoredInBytes) {
  Start(kStart);
  const RunOutcome o = Settings({"max-upload", "2G"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "max-upload set to 2.0G\n");
  const std::string text = ReadFileOrEmpty(Config());
  EXPECT_THAT(text, HasSubstr("\"max_upload_bytes\":2147483648")) << text;
  const client_config::Config cfg = Loaded();
  EXPECT_EQ(cfg.MaxUploadBytes, std::int64_t{2} << 30);
  EXPECT_EQ(cfg.LastGateway, "local");
}

// A configuration kept elsewhere (a dotfiles checkout) and linked in: a save
// writes through the link, relative or absolute, so the link stays and the
// file it names holds the change; no temporary file is left in either
// folder.
TEST_F(SettingsVerb, ALinkedConfigurationStaysLinked) {
  const std::string dots = home_.Join("dotfiles");
  ASSERT_FALSE(base::MkdirAll(dots + "/vantel", 0755));
  const std::string target = dots + "/vantel/config.json";
  // A relative link is resolved from the folder that holds it: `hop.json` lies in HOME and names
  // `dotfiles/...`, while the link inside `.vantel` needs the leading `../`.
  const std::string hop = home_.Join("hop.json");
  struct Case {
    std::string name;
    std::string link;  // what config.json links to
  } cases[] = {
      {"relative", "../dotfiles/vantel/config.json"},
      {"absolute", target},
      {"through a second link", hop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The target goes back to the start text each round, so a value stored by the previous case
    // cannot satisfy the checks. The old links must go as well, since creating a symlink fails
    // when its path exists; in the first round there are none, and the results are ignored.
    ASSERT_FALSE(base::WriteFileAtomic(target, kStart, 0644));
    (void)base::Remove(Config());
    (void)base::Remove(hop);
    ASSERT_FALSE(base::Symlink("dotfiles/vantel/config.json", hop));
    ASSERT_FALSE(base::Symlink(c.link, Config()));
    const RunOutcome o = Settings({"max-upload", "2G"});
    EXPECT_EQ(o.code, 0) << o.err;
    // Lstat looks at the link itself. A save that renamed a new file over the link would leave a
    // regular file here, although reading the path would still give the right content.
    base::Result<base::FileInfo> link = base::Lstat(Config());
    ASSERT_TRUE(link.ok());
    EXPECT_TRUE(link->is_symlink);
    EXPECT_EQ(*base::Readlink(Config()), c.link);
    // In the third case this tells a full resolution from a single step: a save that followed only
    // the first link would replace `hop.json` with a regular file.
    EXPECT_TRUE(base::Lstat(hop)->is_symlink);
    EXPECT_THAT(ReadFileOrEmpty(target), HasSubstr("\"max_upload_bytes\":2147483648"));
    EXPECT_EQ(Loaded().MaxUploadBytes, std::int64_t{2} << 30);
    // The whole listing is compared, so a leftover of whatever name fails. The `.vantel` folder is
    // searched by name pattern instead, which leaves room for other files beside the link.
    EXPECT_EQ(*base::Readdir(dots + "/vantel"), std::vector<std::string>{"config.json"});
    const base::Result<std::vector<std::string>> names = base::Readdir(home_.Join(".vantel"));
    ASSERT_TRUE(names.ok());
    for (const std::string& name : *names) {
      EXPECT_EQ(name.find("tmp"), std::string::npos) << name;
      EXPECT_FALSE(name.starts_with(".config-")) << name;
    }
  }
}

// One run per case from the same start: an accepted value says what it
// stored and drops the retired member; a refused one says why on standard
// error, exits 1 and leaves the file byte for byte.
struct ValueCase {
  std::vector<std::string> words;
  std::string out;     // the whole line, without its end (standard error for a refusal)
  std::string member;  // what the file holds after an accepted value; "" for a refusal
};

class SettingsValues : public SettingsVerb {
 protected:
  // Rewrites the start file first, so cases do not depend on their order. An empty `member`
  // selects the refusal branch; an accepted case must therefore name a member, or it would be
  // checked as a refusal.
  void Check(const ValueCase& c) {
    Start(kStart);
    const std::string before = ReadFileOrEmpty(Config());
    const RunOutcome o = Settings(c.words);
    const std::string after = ReadFileOrEmpty(Config());
    if (c.member.empty()) {
      EXPECT_EQ(o.err, c.out + "\n") << c.words[0];
      EXPECT_EQ(o.out, "") << c.words[0];
      EXPECT_EQ(o.code, 1) << c.words[0];
      EXPECT_EQ(after, before) << c.words[0];
      return;
    }
    EXPECT_EQ(o.out, c.out + "\n") << c.words[0];
    EXPECT_EQ(o.code, 0) << c.words[0] << o.err;
    EXPECT_THAT(after, HasSubstr(c.member)) << c.words[0];
    EXPECT_THAT(after, ::testing::Not(HasSubstr("lock_auto_refresh"))) << c.words[0];
  }
};

TEST_F(SettingsValues, AcceptedValuesAreStored) {
  // The start file sets no passphrase, so a nonzero timeout is stored and reported together with
  // this note. A timeout of zero gives its own reason instead.
  const std::string off_note = " — idle-lock off (no passphrase; set one with `" +
                               std::string(build_channel::Names().Client) + " lock-passphrase`)";
  // Timeouts are stored in seconds: 90m is 90 * 60 = 5400, and `default` writes out 3600 rather
  // than removing the member. `hop view` arrives as two words and is stored as `hop-view`.
  const ValueCase cases[] = {
      {{"lock-timeout", "90m"}, "lock-timeout set to 90m" + off_note, "\"lock_timeout\":5400"},
      {{"lock-timeout", "off"}, "lock-timeout set to off — idle-lock off (timeout 0)", "\"lock_timeout\":0"},
      {{"lock-timeout", "default"}, "lock-timeout set to 1h" + off_note, "\"lock_timeout\":3600"},
      {{"mode", "hop", "view"}, "mode hop view (next attach)", "\"mode\":\"hop-view\""},
  };
  for (const ValueCase& c : cases) Check(c);
}

TEST_F(SettingsValues, RefusedValuesLeaveTheFileAlone) {
  // Several values lie just past a limit: 11M against 10M, 65 carriers against 64, an app name of
  // 33 letters against 32. `Hop-View` and `Dock` show that values and keys are matched with their
  // case.
  const ValueCase cases[] = {
      {{"max-upload", "2048G"}, "settings: max is 1024G", ""},
      {{"async-upload", "11M"}, "settings: max is 10M", ""},
      {{"lock-timeout", "500ms"}, "settings: must be at least 1s", ""},
      {{"reconnect-timeout", "off"}, "settings: must be at least 1s (or default)", ""},
      {{"max-carriers", "65"}, "settings: usage: <1..64> (carriers the daemon may spread streams across)", ""},
      {{"mode", "Hop-View"}, "settings: must be auto-write or hop-view", ""},
      {{"trell_launch", std::string(33, 'a'), "zsh"},
       "settings: usage: trell_launch <app> [command] — app is 1-32 of A-Z a-z 0-9 _ . + -; no command removes it",
       ""},
      {{"Dock", "on"},
       "settings: unknown setting \"Dock\" (max-upload | async-upload | max-download | lock-timeout | "
       "lock-disabled | dock | client-paint | keep-rows | copy-join | mode | transport | reconnect-timeout | "
       "max-carriers | autostart | trell_launch)",
       ""},
  };
  for (const ValueCase& c : cases) Check(c);
}

// Code 2 marks a usage failure, apart from the 1 of a refused value, and the file is not
// rewritten.
TEST_F(SettingsVerb, NoArgumentsIsAUsageFailure) {
  Start(kStart);
  const RunOutcome o = Settings({});
  EXPECT_EQ(o.code, 2);
  EXPECT_THAT(o.err, HasSubstr("settings: name a key and a value"));
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(ReadFileOrEmpty(Config()), kStart);
}

// Each run saves only its own change under the lock: none undoes another.
TEST_F(SettingsVerb, SixteenConcurrentRunsAllSurvive) {
  Start(kStart);
  // The keys differ except for `trell_launch`, which comes twice with different apps. Those two
  // runs must merge inside one map, so saving a stale copy of the whole map would lose an entry.
  const std::vector<std::vector<std::string>> lines = {
      {"max-upload", "3G"},          {"async-upload", "2M"},     {"max-download", "5G"},
      {"lock-timeout", "30m"},       {"lock-disabled", "on"},    {"dock", "on"},
      {"client-paint", "on"},        {"keep-rows", "on"},        {"copy-join", "off"},
      {"mode", "hop-view"},          {"transport", "beta"},      {"reconnect-timeout", "9s"},
      {"max-carriers", "12"},        {"autostart", "off"},       {"trell_launch", "zsh", "exec", "zsh"},
      {"trell_launch", "fish", "fish"},
  };
  // Sized before any thread starts: each thread writes only its own element and the vector never
  // reallocates, so no mutex is needed. The index is captured by value because the loop goes on
  // changing it.
  std::vector<RunOutcome> outcomes(lines.size());
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    runs.emplace_back([&, i] { outcomes[i] = Settings(lines[i]); });
  }
  // Joining comes before any read of `outcomes` or the file; only then are the elements written
  // and the last save finished.
  for (std::thread& t : runs) t.join();
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(outcomes[i].code, 0) << lines[i][0] << outcomes[i].out;

  const client_config::Config cfg = Loaded();
  EXPECT_EQ(cfg.MaxUploadBytes, std::int64_t{3} << 30);
  EXPECT_EQ(cfg.AsyncUploadBytes, std::int64_t{2} << 20);
  EXPECT_EQ(cfg.MaxDownloadBytes, std::int64_t{5} << 30);
  // 30m is 30 * 60 = 1800 seconds; the byte sizes around it shift by 30 for G and by 20 for M.
  EXPECT_EQ(cfg.LockTimeout, 1800);
  EXPECT_TRUE(cfg.LockDisabled);
  EXPECT_EQ(cfg.ComposeDock, true);
  EXPECT_EQ(cfg.ClientPaint, true);
  EXPECT_EQ(cfg.KeepRows, true);
  EXPECT_EQ(cfg.CopyJoin, false);
  EXPECT_EQ(cfg.Mode, "hop-view");
  EXPECT_EQ(cfg.Transport, "beta");
  EXPECT_EQ(cfg.ReconnectTimeout, 9);
  EXPECT_EQ(cfg.MaxCarriers, 12);
  EXPECT_EQ(cfg.Autostart, false);
  // The words after the app come back as one command, `exec zsh`, with the space that the verb put
  // in when it joined its arguments.
  EXPECT_EQ(cfg.TrellLaunch, (std::map<std::string, std::string>{{"fish", "fish"}, {"zsh", "exec zsh"}}));
  EXPECT_EQ(cfg.LastGateway, "local");
  EXPECT_FALSE(cfg.LockAutoRefresh.has_value());
}

}  // namespace
}  // namespace settings_process_test
}  // namespace vantel::verbs::settings
