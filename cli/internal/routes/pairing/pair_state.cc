#include "cli/internal/routes/pairing/pair_state.h"

#include "cli/internal/routes/client_auth/login.h"

namespace vantel::pairing {

PairState PairStateFor(const base::Error& err) {
  if (!err) return PairState::kPaired;
  if (base::Is(err, client_auth::PendingApprovalError())) return PairState::kPending;
  if (base::Is(err, client_auth::TenantRefusedError())) return PairState::kUserRefused;
  // The login step refused the key: the daemon said no to it.
  if (base::Is(err, client_auth::ErrServerRefused)) return PairState::kNotPaired;
  return PairState::kUnreachable;
}

std::string FingerprintIn(const std::string& text) {
  static constexpr std::string_view kPrefix = "SHA256:";
  for (size_t at = text.find(kPrefix); at != std::string::npos; at = text.find(kPrefix, at + 1)) {
    size_t end = at + kPrefix.size();
    while (end < text.size()) {
      const char c = text[end];
      const bool b64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
      if (!b64) break;
      ++end;
    }
    if (end > at + kPrefix.size()) return text.substr(at, end - at);
  }
  return "";
}

}  // namespace vantel::pairing
