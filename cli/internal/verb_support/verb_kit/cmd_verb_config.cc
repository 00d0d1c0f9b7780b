#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"

#include <cstdlib>

#include "base/fd.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/update.h"

namespace vantel::verb_kit {

base::Error LoadVerbConfig(client_config::Config& out) {
  base::Error err = client_config::Load(out);
  if (err && base::Is(err, base::kNotExist)) return {};
  return err;
}

base::Error SaveConfig(client_config::Config& config) { return SaveConfigAt(client_config::DefaultPath(), config); }

base::Error SaveConfigAt(const std::string& path, client_config::Config& config) {
  const char* user = std::getenv("USER");
  base::Result<client_config::UpdateResult> r = client_config::UpdateAt(path, user != nullptr ? user : "", config);
  return r.ok() ? base::Error() : r.error();
}

}  // namespace vantel::verb_kit
