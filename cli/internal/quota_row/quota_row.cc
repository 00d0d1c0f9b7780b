#include "cli/internal/quota_row/quota_row.h"

#include "core/protocol/harness_quota.h"

namespace vantel::quota_row {

std::vector<Row> Rows(base::Time, const protocol::HarnessQuotaResponse&) { return {}; }
std::string Header(base::Time, const protocol::HarnessQuotaResponse&) { return ""; }
std::string Age(int64_t, int64_t) { return ""; }
std::string Duration(base::Duration) { return ""; }
Cell Window(const protocol::QuotaWindow&) { return {}; }

}  // namespace vantel::quota_row
