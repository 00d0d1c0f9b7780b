/*
 * Draws the settings rows as one full-screen list and turns keys into settings lines. The row
 * table drives it all: settingValues fills one value per row in table order, render draws them,
 * and edit acts on the row under the cursor. loop feeds keys to handleKey and redraws after each
 * one that does not close the editor. With attachConfigSync, the rows read the held configuration
 * and changes go through the watcher's save; otherwise the callbacks the caller set are used.
 * runSettingsUI wires this to an attach, takes the alternate screen, and hands back the last
 * message.
 */
#include "cli/app/settings_run/settings_ui.h"

#include <algorithm>
#include <cstdlib>

#include "base/format.h"
#include "base/strings.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach_ends/attach_verdict.h"
#include "cli/app/dock/dock.h"
#include "cli/app/transport/transport.h"
#include "cli/internal/screen_text/box_prompter/prompt_editor.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/config/settings/settings.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "cli/internal/transfers/transfer/size_words.h"
#include "cli/internal/lock/lock_prompt/lock_prompt.h"

namespace vantel::app::settings_run {

using attach::AttachSession;

namespace {

// Serves both as the watcher's period and as the longest wait for a key before loop looks for a
// changed file.
constexpr auto kWatchPeriod = std::chrono::milliseconds(500);
// The colour codes take no columns, so this is two columns wide, like the two spaces in front of
// the other rows.
constexpr std::string_view kMarker = "\033[38;2;245;200;120m▸\033[0m ";

// The order is a contract: the cursor and the values of settingValues are indexes into this table.
// Rows of one group must stay adjacent, since render starts a heading whenever the group changes.
// The label picks the value and the key starts the settings line, so a new row also needs a branch
// in settingValues.
const SettingRow kRows[] = {
    {"uploads and downloads", "max-upload", "max-upload", "largest file /upload accepts (K/M/G)", RowKind::kValue, {}},
    {"uploads and downloads", "async-upload", "async-upload", "files above this size stream instead of inline",
     RowKind::kValue, {}},
    {"uploads and downloads", "max-download", "max-download", "largest file /download accepts (K/M/G)",
     RowKind::kValue, {}},
    {"lock", "lock-timeout", "lock-timeout", "idle auto-lock delay (30m, 1h, 90s, off, default)", RowKind::kValue, {}},
    {"lock", "lock-disabled", "lock-disabled", "stop the idle auto-lock", RowKind::kToggle, {}},
    {"lock", "", "passphrase", "what /lock and the idle lock ask for (masked)", RowKind::kPassphrase, {}},
    {"compose box", "dock", "dock",
     "off (default): the pop-up box, Ctrl+] · on: the strip stays on screen, typed locally — breaks animated output "
     "· ctrl+alt+] toggles",
     RowKind::kToggle, {}},
    {"compose box", "client-paint", "client-paint",
     "off (default): session output goes straight to the terminal · on: painted from a local screen model — next "
     "attach",
     RowKind::kToggle, {}},
    {"compose box", "copy-join", "copy-join",
     "on (default): Cmd+C rejoins lines wrapped at the terminal's edge · off: plain copy — next attach",
     RowKind::kToggle, {}},
    {"connection", "transport", "transport", "which quillane cli to talk to — next connect", RowKind::kChoice,
     {"production", "beta", "auto"}},
    {"connection", "reconnect-timeout", "reconnect-timeout",
     "one reconnect attempt's deadline (5s, 30s, default) — next reconnect", RowKind::kValue, {}},
    {"connection", "max-carriers", "max-carriers",
     "carriers the daemon may spread streams across (1..64) — next attach", RowKind::kValue, {}},
    {"connection", "autostart", "autostart", "start quillane-cli when it is not running — next launch",
     RowKind::kToggle, {}},
    {"relays", "", "relays", "routes and relays of this box — opens /transport", RowKind::kRelays, {}},
    {"screen", "keep-rows", "keep-rows",
     "off (default): the pty follows the terminal's height · on: an attached writer keeps the pty's height, the "
     "screen is cropped to the cursor — next attach",
     RowKind::kToggle, {}},
    {"write mode", "mode", "mode",
     "auto write (default): a Trell pane claims write on its own · hop view: never claims", RowKind::kChoice,
     {"auto write", "hop view"}},
};

// These words are both shown and typed: edit compares the shown value with "on" to pick the
// opposite.
std::string OnOff(bool on) { return on ? "on" : "off"; }

// Changes ASCII a to z only; other bytes, UTF-8 ones included, pass through as they are.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::span<const SettingRow> settingRows() { return kRows; }

std::vector<std::string> settingValues(const client_config::Config& cfg) {
  // A missing, zero or negative timeout shows the default. The value is dereferenced only when it
  // is above 0, which means it is present. lock-timeout below differs: only a missing value takes
  // its default.
  const std::int64_t reconnect = cfg.ReconnectTimeout.value_or(0) > 0
                                     ? *cfg.ReconnectTimeout
                                     : client_config::kDefaultReconnectTimeoutSeconds;
  std::vector<std::string> out;
  out.reserve(std::size(kRows));
  for (const SettingRow& r : kRows) {
    // Matched by label because the passphrase and relays rows have no key.
    const std::string_view k = r.label;
    std::string v;
    if (k == "max-upload") v = transfer::formatSize(cfg.MaxUpload());
    else if (k == "async-upload") v = transfer::formatSize(cfg.AsyncUpload());
    else if (k == "max-download") v = transfer::formatSize(cfg.MaxDownload());
    else if (k == "lock-timeout")
      v = settings::formatSettingDuration(cfg.LockTimeout.value_or(client_config::kDefaultLockTimeoutSeconds));
    else if (k == "lock-disabled") v = OnOff(cfg.LockDisabled);
    else if (k == "passphrase") v = cfg.LockPassphraseHash.empty() ? "not set" : "set";
    else if (k == "dock") v = OnOff(cfg.ComposeDockEnabled());
    else if (k == "client-paint") v = OnOff(cfg.ClientPaintEnabled());
    else if (k == "copy-join") v = OnOff(cfg.CopyJoinEnabled());
    else if (k == "transport") v = cfg.Transport.empty() ? "production" : cfg.Transport;
    else if (k == "reconnect-timeout") v = settings::formatSettingDuration(reconnect);
    else if (k == "max-carriers") v = std::to_string(cfg.CarrierCeiling());
    else if (k == "autostart") v = OnOff(cfg.AutostartEnabled());
    else if (k == "relays") v = "…";
    else if (k == "keep-rows") v = OnOff(cfg.KeepRowsEnabled());
    else if (k == "mode") v = std::string(settings::resolvePaneMode(cfg.Mode).label);
    // Pushed even when no branch matched, so that index i here stays row i of the table.
    out.push_back(std::move(v));
  }
  return out;
}

// Replaces cfg and apply, so callers set their own fallbacks before this. The callbacks capture
// this, so the editor must stay at its address afterwards.
void SettingsUI::attachConfigSync(client_config::Config loaded, const std::string& path,
                                  const std::string& env_user, RunOn run_on) {
  held = std::move(loaded);
  sync = std::make_unique<config_sync::ConfigSync>(path, env_user);
  sync->paint = [this] { render(); };
  cfg = [this] { return *held; };
  // run_on gets a pointer into held rather than a copy, and a save that goes through the watcher's
  // object.
  apply = [this, run_on = std::move(run_on)](const std::string& line) {
    return run_on(line, &*held, [this](client_config::Config& c) { return sync->Save(c); });
  };
}

// The whole screen is built in one string, from clearing to message, and goes out in a single
// write, so a half-drawn list is not sent.
void SettingsUI::render() {
  const auto [cols, rows] = size ? size() : std::pair<int, int>{80, 24};
  (void)rows;
  std::string screen = "\x1b[?25l\x1b[H\x1b[2J";
  screen += base::Sprintf("\x1b[7m %s settings \x1b[0m  \x1b[2m↑↓ move · ⏎ edit · q back\x1b[0m\r\n",
                          build_channel::Names().Client);
  if (sync) screen += sync->BannerLine(cols);
  screen += "\r\n";
  const std::vector<std::string> values = settingValues(cfg ? cfg() : client_config::Config());
  std::string_view group;
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    const SettingRow& r = kRows[i];
    // A blank line separates groups, except before the first, where group is still empty.
    if (r.group != group) {
      if (!group.empty()) screen += "\r\n";
      group = r.group;
      screen += base::Sprintf("\x1b[2m%s\x1b[0m\r\n", Upper(group));
    }
    const std::string marker = static_cast<int>(i) == cursor ? std::string(kMarker) : "  ";
    // A value typed into the file by hand is drawn as text only. The help
    // is cut to the terminal's width, so a row never wraps onto the next.
    const std::string value = display_text::Clean(values[i]);
    // Marker 2, label 18, a space, the value in at least 10 columns, a space. For "100M" that is
    // 32, so at 80 columns the help gets 80 - 32 - 1 = 47 and the last column stays free. A very
    // narrow terminal still leaves the help a width of 1.
    const int used = 2 + 18 + 1 + std::max(10, text_width::String(value)) + 1;
    screen += base::Sprintf("%s%-18s %-10s \x1b[2m%s\x1b[0m\r\n", marker, r.label, value,
                            config_sync::ClipBanner(r.help, std::max(1, cols - used - 1)));
  }
  screen += "\r\n";
  // Cleaned like the values, since it can repeat text the user typed.
  if (!message.empty()) screen += base::Sprintf("\x1b[2m%s\x1b[0m\r\n", display_text::Clean(message));
  if (out != nullptr) (void)out->Write(screen);
}

// Only q returns true. An unknown byte leaves both the cursor and the message alone.
bool SettingsUI::handleKey(unsigned char b) {
  const int last = static_cast<int>(std::size(kRows)) - 1;
  switch (b) {
    case '\r':
    case '\n':
    case ' ':
    case 'e':
      edit();
      return false;
    case 'j':
      // The cursor stops at the last row, without wrapping, but the message is cleared even when
      // it could not move.
      if (cursor < last) ++cursor;
      message.clear();
      return false;
    case 'k':
      if (cursor > 0) --cursor;
      message.clear();
      return false;
    case 'q':
      return true;
    default:
      return false;
  }
}

// Indexes the table with cursor unchecked, so cursor must be a valid row. The value is read anew
// here, so a toggle flips what is in force now, not what was last drawn.
void SettingsUI::edit() {
  const SettingRow& r = kRows[cursor];
  const std::string shown = settingValues(cfg ? cfg() : client_config::Config())[cursor];
  const std::string key(r.key);
  // Without an apply callback the result is empty, which clears the message.
  auto run = [&](const std::string& line) { return apply ? apply(line) : std::string(); };
  switch (r.kind) {
    case RowKind::kToggle:
      // With dock shown as "off", this sends "dock on".
      message = run(key + (shown == "on" ? " off" : " on"));
      return;
    case RowKind::kChoice: {
      // A shown value that is not among the choices steps to the first. The modulo wraps the end:
      // from "auto", index 2 of 3, (2 + 1) % 3 = 0 gives "production".
      std::string_view next = r.choices.front();
      for (std::size_t i = 0; i < r.choices.size(); ++i) {
        if (r.choices[i] == shown) next = r.choices[(i + 1) % r.choices.size()];
      }
      message = run(key + " " + std::string(next));
      return;
    }
    case RowKind::kPassphrase:
      if (passphrase && out != nullptr && keys != nullptr) message = passphrase(*out, *keys);
      return;
    case RowKind::kRelays:
      if (relays) message = relays();
      return;
    case RowKind::kValue: {
      if (out == nullptr || keys == nullptr) return;
      (void)out->Write("\r\n");
      const auto [cols, rows] = size ? size() : std::pair<int, int>{80, 24};
      (void)rows;
      // The prompt starts with the shown value as its text, so Enter alone returns it and counts
      // as unchanged below.
      const box_prompter::InlineAnswer a = box_prompter::readInlinePromptAccepting(
          [this](std::string_view bytes) { (void)out->Write(bytes); }, *keys, "", std::string(r.label) + ": ",
          nullptr, shown, cols);
      const std::string answer = base::strings::TrimSpace(a.text);
      // Cancelled, blank and identical answers never reach apply, so the file is not rewritten for
      // them. Other text goes on unchecked and the verb judges it: "2048G" for max-upload brings
      // back "settings: max is 1024G" as the message.
      if (!a.ok || answer.empty() || answer == shown) {
        message = std::string(r.label) + ": unchanged";
        return;
      }
      message = run(key + " " + answer);
      return;
    }
  }
}

void SettingsUI::loop() {
  // Declared before the watcher starts, so that each return below stops it.
  struct StopWatch {
    config_sync::ConfigSync* sync;
    ~StopWatch() {
      if (sync != nullptr) sync->Stop();
    }
  } stop{sync.get()};
  if (sync) sync->Start(kWatchPeriod);
  render();
  // Null when the key source cannot wait with a deadline; next() then blocks, and this loop does
  // not poll the file.
  key_source::DeadlineKeySource* timed = keys != nullptr ? key_source::AsDeadline(*keys) : nullptr;
  for (;;) {
    if (keys == nullptr) return;
    std::optional<unsigned char> b;
    if (timed != nullptr) {
      // The wait ends for the watcher's look at the file, and early when
      // the window changed size: the editor is drawn again at it.
      const key_source::TimedByte t = timed->nextUntil(clock->Now().Add(kWatchPeriod));
      if (t.woke) {
        render();
        continue;
      }
      // Redraws only when Refresh reports something, so an idle editor does not repaint every half
      // second.
      if (t.timed_out) {
        if (sync && held && sync->Refresh(*held)) render();
        continue;
      }
      b = t.byte;
    } else {
      b = keys->next();
    }
    // No byte and no timeout means the input has ended, which closes the editor as q does.
    if (!b) return;
    // Arrow keys begin with the same byte as Esc, so the rest of the sequence is read before
    // deciding. A bare Esc closes, up and down act as k and j, and other sequences are dropped.
    if (*b == 0x1b) {
      const box_prompter::PromptEscape esc = box_prompter::promptEscape(*keys, *b);
      if (esc.bare) return;
      if (esc.code == key_parse::ArrowUp) {
        (void)handleKey('k');
      } else if (esc.code == key_parse::ArrowDown) {
        (void)handleKey('j');
      }
    } else if (handleKey(*b)) {
      return;
    }
    render();
  }
}

std::string runSettingsUI(AttachSession& s, int row) {
  attach::SessionWriter screen(s);
  std::optional<key_source::PumpKeySource> pump;
  if (s.args.keys != nullptr) {
    pump.emplace(*s.args.keys, *s.keys.clock);
  } else {
    pump.emplace();
  }
  // A change of window size ends the key wait early; loop sees it as woke and redraws.
  pump->WakeOn(s.run.view_resize);
  // Declared after screen and pump, which it points to, so it is destroyed before them.
  SettingsUI ui;
  ui.out = &screen;
  ui.keys = &*pump;
  ui.clock = s.keys.clock;
  ui.size = [] { return attach::ActiveAttachSteps().term_size(); };
  // Fallback that reads the file again on each call and ignores a failed load. It stays in use
  // only when attachConfigSync is not reached below.
  ui.cfg = [] {
    client_config::Config c;
    (void)client_config::Load(c);
    return c;
  };
  ui.apply = [&s](const std::string& line) { return runSettingsOn(s, line, nullptr, nullptr); };
  ui.passphrase = [&s](base::Writer& w, key_source::KeySource& keys) {
    return lock_prompt::PromptPassphraseOn(w, keys, s.idle_lock_hash);
  };
  ui.relays = [&s, &screen] {
    std::string text = transport::StartTransportNoted(s, "", "");
    // The route list gave its screen back: the editor takes it again.
    s.pager_open.store(true);
    (void)screen.Write("\x1b[?1049h");
    return text;
  };
  // Any row outside the table, such as -1 or 16, opens at row 0, which keeps edit's indexing
  // valid.
  ui.cursor = row >= 0 && row < static_cast<int>(std::size(kRows)) ? row : 0;

  client_config::Config loaded;
  const base::Error load = client_config::Load(loaded);
  // A file that does not exist yet counts as loaded, so the first change can be saved through the
  // watcher. After any other error the editor runs without one, on the callbacks set above.
  if (!load || base::Is(load, base::kNotExist)) {
    // USER may be unset, and a std::string must not be built from a null pointer.
    const char* user = std::getenv("USER");
    ui.attachConfigSync(std::move(loaded), client_config::DefaultPath(), user != nullptr ? user : "",
                        [&s](const std::string& line, client_config::Config* held, const SaveHeld& save) {
                          return runSettingsOn(s, line, held, save);
                        });
  }

  // The attach is marked as covered and the dock gives up its region before the switch to the
  // alternate screen; the leave step after the loop undoes this.
  s.pager_open.store(true);
  dock::yieldDockRegion(s);
  (void)screen.Write("\x1b[?1049h");
  ui.loop();
  // Clears pager_open and gives the session's screen back.
  attach_ends::LeaveModalScreen(s, "\x1b[?25l\x1b[?1049l", /*restore=*/true);
  // Moving the cursor clears the message, so a change followed by j and q reports "settings:
  // closed", while a change followed directly by q reports the change.
  return ui.message.empty() ? "settings: closed" : ui.message;
}

}  // namespace vantel::app::settings_run
