#include "cli/cmd/vantel/cmd_start_select.h"

#include "cli/internal/client_config/client_config.h"

namespace vantel::cmd {

StartSelection SelectAtStart(const ParsedArgs& parsed, std::shared_ptr<client_config::Config> config) {
  (void)parsed;
  StartSelection sel;
  sel.config = std::move(config);
  sel.display_name = [](std::string_view key) { return std::string(key); };
  return sel;
}

RefuseSessionsPrefixFn& RefuseSessionsPrefixStep() {
  static RefuseSessionsPrefixFn fn = [](std::string_view, const std::vector<std::string>&,
                                        const client_config::Config&) { return std::optional<int>(); };
  return fn;
}

}  // namespace vantel::cmd
