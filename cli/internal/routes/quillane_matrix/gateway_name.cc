#include "cli/internal/routes/quillane_matrix/gateway_name.h"

#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::quillane_matrix {

std::string DisplayGatewayName(std::string_view key, const Matrix* matrix, const client_config::Config& cfg) {
  if (std::string name = cfg.GatewayName(key); !name.empty()) return display_text::Clean(name);
  if (matrix != nullptr) {
    if (std::string name = matrix->GatewayName(key); !name.empty()) return display_text::Clean(name);
  }
  auto entry = cfg.Gateways.find(std::string(key));
  const bool kinded = entry != cfg.Gateways.end() && !entry->second.Kind.empty();
  return display_text::Clean(kinded ? std::string(key) : ShortGatewayKey(key));
}

std::string ShortGatewayKey(std::string_view key) {
  if (key.size() > 8 && client_config::IsHexLike(key)) return std::string(key.substr(0, 8));
  return std::string(key);
}

}  // namespace vantel::quillane_matrix
