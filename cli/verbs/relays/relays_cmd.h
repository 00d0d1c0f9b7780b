// The relays verb: one gateway's relays as the process-wide relay selector
// orders them, printed as a table, edited (the priority order, a relay kept
// out of automatic dialling, a relay or one of its faces pinned, back to
// automatic order), probed, and the gateway shown or switched. Bare on a
// terminal it opens the relay list screen. It needs no box login: all it
// changes is the gateway's relay preference file and the configuration's
// last gateway. Its lines go to the verb's output, usage errors excepted.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/relay_select/selector.h"

namespace vantel::verbs::relays {

// `relays <words>` from the dispatch: the configuration loaded (an
// unreadable one fails after the usage check), the relay daemon's socket and
// the relay tool resolved, then RunRelays.
int RunRelaysVerb(const std::vector<std::string>& words, const std::string& socket_flag, base::Writer& out);

// With the socket, the relay tool and whether the relay daemon may be
// started: the gateway's route checked, the relay daemon made to answer, the
// process's selector taken (built and installed when there is none), and
// the words run on it.
int RunRelays(const std::string& socket, const std::string& tool, bool autostart, const std::vector<std::string>& words,
              const client_config::Config& cfg, base::Writer& out);

// The usage check of the words: stop (help printed on out, or a usage error
// on standard error) with its code, or go on.
struct Precheck {
  bool stop = false;
  int code = 0;
};
Precheck RelaysPrecheck(const std::vector<std::string>& words, base::Writer& out);

// The words run on a selector; the exit code.
int DispatchRelays(const std::shared_ptr<relay_select::Selector>& selector, const std::vector<std::string>& words,
                   base::Writer& out);

}  // namespace vantel::verbs::relays
