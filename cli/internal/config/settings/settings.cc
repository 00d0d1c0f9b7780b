/*
 * Turns a typed settings line into an Outcome, which is a summary, a refusal or a SettingChange
 * with the text to show. Nothing is stored at that stage: applySetting puts a change into a Config
 * and saveSetting does so for the file on disk. Keys are tried along a chain from settingsOutcome
 * through nextUseSettingOutcome and paneSettingOutcome to trellLaunchSettingOutcome, which refuses
 * whatever is left. Change and Config are linked only by the field string, so each key must be
 * spelled alike in the chain and in applySetting.
 */
#include "cli/internal/config/settings/settings.h"

#include <cstdlib>
#include <optional>

#include "base/fd.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/settings/settings_internal.h"
#include "cli/internal/transfers/transfer/size_words.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"

namespace vantel::settings {

// Wrapped into the refusal of an unknown key, so a caller can tell it from a bad value.
const base::Error& kErrUnknownSetting = base::Sentinel("unknown setting");

namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
constexpr std::int64_t kTiB = std::int64_t{1} << 40;
// The limits appear again as words in the messages ("10M", "1024G", "<1..64>"), so a number and
// its wording have to change together.
constexpr std::int64_t kMaxAsyncUpload = 10 * kMiB;
constexpr std::int64_t kMaxCarriersCeiling = 64;

// Shown when a key is refused. It is not derived from the dispatch, so a new key has to be added
// here by hand as well.
constexpr std::string_view kKeyList =
    "max-upload | async-upload | max-download | lock-timeout | lock-disabled | dock | client-paint | keep-rows | "
    "copy-join | mode | transport | reconnect-timeout | max-carriers | autostart | trell_launch";

// The order matters: the first entry is what resolvePaneMode falls back to. The word is what gets
// stored, the label what the user is shown.
constexpr PaneMode kPaneModes[] = {
    {"autoWrite", "auto write", "auto-write", true},
    {"hopView", "hop view", "hop-view", false},
};

Outcome Refused(base::Error err) { return Outcome{.err = std::move(err)}; }

// The one helper here that sets changes, so a refusal or a summary leaves it unset.
Outcome Changed(SettingChange change, std::string text) {
  return Outcome{.change = std::move(change), .text = std::move(text), .changes = true};
}

std::string_view OnOff(bool on) { return on ? "on" : "off"; }

// An on/off key whose two outcome texts are given.
Outcome FlagOutcome(std::string_view key, std::string_view value, std::string_view on_text,
                    std::string_view off_text) {
  base::Result<bool> on = parseSettingFlag(value);
  if (!on.ok()) return Refused(on.error());
  return Changed({.field = std::string(key), .flag = *on, .kind = Kind::kFlag},
                 std::string(*on ? on_text : off_text));
}

// max is the limit and max_text its wording for the parser. The reply prints the parsed number
// through formatSize and not the text as typed, so the user sees what was understood.
Outcome SizeOutcome(std::string_view key, std::string_view value, std::int64_t max, std::string_view max_text,
                    std::string_view suffix) {
  base::Result<std::int64_t> n = parseSettingSize(value, max, max_text);
  if (!n.ok()) return Refused(n.error());
  return Changed({.field = std::string(key), .num = *n, .kind = Kind::kNumber},
                 base::Sprintf("%s set to %s%s", key, transfer::formatSize(*n), suffix));
}

// The idle-lock note of cfg with the change's value in place.
std::string NoteWith(const client_config::Config& cfg, const SettingChange& change) {
  // Works on a copy, so cfg stays as it was while the note describes the state after the change:
  // turning lock-disabled on with a positive timeout already reports the idle lock as off.
  client_config::Config copy = cfg;
  applySetting(copy, change);
  return idleLockNote(copy);
}

// Any key but lock-timeout is handled as lock-disabled, so the caller must pass only these two.
Outcome LockOutcome(std::string_view key, std::string_view value, const client_config::Config& cfg) {
  if (key == "lock-timeout") {
    base::Result<std::int64_t> secs = parseSettingDuration(value, client_config::kDefaultLockTimeoutSeconds);
    if (!secs.ok()) return Refused(secs.error());
    SettingChange c{.field = "lock-timeout", .num = *secs, .kind = Kind::kSeconds};
    // Built in a statement of its own because NoteWith reads c, and the next line moves c away.
    std::string text = "lock-timeout set to " + formatSettingDuration(*secs) + NoteWith(cfg, c);
    return Changed(std::move(c), std::move(text));
  }
  base::Result<bool> on = parseSettingFlag(value);
  if (!on.ok()) return Refused(on.error());
  SettingChange c{.field = "lock-disabled", .flag = *on, .kind = Kind::kFlag};
  std::string text = "lock-disabled " + std::string(OnOff(*on)) + NoteWith(cfg, c);
  return Changed(std::move(c), std::move(text));
}

}  // namespace

// Views a constant array, so the span stays valid for the whole run.
std::span<const PaneMode> paneModes() { return kPaneModes; }

// Accepts the word or the label, and gives the first mode for an empty or unknown value, so a
// stored config does not fail here; modeSettingOutcome refuses the same input when typed.
const PaneMode& resolvePaneMode(std::string_view stored) {
  for (const PaneMode& m : kPaneModes) {
    if (stored == m.word || stored == m.label) return m;
  }
  return kPaneModes[0];
}

// Gives "autoWrite or hopView", built from the table so that the refusal text follows it.
std::string paneModeWords() {
  std::string out;
  for (const PaneMode& m : kPaneModes) {
    if (!out.empty()) out += " or ";
    out += m.word;
  }
  return out;
}

// Empty when the lock can work, which takes a positive timeout, lock-disabled off and a passphrase
// hash. Otherwise one reason is given, the timeout first: with timeout 0 and lock-disabled on,
// only the timeout is named. The text begins with its own dash so that callers can append it
// directly.
std::string idleLockNote(const client_config::Config& cfg) {
  // An unset timeout counts as the default and not as 0, which would mean off.
  const std::int64_t timeout = cfg.LockTimeout.value_or(client_config::kDefaultLockTimeoutSeconds);
  if (timeout > 0 && !cfg.LockDisabled && !cfg.LockPassphraseHash.empty()) return "";
  if (timeout <= 0) return " — idle-lock off (timeout 0)";
  if (cfg.LockDisabled) return " — idle-lock off (lock-disabled on)";
  return base::Sprintf(" — idle-lock off (no passphrase; set one with `%s lock-passphrase`)",
                       build_channel::Names().Client);
}

std::string settingsSummary(const client_config::Config& cfg) {
  return base::Sprintf("settings: max-upload %s · async-upload %s · lock-timeout %s · lock-disabled %s%s",
                       transfer::formatSize(cfg.MaxUpload()), transfer::formatSize(cfg.AsyncUpload()),
                       formatSettingDuration(cfg.LockTimeout.value_or(client_config::kDefaultLockTimeoutSeconds)),
                       OnOff(cfg.LockDisabled), idleLockNote(cfg));
}

// An empty line asks for the summary and changes nothing. Only the lock keys need cfg, for their
// note on the resulting state.
Outcome settingsOutcome(std::string_view line, const client_config::Config& cfg) {
  const std::string trimmed = base::strings::TrimSpace(line);
  if (trimmed.empty()) return Outcome{.text = settingsSummary(cfg)};
  // Only the first space separates, so a value may hold spaces itself: "mode hop view" gives the
  // key mode and the value "hop view".
  const base::strings::CutResult cut = base::strings::Cut(trimmed, " ");
  const std::string& key = cut.before;
  const std::string& value = cut.after;
  if (key == "max-upload") return SizeOutcome(key, value, kTiB, "1024G", "");
  if (key == "async-upload") return SizeOutcome(key, value, kMaxAsyncUpload, "10M", "");
  if (key == "lock-timeout" || key == "lock-disabled") return LockOutcome(key, value, cfg);
  return nextUseSettingOutcome(key, value);
}

// Handles the keys whose reply says when the change takes effect, such as the next attach or the
// next launch. Called directly with max-upload, async-upload or a lock key, it ends in the
// unknown-setting refusal, since those are matched only in settingsOutcome.
Outcome nextUseSettingOutcome(std::string_view key, std::string_view value) {
  if (key == "dock") {
    return FlagOutcome(key, value, "dock on — the box stays on screen, typed locally (next attach)",
                       "dock off — the pop-up box, Ctrl+] opens and closes it (next attach)");
  }
  if (key == "client-paint") {
    return FlagOutcome(key, value, "client-paint on — the session is painted from a local screen model (next attach)",
                       "client-paint off — session output goes straight to the terminal (next attach)");
  }
  if (key == "copy-join") {
    return FlagOutcome(key, value, "copy-join on — Cmd+C rejoins lines the terminal wrapped at its edge (next attach)",
                       "copy-join off — Cmd+C copies what the terminal selected, unchanged (next attach)");
  }
  if (key == "autostart") {
    return FlagOutcome(key, value, "autostart on (next launch)", "autostart off (next launch)");
  }
  if (key == "transport") {
    const std::string word = base::strings::TrimSpace(value);
    // The comparison is exact, so "Beta" is refused.
    if (word != "production" && word != "beta" && word != "auto") {
      return Refused(base::MakeError("must be production, beta or auto"));
    }
    return Changed({.field = "transport", .str = word, .kind = Kind::kText}, "transport " + word + " (next connect)");
  }
  if (key == "max-download") return SizeOutcome(key, value, kTiB, "1024G", " (next download)");
  if (key == "reconnect-timeout") {
    base::Result<std::int64_t> secs =
        parseSettingDuration(value, client_config::kDefaultReconnectTimeoutSeconds);
    if (!secs.ok()) return Refused(secs.error());
    // For lock-timeout a 0 means off; a reconnect timeout has no such state, so anything below one
    // second is refused after parsing.
    if (*secs < 1) return Refused(base::MakeError("must be at least 1s (or default)"));
    return Changed({.field = "reconnect-timeout", .num = *secs, .kind = Kind::kSeconds},
                   "reconnect-timeout set to " + formatSettingDuration(*secs) + " (next reconnect)");
  }
  if (key == "max-carriers") {
    const std::optional<std::int64_t> n = internal::WholeNumber(base::strings::TrimSpace(value));
    // The empty optional is tested first, as reading *n without a value is not allowed. 1 and 64
    // pass, 0 and 65 do not.
    if (!n || *n < 1 || *n > kMaxCarriersCeiling) {
      return Refused(base::MakeError("usage: <1..64> (carriers the daemon may spread streams across)"));
    }
    return Changed({.field = "max-carriers", .num = *n, .kind = Kind::kNumber},
                   base::Sprintf("max-carriers set to %d (next attach)", *n));
  }
  return paneSettingOutcome(key, value);
}

// Does not refuse by itself; a key it does not know goes on to the last link of the chain.
Outcome paneSettingOutcome(std::string_view key, std::string_view value) {
  if (key == "keep-rows") return keepRowsSettingOutcome(value);
  if (key == "mode") return modeSettingOutcome(value);
  return trellLaunchSettingOutcome(key, value);
}

Outcome keepRowsSettingOutcome(std::string_view value) {
  return FlagOutcome("keep-rows", value,
                     "keep-rows on — an attached writer keeps the pty's height, the screen is cropped to the cursor "
                     "(next attach)",
                     "keep-rows off — the pty follows the terminal's height (next attach)");
}

// Either spelling is accepted but the word is stored: "hop view" gives str "hopView" and the reply
// "mode hop view (next attach)".
Outcome modeSettingOutcome(std::string_view value) {
  const std::string v = base::strings::TrimSpace(value);
  for (const PaneMode& m : kPaneModes) {
    if (v == m.word || v == m.label) {
      return Changed({.field = "mode", .str = std::string(m.word), .kind = Kind::kText},
                     "mode " + std::string(m.label) + " (next attach)");
    }
  }
  return Refused(base::Errorf("must be %s", paneModeWords()));
}

namespace {

// Compares plain ASCII ranges, so the result does not depend on the locale and a non-ASCII letter
// fails. The length limit of 32 counts bytes.
bool ValidLaunchApp(std::string_view app) {
  if (app.empty() || app.size() > 32) return false;
  for (char c : app) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Outcome trellLaunchSettingOutcome(std::string_view key, std::string_view value) {
  // End of the chain: any key that no earlier function matched is refused here with the list of
  // keys.
  if (key != "trell_launch") return Refused(base::Errorf("%w %q (%s)", kErrUnknownSetting, key, kKeyList));
  const std::string v = base::strings::TrimSpace(value);
  // For "vim nvim -p" the app is vim and the command "nvim -p"; spaces within the command are
  // kept. An empty value gives an empty app, which the check below refuses with the usage text.
  const base::strings::CutResult cut = base::strings::Cut(v, " ");
  const std::string& app = cut.before;
  if (!ValidLaunchApp(app)) {
    return Refused(base::MakeError(
        "usage: trell_launch <app> [command] — app is 1-32 of A-Z a-z 0-9 _ . + -; no command removes it"));
  }
  // No command is a valid request and not an error: the change then carries an empty value, and
  // the reply says the app was removed.
  const std::string command = base::strings::TrimSpace(cut.after);
  // The member is read when `sessions new --like` types it into new shells.
  const std::string next = base::Sprintf(" (next %s sessions new --like)", build_channel::Names().Client);
  std::string text = command.empty() ? "trell_launch " + app + " removed" + next
                                     : "trell_launch " + app + " = " + command + next;
  return Changed({.field = "trell_launch", .str = app, .value = command, .kind = Kind::kText}, std::move(text));
}

// The field name decides which slot of the change is read: flag, num or str, with value used by
// trell_launch alone. Kind is not consulted, so whoever builds a change must fill the slot that
// its field reads here.
void applySetting(client_config::Config& cfg, const SettingChange& c) {
  const std::string& f = c.field;
  if (f == "dock") {
    cfg.ComposeDock = c.flag;
  } else if (f == "mode") {
    cfg.Mode = c.str;
  } else if (f == "keep-rows") {
    cfg.KeepRows = c.flag;
  } else if (f == "transport") {
    cfg.Transport = c.str;
    // A new choice of transport also drops what StaleTransport held, so the two do not stand side
    // by side.
    cfg.StaleTransport.clear();
  } else if (f == "autostart") {
    cfg.Autostart = c.flag;
  } else if (f == "copy-join") {
    cfg.CopyJoin = c.flag;
  } else if (f == "max-upload") {
    cfg.MaxUploadBytes = c.num;
  } else if (f == "trell_launch") {
    cfg.SetTrellLaunch(c.str, c.value);
  } else if (f == "lock-timeout") {
    cfg.LockTimeout = c.num;
  } else if (f == "max-carriers") {
    cfg.MaxCarriers = c.num;
  } else if (f == "max-download") {
    cfg.MaxDownloadBytes = c.num;
  } else if (f == "async-upload") {
    cfg.AsyncUploadBytes = c.num;
  } else if (f == "client-paint") {
    cfg.ClientPaint = c.flag;
  } else if (f == "lock-disabled") {
    cfg.LockDisabled = c.flag;
  } else if (f == "reconnect-timeout") {
    cfg.ReconnectTimeout = c.num;
  }
  // Runs after every branch, so any applied change clears this member, whichever setting it was
  // for.
  cfg.LockAutoRefresh.reset();
}

// Loads the file again, changes one setting and writes the config back, so the other settings come
// from the disk and not from a Config the caller may hold.
base::Error saveSetting(const std::string& path, const SettingChange& change) {
  const char* user_env = std::getenv("USER");
  client_config::Config cfg;
  // getenv gives null when USER is unset, so an empty string takes its place. A file that does not
  // exist yet is accepted and the change is applied to cfg as it stands; any other load error
  // returns before the save, so a config that could not be read is not overwritten.
  if (base::Error err = client_config::LoadFromWithEnv(path, user_env != nullptr ? user_env : "", cfg);
      err && !base::Is(err, base::kNotExist)) {
    return err;
  }
  applySetting(cfg, change);
  return verb_kit::SaveConfigAt(path, cfg);
}

}  // namespace vantel::settings
