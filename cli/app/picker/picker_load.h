// The picker's list of a box's sessions: the join of the local session
// records with the daemon's list, the session-list cache standing in when the
// box cannot be reached, the notices a list result places, and the
// comparison that lets an unchanged answer cost no rebuild and no redraw.
// The pass that fetches and applies lists is picker_run's PickerPass; these
// are its pure parts, shared with the sessions verb's rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/internal/routes/client_auth/role.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/sessions/picker/picker.h"
#include "core/protocol/session.h"

namespace vantel::client_config {
class Config;
}

namespace vantel::app::picker {

inline constexpr std::string_view kCachedListNotice = "session info cached — relay unreachable";
inline constexpr std::string_view kReloadedNotice = "reloaded";

// The list state of one pass, owned by the picker's thread.
struct ListState {
  bool in_flight = false;  // a fetch is running
  bool failed = false;     // the last fetch failed (also when the cache stood in)
  int retries = 0;         // retries after failures in this pass, at most 5
  std::string last_notice;  // the notice the last list result placed
  std::vector<protocol::SessionInfo> last_ptys;
  std::vector<local_session::Meta> last_metas;
  bool last_ok = false;   // the last rebuild came from a successful fetch
  bool skip_paint = false;  // the redraw after the posted update is skipped
  bool reload_notice = false;  // show "reloaded" when the reload completes
  bool reload_owed = false;    // a reload asked while a fetch ran
};

// One fetch's result, built on the fetch's thread.
struct ListAnswer {
  std::string gw_fp;
  client_auth::AuthState auth;
  std::vector<protocol::SessionInfo> ptys;  // live, or cached
  base::Error err;                          // kept when the cache stood in
  std::string ravudid_version;
  std::string notice;       // shown whatever else is up (the cache notice)
  std::string fill_notice;  // shown only when no other notice is up
};

struct ListOrCacheResult {
  std::vector<protocol::SessionInfo> ptys;
  std::string notice;
  std::string fill_notice;
};

// A good list is saved to the cache; a failed one is replaced by the cached
// list (with the cache notice), else the failure's fill notice.
ListOrCacheResult listOrCache(std::string_view gw_fp, std::vector<protocol::SessionInfo> ptys,
                              const base::Error& err);

// The local records joined with the live sessions: each record with its
// session (or only its sid), then the sessions no record names; sorted.
std::vector<vantel::picker::Entry> joinEntries(const std::vector<local_session::Meta>& records,
                                               const std::vector<protocol::SessionInfo>& ptys);

// joinEntries with each entry's pin flag from the pins file.
std::vector<vantel::picker::Entry> pickerEntries(std::string_view gw_fp, std::string_view user,
                                                 const std::vector<local_session::Meta>& records,
                                                 const std::vector<protocol::SessionInfo>& ptys);

// "local sessions: <err>", or the unreadable folders skipped, or empty.
std::string localListNotice(const std::vector<std::string>& unreadable, const base::Error& err);

// Every field of every session (and record) compared, in order.
bool SameSessions(const std::vector<protocol::SessionInfo>& a, const std::vector<protocol::SessionInfo>& b);
bool SameRecords(const std::vector<local_session::Meta>& a, const std::vector<local_session::Meta>& b);

// The header's identity fields: user, route word, box label.
void setIdentityLine(vantel::picker::Model& m, std::string_view gw_fp, std::string_view user, bool switch_mode,
                     client_config::Config* cfg);

// The box label of the picker's header: the box's name made safe to draw,
// "unorganized" for an instance that belongs to no box, else the gateway.
std::string pickerBoxLabel(std::string_view gw_fp, client_config::Config* cfg);

}  // namespace vantel::app::picker
