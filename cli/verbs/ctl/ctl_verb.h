// `vantel ctl`: drives an interactive attach of this user through its UI
// socket: info, submit, draft, run, lock (--all), upload, ping, compose
// (--inside runs the compose process here) and copy-join.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/internal/sessions/attach_ui/attach_ui.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/verbs/ctl/ctl_view.h"

namespace vantel::verbs::ctl {

// The verb's replaceable operations.
struct CtlDeps {
  std::string runtime;                                                 // the attach socket runtime root
  std::function<std::string(const std::string& name)> getenv;
  std::function<base::Result<std::string>(const std::string& addr)> find_addr;  // socket of an address
  std::function<std::string(const std::string& block)> block_label;   // the trell label of a block
  base::Duration upload_idle = 120 * base::kSecond;
  std::function<int(const std::string& socket)> compose_here;
  CtlViewDeps view;
};

CtlDeps defaultCtlDeps();

// The whole verb, given the words after "ctl".
int RunCtl(const std::vector<std::string>& words, base::Writer& out);
int RunCtlWith(const std::vector<std::string>& words, base::Writer& out, base::Writer& err, const CtlDeps& deps);

// The UI socket whose attach reports block id; else the first whose attach
// runs in some block and whose label-named session it shows. Sockets that
// refuse connections are cleared on the way.
base::Result<std::string> findBlockUISocket(const std::string& runtime, const std::string& block,
                                            const std::function<bool(const attach_ui::UIInfo& info)>& label_match);

// Whether a block label's box key names the box a route reaches: when
// exactly one configured box answers to the key, the route must resolve to
// that box; otherwise the key (a gateway key cut short) begins the route.
bool trellKeyCoversRoute(const std::string& key, const std::string& route, const client_config::Config& cfg);

// "no attach answers for the target"
extern const base::Error& kErrNoAttachForTarget;

}  // namespace vantel::verbs::ctl
