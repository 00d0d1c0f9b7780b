#include "cli/verbs/harness/harness_quota.h"

#include <memory>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/harness/harness_env.h"
#include "cli/verbs/harness/harness_help.h"
#include "cli/verbs/harness/harness_ls.h"
#include "cli/verbs/reach/reach_json.h"

namespace vantel::verbs::harness {
std::string QuotaCellText(const quota_row::Cell& cell) { return cell.alert ? cell.text + " !" : cell.text; }

std::string QuotaOtherText(const std::vector<quota_row::Cell>& cells) {
  if (cells.empty()) return std::string(kDash);
  std::vector<std::string> texts;
  texts.reserve(cells.size());
  for (const quota_row::Cell& c : cells) texts.push_back(QuotaCellText(c));
  return base::strings::Join(texts, ", ");
}

base::Error WriteHarnessQuota(base::Writer& out, base::Time now, const protocol::HarnessQuotaResponse& response) {
  std::vector<std::vector<std::string>> rows = {{"KIND", "VIA", "AUTH", "5 H", "WEEKLY", "OTHER", "NEXT RESET"}};
  for (const quota_row::Row& r : quota_row::Rows(now, response)) {
    rows.push_back({r.kind, r.via, r.auth, QuotaCellText(r.five_hour), QuotaCellText(r.weekly),
                    QuotaOtherText(r.other), r.resets});
  }
  return out.Write(quota_row::Header(now, response) + "\n" + AlignedRowsText(rows));
}

int RunHarnessQuota(const std::vector<std::string>& args, const reach::ReachEnv* env) {
  const verb_kit::CmdNode& node = LeafNode("quota");
  std::unique_ptr<base::FlagSet> fs = LeafFlagSet(node);
  reach::BoxFlagValues box;
  if (reach::ReachParse p = reach::ParseReachLeaf(node, *fs, &box, args, 0, 0); p.done) return p.code;
  const protocol::HarnessQuotaRequest req{.refresh = FlagOn(*fs, "refresh"), .kind = FlagText(*fs, "agent")};
  if (base::Error err = protocol::Validate(req)) return verb_kit::UsageFail(node, fs.get(), "harness quota: %v", err);
  if (env == nullptr) return -1;
  const bool json = FlagOn(*fs, "json");
  // A kind the box does not list is a usage failure, known only once asked.
  bool missing = false;
  const int code = WithHarness(node, box, *env, [&](harness_client::Client& client) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(protocol::HarnessQuotaResponse answer, client.Quota(req.refresh, req.kind));
    if (!req.kind.empty() && answer.harnesses.empty()) {
      missing = true;
      return {};
    }
    if (json) return reach::WriteJSONLine(*env->out, answer);
    return WriteHarnessQuota(*env->out, HarnessClock()(), answer);
  });
  if (missing) {
    return verb_kit::UsageFail(node, fs.get(), "harness quota: %s",
                          base::Sprintf("no harness kind %q on this box", display_text::Clean(req.kind)));
  }
  return code;
}

}  // namespace vantel::verbs::harness
