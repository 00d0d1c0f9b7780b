/*
 * Checks that a quota request's kind, when present, is short and holds no upper case, and wraps
 * the sentinel when it fails.
 */
#include "core/protocol/harness_quota.h"

#include "base/format.h"

namespace vantel::protocol {

const base::Error& kErrInvalidHarnessQuota = base::Sentinel("protocol: invalid harness quota");

base::Error Validate(const HarnessQuotaRequest& req) {
  if (req.kind.empty()) return {};
  bool ok = req.kind.size() <= 32;
  // A hyphen may stand anywhere, even first.
  for (char c : req.kind) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  if (!ok) return base::Errorf("%w: kind %q", kErrInvalidHarnessQuota, req.kind);
  return {};
}

}  // namespace vantel::protocol
