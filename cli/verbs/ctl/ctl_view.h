// `vantel ctl view`: makes sure the trell view server of one box runs on
// this machine and prints the endpoint to give trell as its server. Needs
// no attach: it works from the configuration alone.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/internal/trell/trell_view/view_server.h"

namespace vantel::client_config {
class Config;
struct BoxPref;
}  // namespace vantel::client_config

namespace vantel::verbs::ctl {

// The flags of view.
struct CtlViewArgs {
  std::string box;
  std::string server;
  bool if_running = false;
  bool rename = false;
  bool own_view = false;
};

// What view prints (as one JSON object with --json).
struct CtlViewAnswer {
  std::string box_id;
  bool own = false;
  std::string server;
  std::string socket;
  std::string server_socket;
  bool started = false;
  std::string pending;  // an older link used in place of the current one
  std::string from;     // the older link --rename removed
  std::string blocked;  // why --rename did not make the current link
};

// The failure of --if-running for a view that does not answer:
// "<box id> has no running view".
struct CtlViewNotRunning {
  std::string box_id;
};

// What running view needs; the live one loads the channel's configuration,
// reads this machine's box id and finds trell on PATH.
struct CtlViewDeps {
  std::function<base::Error(client_config::Config&)> load_config;
  std::function<trell_view::ViewDeps(const client_config::Config&)> view_deps;
  std::function<base::Result<std::shared_ptr<trell_client::Client>>()> client;
};
CtlViewDeps LiveCtlViewDeps();

// The usage failure of the view flags, empty when they are fine.
std::string CtlViewUsage(const CtlViewArgs& args, bool has_target, bool has_args);

// The whole sub-verb after parsing: its exit code.
int RunCtlView(base::Writer& out, base::Writer& err, const CtlViewArgs& args, bool json, const CtlViewDeps& deps);

base::Result<CtlViewAnswer> CtlViewEnsure(const CtlViewArgs& args, const CtlViewDeps& deps);
// The view the flags name.
base::Result<trell_view::BoxView> CtlViewOf(const CtlViewArgs& args, const client_config::Config& cfg,
                                            const trell_view::ViewDeps& deps);
base::Result<trell_view::BoxView> CtlViewOfServer(const std::string& endpoint, bool own_view,
                                                  const client_config::Config& cfg, const trell_view::ViewDeps& deps);
// The configured box with that id, else the one so named; "no box <text>",
// "<n> boxes are named <text>; give its box id".
base::Result<const client_config::BoxPref*> CtlViewBox(const std::string& text, const client_config::Config& cfg);
// The own box laid out as any other box's view (its gateway part from the
// local box fingerprint when it has no gateway).
trell_view::BoxView CtlViewOwn(const client_config::BoxPref& box, const std::string& root,
                               const client_config::Config& cfg);
bool CtlViewIsOwnBox(const client_config::BoxPref& box, const std::string& own_box_id);

}  // namespace vantel::verbs::ctl
