#include "cli/app/settings_run/settings_run.h"

#include "base/strings.h"

#include "cli/app/attach/attach_session.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/dock/dock.h"
#include "cli/app/settings_run/settings_ui.h"
#include "cli/internal/config/settings/settings.h"

namespace vantel::app::settings_run {

using attach::AttachSession;

std::string applyIdleChange(AttachSession& s, std::string_view field) {
  if (field != "lock-timeout" && field != "lock-disabled") return "";
  client_config::Config cfg;
  if (client_config::Load(cfg)) return "";
  const attach::IdleLockSettings lock = attach::IdleLockFor(cfg);
  if (s.idle_lock_active) {
    s.idle_timeout_ns.store(lock.active ? lock.timeout.count() : 0);
    // A pending re-arm already reads the new timeout.
    (void)s.run.re_arm_idle.TrySend(session::Pulse{});
    return "";
  }
  return lock.active ? " (applies next launch)" : "";
}

std::string runSettingsOn(AttachSession& s, const std::string& line, client_config::Config* held,
                          const SaveHeld& save) {
  client_config::Config cfg;
  if (held != nullptr) {
    cfg = *held;
  } else {
    (void)client_config::Load(cfg);
  }
  const settings::Outcome o = settings::settingsOutcome(line, cfg);
  if (o.err) return "settings: " + o.err.Text();
  if (!o.changes) return o.text;
  base::Error err;
  if (held != nullptr && save) {
    settings::applySetting(*held, o.change);
    err = save(*held);
  } else {
    err = settings::saveSetting(client_config::DefaultPath(), o.change);
  }
  if (err) return "settings: " + err.Text();
  if (o.change.field == "dock") dock::applyDockMode(s, o.change.flag);
  return o.text + applyIdleChange(s, o.change.field);
}

void InstallSettingsCommand() {
  composer::ProcessComposedHooks()[session::kActionSettings] = [](AttachSession& s, const std::string& arg) {
    // Alone, it opens the editor at its first row.
    if (base::strings::TrimSpace(arg).empty()) return session::Composed{session::kActionNone, runSettingsUI(s, 0)};
    return session::Composed{session::kActionNone, runSettingsOn(s, arg, nullptr, nullptr)};
  };
}

}  // namespace vantel::app::settings_run
