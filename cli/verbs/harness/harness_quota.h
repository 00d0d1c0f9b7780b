// `harness quota`: each harness kind's sign-in and usage quota as the box's
// daemon last measured it, as an aligned table or the answer in one JSON line.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/timefmt.h"
#include "cli/internal/harnesses/quota_row/quota_row.h"
#include "cli/verbs/reach/reach_verb.h"
#include "core/protocol/harness_quota.h"

namespace vantel::verbs::harness {

int RunHarnessQuota(const std::vector<std::string>& args, const reach::ReachEnv* env);

// A cell's text, " !" added when it alerts.
std::string QuotaCellText(const quota_row::Cell& cell);
// The OTHER column: the cells joined by ", ", or "—" for none.
std::string QuotaOtherText(const std::vector<quota_row::Cell>& cells);
// The header line, the titles and a row per harness kind, in one write.
base::Error WriteHarnessQuota(base::Writer& out, base::Time now, const protocol::HarnessQuotaResponse& response);

}  // namespace vantel::verbs::harness
