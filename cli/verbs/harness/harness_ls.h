// `harness ls`: the harnesses of one box as a table grouped by project, or
// as one JSON line; and the texts in which every harness verb shows a
// harness (its state, attention and writer) and its JSON form.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/result.h"
#include "cli/internal/harnesses/harness_client/harness_client.h"
#include "cli/internal/harnesses/harness_text/harness_text.h"
#include "cli/verbs/reach/reach_verb.h"
#include "core/protocol/harness.h"

namespace vantel::verbs::harness {

// The cell of a value there is none of.
inline constexpr std::string_view kDash = "\xE2\x80\x94";  // —

// One harness as the verbs print it in JSON: the reference under
// "harness_ref" (never under "harness"), the daemon's record's other members
// in their order, then "wakeable" when known.
struct HarnessJSON {
  protocol::HarnessInfo info;
  std::string wakeable;
};
void JsonEncode(base::json::Encoder& e, const HarnessJSON& v);
void JsonDecode(base::json::Decoder& d, HarnessJSON& v);

// {"harnesses":[…]}, the list written even when empty.
struct HarnessListJSON {
  std::optional<std::vector<HarnessJSON>> harnesses;
};
VANTEL_JSON(HarnessListJSON, (harnesses, "harnesses"))

int RunHarnessList(const std::vector<std::string>& args, const reach::ReachEnv* env);

// The JSON form of a harness, with no wake mode.
HarnessJSON HarnessJSONOf(const protocol::HarnessInfo& info);
// The list with wake modes: "push" for an ACP harness, else the latest
// session.wake mode (one notify.latest for them all; none when it fails).
std::vector<HarnessJSON> HarnessListJSONOf(const harness_client::Client& client,
                                           const std::vector<protocol::HarnessInfo>& infos);

using harness_text::IsACPHarness;
// The project and name of a harness: those of its reference, or, when that
// does not parse, its record's project and the whole reference.
std::pair<std::string, std::string> HarnessParts(const protocol::HarnessInfo& info);
// Stable, by project and then name, both by bytes.
void SortHarnesses(std::vector<protocol::HarnessInfo>& infos);
// The table (headings and rows, ages against now in Unix seconds), in one write.
base::Error WriteHarnessTable(base::Writer& out, const std::vector<protocol::HarnessInfo>& infos, int64_t now);

// The widths of the columns: the most code points of each position.
std::vector<std::size_t> ColumnWidths(const std::vector<std::vector<std::string>>& rows);
// The cells, each but the last padded with blanks to its width plus two.
std::string AlignRow(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths);
// Every row as two blanks, its cells aligned over all the rows and a line
// feed (the agents and quota tables).
std::string AlignedRowsText(const std::vector<std::vector<std::string>>& rows);

// The texts every harness verb shows a harness in (harness_text).
using harness_text::ContextWindowText;
using harness_text::HarnessAttentionText;
using harness_text::HarnessStateText;
using harness_text::HarnessWriterText;

}  // namespace vantel::verbs::harness
