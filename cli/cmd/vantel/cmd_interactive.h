// The interactive part of the start-up road: everything after the second
// dispatch pass. The run-wide settings are fixed, the relay daemon made
// ready when the route needs it, the terminal taken over, and the session
// flow run; the process ends inside.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "cli/internal/routes/client_auth/role.h"
#include "cli/internal/verb_support/verb_kit/cmd_global_flags.h"
#include "cli/cmd/vantel/cmd_start_select.h"

namespace vantel::client_config {
class Config;
}

namespace vantel::cmd {

// The settings every part of an interactive run reads, fixed once before
// the terminal is taken over.
struct RunSettings {
  base::Duration reconnect_deadline = 5 * base::kSecond;
  int direct_mode = 0;  // 0 no -s, 1 -s with --view, 2 -s without --view
  bool view = false;
  bool away = false;   // --away with a session named
  std::string relay;   // the --quillane value
  std::string pick_print;
};
const RunSettings& RunWide();
// Whether the relay daemon was left to be made ready at the first relay pick.
bool RelayEnsurePending();

// The reconnect deadline: the flag when above zero, else the configuration's
// seconds when above zero, else 5 s.
base::Duration ReconnectDeadline(base::Duration flag, const client_config::Config& cfg);
// 0, 1 or 2, as RunSettings::direct_mode.
int DirectMode(const std::string& sid, bool view);

// The relay prologue of an interactive start: when the route needs a relay,
// the relay daemon is made ready, the carrier ceiling registered, and the
// run's relay selector built, announced and installed; --quillane picks one
// of its relays. The error ends the start.
base::Error RunQuillanePrologue(const std::string& socket, bool named, const std::string& gateway,
                                const std::string& quillane, int direct_mode, const client_config::Config& cfg);

// Whether start-up leaves the relay daemon to the first relay pick: a bare
// launch (on a terminal, no -s, no box word, no --ssh) without --quillane.
bool BackgroundMatrixLaunch(const verb_kit::ParsedArgs& parsed, bool stdin_terminal);

// The line (without "<program>: " and its end) that ends an interactive
// start whose standard input is not a terminal, exit 1: the client needs one
// to take over, and a verb does not.
std::string NoTerminalText();

// Steps 20 to 25 of the start-up road: never returns. After the relay
// prologue a standard input that is not a terminal ends the start
// (NoTerminalText) before the terminal would be taken over.
[[noreturn]] void RunInteractive(const verb_kit::ParsedArgs& parsed, const StartSelection& selection,
                                 std::shared_ptr<client_config::Config> config, const std::string& socket,
                                 client_auth::AuthState auth);

}  // namespace vantel::cmd
