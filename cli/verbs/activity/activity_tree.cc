/*
 * Turns activity records into text for a Writer: the tree with one write per record, the JSON form
 * in a single write after the whole table is encoded. Box names in the tree come from the
 * configuration, so the two forms can name the same box differently.
 */
#include "cli/verbs/activity/activity_tree.h"

#include <optional>

#include "base/json.h"
#include "cli/internal/sessions/activity_box/activity_box.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "core/activity/activity.h"

namespace vantel::verbs::activity {
namespace {

// A shorter sid is shown whole, as substr stops at its end.
constexpr std::size_t kSidCells = 12;

// An engaged list is written as itself, an empty one as [].
struct ActivityJSON {
  std::optional<std::vector<protocol::ActivityRecord>> activity;
};
VANTEL_JSON(ActivityJSON, (activity, "activity"))

}  // namespace

std::string ActivityLine(const protocol::ActivityRecord& record, const client_config::Config& cfg) {
  std::string line = record.state;
  if (!record.kind.empty()) line += ":" + record.kind;
  line += "  " + record.session.name;
  line += "  " + record.session.user + "@" + activity_box::ActivityBox(record.session, cfg) + "/" +
          record.session.sid.substr(0, kSidCells);
  if (!record.msg.empty()) line += "  " + record.msg;
  // Cleaned as a whole, before the caller adds the line break; a break inside a message would
  // otherwise start a false record.
  return display_text::Clean(line);
}

base::Error WriteActivityTree(base::Writer& out, const std::vector<protocol::ActivityRecord>& records,
                              const client_config::Config& cfg) {
  for (const protocol::ActivityRecord& r : records) {
    // Path a/b has depth 2, so four spaces.
    std::string line(static_cast<std::size_t>(2 * vantel::activity::Depth(r.path)), ' ');
    line += ActivityLine(r, cfg);
    line += "\n";
    VANTEL_TRY(out.Write(line));
  }
  return {};
}

base::Error WriteActivityJSON(base::Writer& out, const std::vector<protocol::ActivityRecord>& records) {
  VANTEL_ASSIGN_OR_RETURN(std::string text, base::json::Marshal(ActivityJSON{.activity = records}));
  return out.Write(text + "\n");
}

}  // namespace vantel::verbs::activity
