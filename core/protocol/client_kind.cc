#include "core/protocol/client_kind.h"

namespace vantel::protocol {

std::string OriginKind(std::string_view kind) {
  if (kind == kKindApp || kind == kKindTUI || kind == kKindAgent) return std::string(kind);
  return "";
}

}  // namespace vantel::protocol
