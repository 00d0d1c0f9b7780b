#include "cli/internal/settings/settings.h"

#include <cstdlib>

#include "base/fd.h"
#include "base/format.h"
#include "cli/internal/client_config/client_config.h"
#include "cli/internal/client_config/update.h"

namespace vantel::settings {

const base::Error& kErrUnknownSetting = base::Sentinel("settings: unknown setting");

base::Error saveSetting(const std::string& path, std::string_view name, std::int64_t number, bool boolean,
                        std::string_view text, std::string_view text2, Kind kind) {
  (void)number;
  (void)text;
  (void)text2;
  const char* user_env = std::getenv("USER");
  const std::string user = user_env != nullptr ? user_env : "";
  client_config::Config cfg;
  if (base::Error err = client_config::LoadFromWithEnv(path, user, cfg); err && !base::Is(err, base::kNotExist)) {
    return base::Errorf("settings: %w", err);
  }
  if (name == "dock" && kind == Kind::kBool) {
    cfg.ComposeDock = boolean;
  } else {
    return base::Errorf("%w %q", kErrUnknownSetting, std::string(name));
  }
  base::Result<client_config::UpdateResult> saved = client_config::UpdateAt(path, user, cfg);
  if (!saved.ok()) return base::Errorf("settings: %w", saved.error());
  return {};
}

}  // namespace vantel::settings
