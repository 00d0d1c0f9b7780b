// The preferences of the configuration file changed by name: a line of a key,
// a space and a value. One vocabulary serves the settings verb, the
// composer's /settings and the settings editor: each key's value is parsed
// and refused here, written to its member of the configuration, and reported
// by a one-line outcome that says when it takes effect. Saving goes through
// the configuration's locked diff update, so another process's unrelated
// changes stay.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace vantel::client_config {
class Config;
}

namespace vantel::settings {

// Where a change carries its value.
enum class Kind : int { kNumber = 0, kFlag = 1, kSeconds = 2, kText = 3 };

// One parsed change; only the members its key uses are set. Writing it is
// decided by field alone.
struct SettingChange {
  std::string field;  // the key: "max-upload", "dock", "trell_launch"…
  std::int64_t num = 0;  // bytes, a count or seconds
  bool flag = false;     // on/off
  std::string str;       // the transport or mode word, the trell_launch application
  std::string value;     // the trell_launch command
  Kind kind = Kind::kNumber;
};

// What a line comes to: the change, its outcome text and whether anything
// changes (false only for the summary of an empty line); with err set the
// rest is empty.
struct Outcome {
  SettingChange change;
  std::string text;
  bool changes = false;
  base::Error err;
};

// "unknown setting": the first cause of the refusal of a key nobody takes.
extern const base::Error& kErrUnknownSetting;

// Parses one "<key> <value>" line against cfg (read for the idle-lock note
// and the summary). Keys match exactly, case included; the value is all
// after the first space. No file is touched.
Outcome settingsOutcome(std::string_view line, const client_config::Config& cfg);
// The keys whose outcome names the next use (dock, autostart, copy-join,
// transport, client-paint, max-carriers, max-download, reconnect-timeout);
// any other key goes on to paneSettingOutcome.
Outcome nextUseSettingOutcome(std::string_view key, std::string_view value);
// keep-rows, mode, and every other key through trellLaunchSettingOutcome.
Outcome paneSettingOutcome(std::string_view key, std::string_view value);
Outcome keepRowsSettingOutcome(std::string_view value);
Outcome modeSettingOutcome(std::string_view value);
// trell_launch <app> [command]; refuses any other key as unknown.
Outcome trellLaunchSettingOutcome(std::string_view key, std::string_view value);

// One row of the pane-mode table.
struct PaneMode {
  std::string_view name;   // internal
  std::string_view label;  // "auto write"
  std::string_view word;   // "auto-write": what the configuration stores
  bool auto_write = false;
};
// autoWrite, then hopView.
std::span<const PaneMode> paneModes();
// The row a stored mode names by its word, else its label; the first row
// when none does (an empty mode included).
const PaneMode& resolvePaneMode(std::string_view stored);
// The words joined with " or ".
std::string paneModeWords();

// The value parsers; their errors are the refusal texts.
// "on" or "off", trimmed.
base::Result<bool> parseSettingFlag(std::string_view value);
// A size word (K, M, G, T), above 0 and at most max (shown as max_text).
base::Result<std::int64_t> parseSettingSize(std::string_view value, std::int64_t max, std::string_view max_text);
// Whole seconds: 0, off, default (fallback), an integer, or a duration such
// as 1h30m of at least a second.
base::Result<std::int64_t> parseSettingDuration(std::string_view value, std::int64_t fallback);
// "off", "%dh", "%dm" or "%ds".
std::string formatSettingDuration(std::int64_t seconds);

// Empty when the idle lock engages under cfg; else why it is off, starting
// with " — ".
std::string idleLockNote(const client_config::Config& cfg);
// The one line an empty /settings shows.
std::string settingsSummary(const client_config::Config& cfg);

// Writes the change into cfg; whatever the field, the retired
// lock_auto_refresh member goes.
void applySetting(client_config::Config& cfg, const SettingChange& change);
// Loads the file at path for $USER (a missing one is empty; another load
// error is returned and nothing written), applies the change and saves it
// through the locked diff update.
base::Error saveSetting(const std::string& path, const SettingChange& change);

}  // namespace vantel::settings
