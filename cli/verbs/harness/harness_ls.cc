#include "cli/verbs/harness/harness_ls.h"

#include <algorithm>

#include "base/format.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/harnesses/quota_row/quota_row.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/harness/harness_env.h"
#include "cli/verbs/harness/harness_help.h"
#include "cli/verbs/reach/reach_json.h"
#include "core/protocol/harness_host.h"
#include "core/protocol/harness_ref.h"

namespace vantel::verbs::harness {
namespace {

// The two members that HarnessJSON adds around the daemon's record.
struct HarnessJSONExtra {
  std::string harness_ref;
  std::string wakeable;
};
VANTEL_JSON(HarnessJSONExtra, (harness_ref, "harness_ref"), (wakeable, "wakeable", base::json::omitempty))

std::vector<std::string> HarnessCells(const protocol::HarnessInfo& info, int64_t now) {
  std::vector<std::string> cells = {
      display_text::Clean(HarnessParts(info).second),
      HarnessStateText(info),
      HarnessAttentionText(info),
      quota_row::Age(info.last_output_at, now),
      std::to_string(info.viewers),
      HarnessWriterText(info),
  };
  if (IsACPHarness(info)) {
    cells.push_back(info.turn.empty() ? std::string(kDash) : display_text::Clean(info.turn));
    cells.emplace_back("push");
  }
  return cells;
}

}  // namespace

void JsonEncode(base::json::Encoder& e, const HarnessJSON& v) {
  base::Result<std::string> record = base::json::Marshal(v.info);
  if (!record.ok()) {
    e.Fail(record.error());
    return;
  }
  // The record begins with its reference, which travels as harness_ref here.
  std::string own = "{\"harness\":";
  base::json::AppendQuoted(own, v.info.harness);
  std::string_view rest = std::string_view(*record).substr(own.size());
  std::string& out = e.out();
  out += "{\"harness_ref\":";
  base::json::AppendQuoted(out, v.info.harness);
  out += rest.substr(0, rest.size() - 1);  // the record's other members, its brace dropped
  if (!v.wakeable.empty()) {
    out += ",\"wakeable\":";
    base::json::AppendQuoted(out, v.wakeable);
  }
  out += '}';
}

void JsonDecode(base::json::Decoder& d, HarnessJSON& v) {
  const std::string_view raw = d.TakeRaw();
  HarnessJSONExtra extra;
  (void)base::json::Unmarshal(raw, v.info);
  (void)base::json::Unmarshal(raw, extra);
  v.info.harness = std::move(extra.harness_ref);
  v.wakeable = std::move(extra.wakeable);
}

std::pair<std::string, std::string> HarnessParts(const protocol::HarnessInfo& info) {
  base::Result<protocol::HarnessRef> ref = protocol::ParseHarnessRef(info.harness);
  if (ref.ok()) return {ref->project, ref->name};
  return {info.project, info.harness};
}

void SortHarnesses(std::vector<protocol::HarnessInfo>& infos) {
  std::stable_sort(infos.begin(), infos.end(), [](const protocol::HarnessInfo& a, const protocol::HarnessInfo& b) {
    return HarnessParts(a) < HarnessParts(b);
  });
}

std::vector<std::size_t> ColumnWidths(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const std::vector<std::string>& row : rows) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], base::utf8::RuneCount(row[i]));
  }
  return widths;
}

std::string AlignRow(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    line += cells[i];
    if (i + 1 == cells.size()) break;
    const std::size_t have = base::utf8::RuneCount(cells[i]);
    const std::size_t want = (i < widths.size() ? widths[i] : have) + 2;
    line.append(want > have ? want - have : 0, ' ');
  }
  return line;
}

std::string AlignedRowsText(const std::vector<std::vector<std::string>>& rows) {
  const std::vector<std::size_t> widths = ColumnWidths(rows);
  std::string text;
  for (const std::vector<std::string>& row : rows) text += "  " + AlignRow(row, widths) + "\n";
  return text;
}

base::Error WriteHarnessTable(base::Writer& out, const std::vector<protocol::HarnessInfo>& infos, int64_t now) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(infos.size());
  for (const protocol::HarnessInfo& info : infos) rows.push_back(HarnessCells(info, now));
  const std::vector<std::size_t> widths = ColumnWidths(rows);
  std::string text;
  for (std::size_t i = 0; i < infos.size(); ++i) {
    const std::string project = HarnessParts(infos[i]).first;
    if (i == 0 || project != HarnessParts(infos[i - 1]).first) text += display_text::Clean(project) + "\n";
    text += "  " + AlignRow(rows[i], widths) + "\n";
  }
  return out.Write(text);
}

HarnessJSON HarnessJSONOf(const protocol::HarnessInfo& info) { return HarnessJSON{.info = info, .wakeable = ""}; }

std::vector<HarnessJSON> HarnessListJSONOf(const harness_client::Client& client,
                                           const std::vector<protocol::HarnessInfo>& infos) {
  std::vector<std::string> refs;
  for (const protocol::HarnessInfo& info : infos) {
    if (!IsACPHarness(info)) refs.push_back(info.harness);
  }
  harness_client::WakeModes modes;
  if (!refs.empty()) {
    // A failed lookup only leaves the wake modes out.
    base::Result<harness_client::WakeModes> got = client.WakeAll(refs);
    if (got.ok()) modes = std::move(*got);
  }
  std::vector<HarnessJSON> out;
  out.reserve(infos.size());
  for (const protocol::HarnessInfo& info : infos) {
    HarnessJSON j = HarnessJSONOf(info);
    if (IsACPHarness(info)) {
      j.wakeable = "push";
    } else if (auto it = modes.find(info.harness); it != modes.end()) {
      j.wakeable = it->second;
    }
    out.push_back(std::move(j));
  }
  return out;
}

int RunHarnessList(const std::vector<std::string>& args, const reach::ReachEnv* env) {
  const verb_kit::CmdNode& node = LeafNode("ls");
  std::unique_ptr<base::FlagSet> fs = LeafFlagSet(node);
  reach::BoxFlagValues box;
  if (reach::ReachParse p = reach::ParseReachLeaf(node, *fs, &box, args, 0, 0); p.done) return p.code;
  const std::string project = FlagText(*fs, "project");
  if (!project.empty()) {
    if (base::Error err = protocol::ValidateHarnessProject(project)) {
      return verb_kit::UsageFail(node, fs.get(), "harness ls: %v", err);
    }
  }
  if (env == nullptr) return -1;
  const bool json = FlagOn(*fs, "json");
  return WithHarness(node, box, *env, [&](harness_client::Client& client) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(std::vector<protocol::HarnessInfo> infos, client.List(project));
    SortHarnesses(infos);
    if (json) return reach::WriteJSONLine(*env->out, HarnessListJSON{.harnesses = HarnessListJSONOf(client, infos)});
    if (infos.empty()) return verb_kit::Stderr().Write("no harnesses\n");
    return WriteHarnessTable(*env->out, infos, HarnessClock()().Unix());
  });
}

}  // namespace vantel::verbs::harness
