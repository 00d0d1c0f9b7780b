#include "cli/internal/boxes/gateway_list/grouped.h"

#include "base/format.h"
#include "cli/internal/routes/box_select/selectors.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::gateway_list {
namespace {

using client_config::Config;
using local_session::Meta;

void AppendSessions(std::string& text, const std::vector<const Meta*>& records, const std::set<std::string>* live,
                    bool mark) {
  for (const Meta* r : records) {
    std::string name = r->Name.empty() ? r->PtySid.substr(0, 8) : r->Name;
    text += "    " + display_text::Clean(name);
    if (mark) text += live != nullptr && live->count(r->PtySid) > 0 ? " ● live" : " ○ dead";
    text += "\n";
  }
}

std::set<std::string> AppendUserSessions(std::string& text, const std::string& key, const std::vector<Meta>& records,
                                         const Liveness& live, bool no_user, const Config& cfg) {
  std::set<std::string> listed;
  for (const client_config::UserPref& u : cfg.GatewayUsers(key)) {
    std::vector<const Meta*> mine;
    for (const Meta& r : records) {
      if (r.User == u.Name) mine.push_back(&r);
    }
    if (mine.empty()) continue;
    auto it = live.live.find(UserKey{key, u.Name});
    bool found = it != live.live.end();
    text += base::Sprintf("  %s:%s\n", display_text::Clean(u.Name), !found && !no_user ? " (unreachable)" : "");
    for (const Meta* r : mine) listed.insert(r->PtySid);
    AppendSessions(text, mine, found ? &it->second : nullptr, found);
  }
  return listed;
}

void AppendUnowned(std::string& text, const std::vector<Meta>& records, const std::set<std::string>& listed) {
  std::vector<const Meta*> rest;
  for (const Meta& r : records) {
    if (listed.count(r.PtySid) == 0) rest.push_back(&r);
  }
  if (rest.empty()) return;
  text += "  (unowned):\n";
  AppendSessions(text, rest, nullptr, false);
}

}  // namespace

std::string HistoryHeaderName(const std::string& key, const std::vector<Meta>& records, const Matrix* m,
                              const Config& cfg) {
  for (const Meta& r : records) {
    auto it = cfg.BoxSet.find(r.BoxID);
    if (r.BoxID.empty() || it == cfg.BoxSet.end()) continue;
    if (std::string label = it->second.DisplayName(); !label.empty()) return display_text::Clean(label);
  }
  for (const Meta& r : records) {
    if (!r.InstanceID.empty()) return "unorganized";
  }
  return box_select::DisplayGatewayName(key, m, cfg);
}

std::string FormatGrouped(const Buckets& buckets, const Liveness* live, const Matrix* m, const Config& cfg) {
  static const Liveness kNone;
  const Liveness& l = live != nullptr ? *live : kNone;
  std::string text;
  for (const auto& [key, records] : buckets) {  // std::map: byte order
    bool no_user = l.no_user.count(key) > 0;
    text += base::Sprintf("%s (%s)%s\n", HistoryHeaderName(key, records, m, cfg), display_text::Clean(box_select::ShortGatewayKey(key)),
                          no_user ? " (no user configured)" : "");
    std::set<std::string> listed = AppendUserSessions(text, key, records, l, no_user, cfg);
    AppendUnowned(text, records, listed);
  }
  return text;
}

}  // namespace vantel::gateway_list
