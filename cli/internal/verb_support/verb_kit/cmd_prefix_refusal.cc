/*
 * Keeps one process-wide, replaceable refusal step; until another is assigned, the default returns
 * nullopt and so refuses nothing.
 */
#include "cli/internal/verb_support/verb_kit/cmd_prefix_refusal.h"

namespace vantel::verb_kit {

RefuseSessionsPrefixFn& RefuseSessionsPrefixStep() {
  static RefuseSessionsPrefixFn fn = [](std::string_view, const std::vector<std::string>&,
                                        const client_config::Config&) { return std::optional<int>(); };
  return fn;
}

}  // namespace vantel::verb_kit
