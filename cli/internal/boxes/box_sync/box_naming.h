// Giving a box a short name: the box.name.set exchange with the box's
// daemon, and the fallback of naming the box on this client only when the
// daemon cannot store names or cannot be reached. NameBox is the whole of
// `gateways name` once the selector is resolved.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/internal/boxes/box_sync/box_sync.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::box_sync {

// What the daemon answers to box.name.set.
struct BoxNamesReply {
  std::string box_fp;
  std::string default_name;
  std::string short_name;
  std::string broadcast_name;
  std::vector<std::string> aliases;
  std::string error;
};

// The daemon refused the name; the error's text is the daemon's text.
struct BoxNameRefused {
  std::string text;
};
// The exchange did not complete; the error keeps the text of, and unwraps
// to, the error that stopped it.
struct BoxUnreachable {};
base::Error boxUnreachable(const base::Error& cause);
bool IsBoxUnreachable(const base::Error& err);

// "<daemon> there does not store box names yet (older than this cli)".
const base::Error& ErrNoBoxNames();

// Texts of the unreachable cases that never dial.
inline constexpr std::string_view kNoConnectionSetUp = "no connection to the box was set up";
inline constexpr std::string_view kNoUserOnBox = "no user configured on this box";
inline constexpr std::string_view kBoxFPUnknown = "this box's fp is not known yet — connect to it once";

// One box.name.set on an open control stream, within 5 s; the stream is
// closed on every path. An "unknown verb" refusal, or a reply naming neither
// a box nor a default name, is ErrNoBoxNames; another error text is a
// BoxNameRefused; a failed write, read or decode is unreachable.
base::Result<BoxNamesReply> BoxNameSetOn(std::shared_ptr<base::Conn> stream, std::string_view box_fp,
                                         std::string_view short_name);

// Sets a box's short name on its daemon: (route key, box fp, short name,
// configuration) -> the daemon's names.
using BoxNameSetter = std::function<base::Result<BoxNamesReply>(
    std::string_view route_key, std::string_view box_fp, std::string_view short_name,
    const client_config::Config& cfg)>;

// The exchange with the route's daemon as the route's selected user, over
// CurrentSteps().openControl.
BoxNameSetter DaemonBoxNameSet(route::AuthState credentials, std::string relay_socket);

// The process-wide setter; until one is installed it fails at once as
// unreachable ("no connection to the box was set up").
void InstallBoxNameSetter(BoxNameSetter setter);
BoxNameSetter CurrentBoxNameSetter();

// The fingerprint to name a route's box by: its box's gateway fingerprint;
// else none for `local` and ssh routes; else the key itself (a relay
// gateway's id is its fingerprint).
std::string BoxFPOf(std::string_view route_key, const client_config::Config& cfg);

// The line saying the box was named on this client only, and why.
std::string ReportBoxNameFallback(std::string_view display_name, const base::Error& err);

// `gateways name` for a resolved route: sends the name ("-" clears it)
// through the installed setter and saves the daemon's names; when the daemon
// cannot store names or cannot be reached, prints the fallback line on err
// and names the box on this client only. A refusal prints the daemon's text
// after the display name and saves nothing. cfg is replaced by the fresh
// configuration the save was made on. Returns the exit code (0 or 1).
int NameBox(std::string_view route_key, std::string_view display_name, std::string_view short_word,
            client_config::Config& cfg, base::Writer& err);

}  // namespace vantel::box_sync
