// The settings editor that "/settings" alone opens over an attach: sixteen
// rows in seven groups with their values and a line of help each. Toggles
// flip, choices step, typed values open a one-line prompt, the passphrase
// row its masked prompt and the relays row the route list. Every change is
// a settings line, so the editor takes and refuses what the verb does. While
// it is open a configuration watcher reloads outside changes of the file
// and says so.
//
// It runs on the attach's key loop; the watcher's thread only signals.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/io.h"
#include "cli/app/settings_run/settings_run.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/boxes/config_sync/config_sync.h"
#include "cli/internal/keys/key_source/key_source.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::settings_run {

enum class RowKind : int { kValue = 0, kToggle = 1, kPassphrase = 2, kChoice = 3, kRelays = 4 };

struct SettingRow {
  std::string_view group;
  std::string_view key;  // empty for the passphrase and relays rows
  std::string_view label;
  std::string_view help;
  RowKind kind = RowKind::kValue;
  std::vector<std::string_view> choices;
};

// The sixteen rows, in order.
std::span<const SettingRow> settingRows();
// The shown value of each row, in row order, with the defaults in force.
std::vector<std::string> settingValues(const client_config::Config& cfg);

struct SettingsUI {
  base::Writer* out = nullptr;  // each screen goes out in one write
  key_source::KeySource* keys = nullptr;
  base::Clock* clock = &base::DefaultClock();  // the keys' deadlines
  std::function<std::pair<int, int>()> size;  // columns and rows
  std::function<client_config::Config()> cfg;
  std::function<std::string(const std::string& line)> apply;
  std::function<std::string(base::Writer&, key_source::KeySource&)> passphrase;
  std::function<std::string()> relays;
  int cursor = 0;
  std::string message;
  std::unique_ptr<config_sync::ConfigSync> sync;
  std::optional<client_config::Config> held;

  // Keeps loaded as the held configuration under a watcher of path: the
  // rows show it and every change goes through runSettingsOn with the
  // watcher's save (which repaints while it writes).
  using RunOn = std::function<std::string(const std::string& line, client_config::Config* held, const SaveHeld& save)>;
  void attachConfigSync(client_config::Config loaded, const std::string& path, const std::string& env_user,
                        RunOn run_on);
  void render();
  // One key byte: true when the editor closes.
  bool handleKey(unsigned char b);
  void edit();
  // Reads keys until q, a bare Esc or the end of input; the watcher runs
  // meanwhile.
  void loop();
};

// Opens the editor over the attach at row (0 when out of range) and gives
// the screen back when it closes: its last message, or "settings: closed".
std::string runSettingsUI(attach::AttachSession& s, int row);

}  // namespace vantel::app::settings_run
