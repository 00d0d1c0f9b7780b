/*
 * Drives the settings vocabulary end to end against real configuration objects. A typed line goes
 * through settingsOutcome, the change it returns goes through applySetting, and the result is
 * checked in the encoded JSON; the last test does the same through saveSetting and a file in a
 * temporary directory. Outcome and refusal texts are compared in full, so rewording one in the
 * settings sources means changing it here too. Expected texts that mention the client program take
 * its name from the build channel.
 */
#include "cli/internal/config/settings/settings.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::settings {
namespace settings_test {
namespace {

// A helper that returns a value can't use ASSERT, so a decoding error is recorded with EXPECT and
// the configuration is returned as it stands.
client_config::Config Decode(const std::string& json) {
  client_config::Config cfg;
  EXPECT_FALSE(cfg.UnmarshalJSON(json)) << json;
  return cfg;
}

// On an encoding error this gives an empty string. A caller that checks for a member's absence
// would then match, but the EXPECT above the return has already failed the test.
std::string Encoded(const client_config::Config& cfg) {
  base::Result<std::string> text = cfg.MarshalJSON();
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : "";
}

// Each accepted line: its outcome text and the member it writes into an
// empty configuration (with a passphrase, so the idle-lock note is its own).
TEST(SettingsOutcome, AcceptedLinesWriteTheirMemberAndSayWhen) {
  const std::string prog(build_channel::Names().Client);
  // Sizes count in powers of 1024: 512k is 512 * 1024 = 524288 bytes, and 1024G is 1099511627776,
  // which the text shows as 1.0T. 90m and 1h30m both store 5400 seconds, so both read back as 90m.
  // The padded lines show that white space around a value is dropped before it is stored.
  struct Case {
    std::string line, text, member;
  } cases[] = {
      {"max-upload 2G", "max-upload set to 2.0G", R"("max_upload_bytes":2147483648)"},
      {"max-upload 1024G", "max-upload set to 1.0T", R"("max_upload_bytes":1099511627776)"},
      {"async-upload 10M", "async-upload set to 10M", R"("async_upload_bytes":10485760)"},
      {"max-download  512k ", "max-download set to 512K (next download)", R"("max_download_bytes":524288)"},
      {"lock-timeout 90m", "lock-timeout set to 90m", R"("lock_timeout":5400)"},
      {"lock-timeout 1h30m", "lock-timeout set to 90m", R"("lock_timeout":5400)"},
      {"lock-timeout 90", "lock-timeout set to 90s", R"("lock_timeout":90)"},
      {"lock-timeout 0", "lock-timeout set to off — idle-lock off (timeout 0)", R"("lock_timeout":0)"},
      {"lock-timeout off", "lock-timeout set to off — idle-lock off (timeout 0)", R"("lock_timeout":0)"},
      {"lock-timeout default", "lock-timeout set to 1h", R"("lock_timeout":3600)"},
      {"lock-disabled on", "lock-disabled on — idle-lock off (lock-disabled on)", R"("lock_disabled":true)"},
      {"dock on", "dock on — the box stays on screen, typed locally (next attach)", R"("compose_dock":true)"},
      {"dock off", "dock off — the pop-up box, Ctrl+] opens and closes it (next attach)", R"("compose_dock":false)"},
      {"copy-join off", "copy-join off — Cmd+C copies what the terminal selected, unchanged (next attach)",
       R"("copy_join":false)"},
      {"client-paint on", "client-paint on — the session is painted from a local screen model (next attach)",
       R"("client_paint":true)"},
      {"keep-rows off", "keep-rows off — the pty follows the terminal's height (next attach)",
       R"("keep_rows":false)"},
      {"autostart off", "autostart off (next launch)", R"("autostart":false)"},
      {"transport beta", "transport beta (next connect)", R"("transport":"beta")"},
      {"reconnect-timeout default", "reconnect-timeout set to 5s (next reconnect)", R"("reconnect_timeout":5)"},
      {"reconnect-timeout 2m", "reconnect-timeout set to 2m (next reconnect)", R"("reconnect_timeout":120)"},
      {"max-carriers 64", "max-carriers set to 64 (next attach)", R"("max_carriers":64)"},
      {"mode hop view", "mode hop view (next attach)", R"("mode":"hop-view")"},
      {"mode hop-view", "mode hop view (next attach)", R"("mode":"hop-view")"},
      {"mode auto write", "mode auto write (next attach)", R"("mode":"auto-write")"},
      {"trell_launch zsh  exec zsh -l ", "trell_launch zsh = exec zsh -l (next " + prog + " sessions new --like)",
       R"("trell_launch":{"zsh":"exec zsh -l"})"},
  };
  for (const Case& c : cases) {
    // A fresh configuration for each line keeps one case's member from satisfying the search of
    // the next. The passphrase hash is there so that the lock lines show a note only for the
    // timeout or the disabled flag.
    client_config::Config cfg = Decode(R"({"lock_passphrase_hash":"$2a$10$x"})");
    const Outcome o = settingsOutcome(c.line, cfg);
    // A refused line carries an empty change, so applying it would tell nothing; the test stops
    // here and shows the refusal.
    ASSERT_FALSE(o.err) << c.line << ": " << o.err.Text();
    EXPECT_TRUE(o.changes) << c.line;
    EXPECT_EQ(o.text, c.text) << c.line;
    applySetting(cfg, o.change);
    // The member is looked for as a substring, which leaves the order of the other members in the
    // encoded object free.
    EXPECT_NE(Encoded(cfg).find(c.member), std::string::npos) << c.line << ": " << Encoded(cfg);
  }
}

TEST(SettingsOutcome, RefusalsGiveTheirTextAndNoChange) {
  // The refusal of an unknown key lists the whole vocabulary in this order, so a new key has to be
  // added here as well.
  const std::string keys =
      "max-upload | async-upload | max-download | lock-timeout | lock-disabled | dock | client-paint | keep-rows | "
      "copy-join | mode | transport | reconnect-timeout | max-carriers | autostart | trell_launch";
  // One usage text answers a count below the range, one above it and a value that isn't a whole
  // number.
  const std::string carriers = "usage: <1..64> (carriers the daemon may spread streams across)";
  const std::string launch =
      "usage: trell_launch <app> [command] — app is 1-32 of A-Z a-z 0-9 _ . + -; no command removes it";
  // Several pairs reach one text by different paths: -5 is refused as a whole number of seconds
  // and -1h as a duration. "lock-timeout " has a key but an empty value, which gets the usage
  // text. Keys and words match with their case, so Dock and Hop-View are refused. The 33-letter
  // application name is one over the limit.
  struct Case {
    std::string line, err;
  } cases[] = {
      {"max-upload 2048G", "max is 1024G"},
      {"async-upload 11M", "max is 10M"},
      {"max-upload 0", "must be greater than 0"},
      {"max-upload", "usage: <size> (K/M/G)"},
      {"max-upload 5X", R"(parseSize: unknown suffix "X" in "5X")"},
      {"lock-timeout 500ms", "must be at least 1s"},
      {"lock-timeout -5", "must be 0 or more seconds"},
      {"lock-timeout -1h", "must be 0 or more seconds"},
      {"lock-timeout soon", "not a duration (try 30m, 1h, 90s, off)"},
      {"lock-timeout ", "usage: <duration> (30m | 1h | 90s | 0 | off | default)"},
      {"reconnect-timeout off", "must be at least 1s (or default)"},
      {"max-carriers 65", carriers},
      {"max-carriers 0", carriers},
      {"max-carriers 3x", carriers},
      {"mode Hop-View", "must be auto-write or hop-view"},
      {"transport nightly", "must be production, beta or auto"},
      {"dock", "usage: on|off"},
      {"dock yes", "must be on or off"},
      {"Dock on", "unknown setting \"Dock\" (" + keys + ")"},
      {"trell_launch " + std::string(33, 'a') + " zsh", launch},
      {"trell_launch", launch},
      {"trell_launch a/b zsh", launch},
  };
  // One constant configuration serves every case, since settingsOutcome only reads it.
  const client_config::Config cfg;
  for (const Case& c : cases) {
    const Outcome o = settingsOutcome(c.line, cfg);
    EXPECT_EQ(o.err.Text(), c.err) << c.line;
    EXPECT_FALSE(o.changes) << c.line;
    EXPECT_EQ(o.text, "") << c.line;
    EXPECT_EQ(o.change.field, "") << c.line;
  }
  // The text alone doesn't show the cause, so the sentinel is looked up in the error as a caller
  // would do it.
  EXPECT_TRUE(base::Is(settingsOutcome("Dock on", cfg).err, kErrUnknownSetting));
}

TEST(SettingsOutcome, IdleLockNoteAndSummaryFollowTheConfiguration) {
  const std::string prog(build_channel::Names().Client);
  // The first row leaves timeout and flag unset: with a passphrase, the defaults are enough for
  // the lock to engage. Each later row turns it off for a single reason.
  struct Case {
    std::string config, note;
  } cases[] = {
      {R"({"lock_passphrase_hash":"h"})", ""},
      {R"({"lock_passphrase_hash":"h","lock_timeout":0})", " — idle-lock off (timeout 0)"},
      {R"({"lock_passphrase_hash":"h","lock_disabled":true})", " — idle-lock off (lock-disabled on)"},
      {R"({})", " — idle-lock off (no passphrase; set one with `" + prog + " lock-passphrase`)"},
  };
  for (const Case& c : cases) EXPECT_EQ(idleLockNote(Decode(c.config)), c.note) << c.config;

  // A line of nothing but spaces counts as empty and yields the summary instead of a refusal. Only
  // max-upload is set here, 2048 bytes shown as 2K; the other three values in the text are the
  // defaults.
  const Outcome empty = settingsOutcome("  ", Decode(R"({"lock_passphrase_hash":"h","max_upload_bytes":2048})"));
  EXPECT_FALSE(empty.err);
  EXPECT_FALSE(empty.changes);
  EXPECT_EQ(empty.text, "settings: max-upload 2K · async-upload 8M · lock-timeout 1h · lock-disabled off");
}

TEST(SettingsOutcome, PaneModesResolveByWordThenLabel) {
  // Exact match is needed on word or label. "hop view" is no word, so it resolves by label, while
  // "Hop-View" is neither and falls back to the first row, just as an empty mode does.
  ASSERT_EQ(paneModes().size(), 2u);
  EXPECT_EQ(paneModeWords(), "auto-write or hop-view");
  EXPECT_EQ(resolvePaneMode("hop view").word, "hop-view");
  EXPECT_EQ(resolvePaneMode("hop-view").name, "hopView");
  EXPECT_FALSE(resolvePaneMode("hop-view").auto_write);
  EXPECT_EQ(resolvePaneMode("").name, "autoWrite");
  EXPECT_EQ(resolvePaneMode("Hop-View").name, "autoWrite");
}

TEST(ApplySetting, ClearsTheStaleTransportAndTheRetiredMember) {
  vantel::testing::TempDir dir;
  const std::string path = dir.Join("config.json");
  // The configuration comes from a file because the load is what moves a transport it doesn't
  // accept into StaleTransport.
  ASSERT_FALSE(base::WriteFileAtomic(
      path, R"({"transport":"nightly","lock_auto_refresh":true,"trell_launch":{"zsh":"z"}})", 0600));
  client_config::Config cfg;
  ASSERT_FALSE(client_config::LoadFromWithEnv(path, "dev", cfg));
  // Without this precondition the later check for an empty StaleTransport would hold even if
  // applySetting cleared nothing.
  ASSERT_EQ(cfg.StaleTransport, "nightly");
  applySetting(cfg, settingsOutcome("transport beta", cfg).change);
  EXPECT_EQ(cfg.Transport, "beta");
  EXPECT_EQ(cfg.StaleTransport, "");
  EXPECT_FALSE(cfg.LockAutoRefresh.has_value());
  // An application without a command is a removal. zsh is the only entry, so the whole
  // trell_launch member must vanish from the encoding, not stay behind as an empty object.
  const Outcome removal = settingsOutcome("trell_launch zsh", cfg);
  EXPECT_EQ(removal.text, "trell_launch zsh removed (next " + std::string(build_channel::Names().Client) +
                              " sessions new --like)");
  applySetting(cfg, removal.change);
  EXPECT_EQ(Encoded(cfg).find("trell_launch"), std::string::npos) << Encoded(cfg);
}

TEST(SaveSetting, WritesOnlyTheChangeAndRefusesAnUnreadableFile) {
  vantel::testing::TempDir dir;
  const std::string path = dir.Join("config.json");
  // A missing file is an empty one.
  ASSERT_FALSE(saveSetting(path, settingsOutcome("dock on", client_config::Config()).change));
  EXPECT_NE(vantel::testing::ReadFileOrEmpty(path).find(R"("compose_dock":true)"), std::string::npos);

  // The file now holds a setting, the retired member and a member the configuration doesn't know.
  // The change is computed from an empty configuration, so whatever survives must come from the
  // load inside saveSetting.
  ASSERT_FALSE(base::WriteFileAtomic(path, R"({"autostart": false, "lock_auto_refresh": true, "x_other": 7})", 0600));
  ASSERT_FALSE(saveSetting(path, settingsOutcome("max-carriers 12", client_config::Config()).change));
  const std::string text = vantel::testing::ReadFileOrEmpty(path);
  EXPECT_NE(text.find(R"("max_carriers":12)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("autostart":false)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("x_other":7)"), std::string::npos) << text;
  EXPECT_EQ(text.find("lock_auto_refresh"), std::string::npos) << text;

  // A file that can't be parsed must make the save fail and keep its bytes; treating it as empty
  // would overwrite what the user wrote.
  const std::string bad = "{not json";
  ASSERT_FALSE(base::WriteFileAtomic(path, bad, 0600));
  EXPECT_TRUE(saveSetting(path, settingsOutcome("dock on", client_config::Config()).change));
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(path), bad);
}

}  // namespace
}  // namespace settings_test
}  // namespace vantel::settings
