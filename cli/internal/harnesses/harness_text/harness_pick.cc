#include "cli/internal/harnesses/harness_text/harness_pick.h"

#include <algorithm>
#include <array>

#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/harnesses/harness_client/errors.h"
#include "cli/internal/harnesses/harness_text/harness_text.h"
#include "cli/internal/harnesses/quota_row/quota_row.h"
#include "core/protocol/harness_ref.h"

namespace vantel::harness_text {
namespace {

// The attention kinds that want a person.
constexpr std::array<std::string_view, 4> kNeedsYou = {"question", "permission", "waiting", "error"};

bool NeedsYou(const protocol::HarnessInfo& info) {
  if (!info.attention) return false;
  return std::find(kNeedsYou.begin(), kNeedsYou.end(), info.attention->kind) != kNeedsYou.end();
}

}  // namespace

PickerNotice PickerNoticeFor(const base::Error& err, std::string_view daemon_version) {
  std::string version(daemon_version);
  if (const auto* old = base::As<harness_client::TooOldError>(err); old != nullptr && !old->Version.empty()) {
    version = old->Version;
  }
  if (base::Is(err, harness_client::kErrTooOld)) return {kNoticeTooOld, display_text::Clean(version)};
  return {kNoticeFailed, display_text::Clean(err.Text())};
}

PickerRows HarnessPickerRows(const std::vector<protocol::HarnessInfo>& list, std::string_view shown_ref,
                             int64_t now) {
  PickerRows out;
  out.rows.reserve(list.size());
  for (const protocol::HarnessInfo& info : list) {
    harness_row::Row r;
    if (base::Result<protocol::HarnessRef> ref = protocol::ParseHarnessRef(info.harness); ref.ok()) {
      r.project = display_text::Clean(ref->project);
      r.name = display_text::Clean(ref->name);
    } else {
      r.project = display_text::Clean(info.project);
      r.name = display_text::Clean(info.name);
    }
    r.state = HarnessStateText(info);
    r.attention = HarnessAttentionText(info);
    r.live = quota_row::Age(info.last_output_at, now);
    r.writer = HarnessWriterText(info);
    r.running = info.state == "running";
    r.shown = !shown_ref.empty() && info.harness == shown_ref;
    r.needs_you = NeedsYou(info);
    out.infos[r.Ref()] = info;
    out.rows.push_back(std::move(r));
  }
  harness_row::Sort(out.rows);
  return out;
}

}  // namespace vantel::harness_text
