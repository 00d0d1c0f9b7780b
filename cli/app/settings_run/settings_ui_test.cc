// The settings editor over a key queue and a screen buffer, its changes
// going through /settings of an attach record and the watcher of the file
// in a temporary home.
#include "cli/app/settings_run/settings_ui.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "base/chan.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/testing.h"
#include "base/wait_testutil.h"
#include "cli/app/attach/attach_session.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/config/settings/settings.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::app::settings_run {
namespace settings_ui_test {
namespace {

using attach::AttachSession;
using vantel::testing::Eventually;

// What the editor drew, readable while it draws.
class Screen final : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    std::lock_guard lk(mu_);
    text_ += data;
    return {};
  }
  std::string Text() {
    std::lock_guard lk(mu_);
    return text_;
  }
  // The last screen drawn whole.
  std::string Last() {
    const std::string all = Text();
    const std::size_t at = all.rfind("\x1b[H\x1b[2J");
    return at == std::string::npos ? all : all.substr(at);
  }

 private:
  std::mutex mu_;
  std::string text_;
};

class SettingsEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    glyph::Use(glyph::For(glyph::ModeText));
    ASSERT_FALSE(base::MkdirAll(build_channel::UserDir()));
  }
  void TearDown() override {
    chunks_.Close();
    if (loop_.joinable()) loop_.join();
    glyph::Use(glyph::For(glyph::ModeEmoji));
  }
  void Write(const std::string& text) { ASSERT_FALSE(base::WriteFileAtomic(client_config::DefaultPath(), text, 0600)); }
  client_config::Config Loaded() {
    client_config::Config cfg;
    EXPECT_FALSE(client_config::Load(cfg));
    return cfg;
  }
  // The editor as /settings opens it: over the file, with its watcher.
  void Open(int row = 0) {
    // As while the editor covers the attach: the dock stays as it is.
    s_->pager_open.store(true);
    ui_.out = &screen_;
    ui_.keys = &keys_;
    ui_.cursor = row;
    client_config::Config loaded;
    const base::Error err = client_config::Load(loaded);
    ASSERT_TRUE(!err || base::Is(err, base::kNotExist)) << err.Text();
    ui_.attachConfigSync(std::move(loaded), client_config::DefaultPath(), "dev",
                         [this](const std::string& line, client_config::Config* held, const SaveHeld& save) {
                           return runSettingsOn(*s_, line, held, save);
                         });
  }
  void Keys(const std::string& bytes) { ASSERT_TRUE(chunks_.Send(bytes)); }
  // The shown value of a row (by label) on the last screen.
  std::string RowLine(const std::string& label) {
    const std::string last = screen_.Last();
    const std::size_t at = last.find(" " + label + " ");
    if (at == std::string::npos) return "";
    return last.substr(at, last.find("\r\n", at) - at);
  }

  vantel::testing::TempDir dir_;
  vantel::testing::ScopedEnv home_{"HOME", dir_.path()};
  std::shared_ptr<AttachSession> s_ = std::make_shared<AttachSession>();
  base::Chan<std::string> chunks_{16};
  std::string pending_;
  key_source::PumpKeySource keys_{chunks_, &pending_};
  Screen screen_;
  SettingsUI ui_;
  std::thread loop_;
};

TEST_F(SettingsEditor, SixteenRowsInSevenGroupsWithTheirValues) {
  Write(R"({"transport":"nightly","max_carriers":12,"lock_passphrase_hash":"h","mode":"hop view"})");
  Open();
  ui_.render();
  const std::string last = screen_.Last();
  EXPECT_NE(last.find("\x1b[7m " + std::string(build_channel::Names().Client) +
                      " settings \x1b[0m  \x1b[2m↑↓ move · ⏎ edit · q back\x1b[0m\r\n"),
            std::string::npos);
  int groups = 0;
  for (const char* g : {"UPLOADS AND DOWNLOADS", "LOCK", "COMPOSE BOX", "CONNECTION", "RELAYS", "SCREEN", "WRITE MODE"}) {
    if (last.find("\x1b[2m" + std::string(g) + "\x1b[0m\r\n") != std::string::npos) ++groups;
  }
  EXPECT_EQ(groups, 7);
  ASSERT_EQ(settingRows().size(), 16u);
  const std::vector<std::string> want = {"100M", "8M", "100M", "1h",  "off", "set", "off", "off",
                                         "on",   "production", "5s", "12", "on", "…", "off", "hop view"};
  EXPECT_EQ(settingValues(Loaded()), want);
  EXPECT_NE(last.find("\033[38;2;245;200;120m▸\033[0m max-upload         100M       \x1b[2mlargest file"),
            std::string::npos)
      << last;
  EXPECT_NE(last.find("\r\n  mode               hop view   \x1b[2m"), std::string::npos) << last;

  // On an 80-column terminal no row wraps: the help is cut short.
  ui_.size = [] { return std::pair<int, int>{80, 24}; };
  ui_.render();
  const std::string plain = std::regex_replace(screen_.Last(), std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
  int rows = 0;
  for (const std::string& line : base::strings::Split(plain, "\r\n")) {
    EXPECT_LT(text_width::String(line), 80) << line;
    if (line.starts_with("  ") || line.starts_with("▸ ")) ++rows;
  }
  EXPECT_EQ(rows, 16);
  EXPECT_NE(plain.find("  dock               off        off (default): the pop-up box"), std::string::npos) << plain;
}

// Toggles flip and choices step through the settings line, saved at once.
TEST_F(SettingsEditor, EnterFlipsTogglesAndStepsChoices) {
  Write(R"({"transport":"nightly"})");
  Open(6);  // dock
  ui_.edit();
  EXPECT_EQ(ui_.message, "dock on — the box stays on screen, typed locally (next attach)");
  EXPECT_EQ(Loaded().ComposeDock, true);
  ui_.render();
  EXPECT_NE(RowLine("dock").find(" on "), std::string::npos) << RowLine("dock");

  ui_.cursor = 9;  // transport: an unknown word shows as production
  for (const char* want : {"beta", "auto", "production"}) {
    ui_.edit();
    EXPECT_EQ(ui_.message, "transport " + std::string(want) + " (next connect)");
    EXPECT_EQ(Loaded().Transport, want);
  }
  ui_.cursor = 15;  // mode
  ui_.edit();
  EXPECT_EQ(ui_.message, "mode hop view (next attach)");
  ui_.edit();
  EXPECT_EQ(ui_.message, "mode auto write (next attach)");
  EXPECT_EQ(Loaded().Mode, "auto-write");
}

TEST_F(SettingsEditor, MovesStopAtTheEndsAndClearTheMessage) {
  Open();
  struct Case {
    int cursor;
    unsigned char key;
    int want_cursor;
    std::string want_message;
  } cases[] = {
      {0, 'k', 0, ""}, {15, 'j', 15, ""}, {3, 'j', 4, ""}, {3, 'k', 2, ""}, {3, 'x', 3, "kept"},
  };
  for (const Case& c : cases) {
    ui_.cursor = c.cursor;
    ui_.message = "kept";
    EXPECT_FALSE(ui_.handleKey(c.key));
    EXPECT_EQ(ui_.cursor, c.want_cursor) << c.key;
    EXPECT_EQ(ui_.message, c.want_message) << c.key;
  }
  EXPECT_TRUE(ui_.handleKey('q'));
}

// A typed value: the shown one, a blank answer or Esc changes nothing.
TEST_F(SettingsEditor, TypedValuesAreAppliedOrLeftUnchanged) {
  Write(R"({"max_upload_bytes":104857600})");
  Open(0);
  const std::string before = vantel::testing::ReadFileOrEmpty(client_config::DefaultPath());
  struct Case {
    std::string keys, message;
  } unchanged[] = {
      {"\r", "max-upload: unchanged"},                 // the shown 100M as it was
      {"\x15   \r", "max-upload: unchanged"},          // cleared to blanks
      {"\x15" "5G\x1b", "max-upload: unchanged"},      // typed, then Esc
  };
  for (const Case& c : unchanged) {
    Keys(c.keys);
    ui_.edit();
    EXPECT_EQ(ui_.message, c.message) << c.keys;
  }
  EXPECT_EQ(vantel::testing::ReadFileOrEmpty(client_config::DefaultPath()), before);
  Keys("\x15" "2G\r");
  ui_.edit();
  EXPECT_EQ(ui_.message, "max-upload set to 2.0G");
  EXPECT_EQ(Loaded().MaxUploadBytes, std::int64_t{2} << 30);
  Keys("\x15" "2048G\r");
  ui_.edit();
  EXPECT_EQ(ui_.message, "settings: max is 1024G");
}

// Another process changes the file while the editor waits for a key: the
// watcher's reload shows the new value under the banner; q closes.
TEST_F(SettingsEditor, AnOutsideChangeIsReloadedWhileItIsOpen) {
  Write(R"({"max_carriers":3})");
  Open(11);
  loop_ = std::thread([this] { ui_.loop(); });
  ASSERT_TRUE(Eventually([&] { return RowLine("max-carriers").find(" 3 ") != std::string::npos; }))
      << screen_.Last();
  settings::Outcome o = settings::settingsOutcome("max-carriers 12", client_config::Config());
  ASSERT_FALSE(settings::saveSetting(client_config::DefaultPath(), o.change));
  ASSERT_TRUE(Eventually([&] {
    return screen_.Last().find("config changed \xE2\x80\x94 reloaded") != std::string::npos &&
           RowLine("max-carriers").find(" 12 ") != std::string::npos;
  })) << screen_.Last();
  // Up to reconnect-timeout, its prompt cancelled with Esc, then q closes.
  Keys("k");
  Keys("\r");
  Keys("\x1b");
  Keys("q");
  loop_.join();
  EXPECT_EQ(ui_.message, "reconnect-timeout: unchanged");
}

}  // namespace
}  // namespace settings_ui_test
}  // namespace vantel::app::settings_run
