// The per-box views as one regroup sees them: which view a server is, each
// view server ensured at most once, and the saved layouts projected into a
// view.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/io.h"
#include "cli/app/host_terminal/host_terminal_layout.h"
#include "cli/app/host_terminal/host_terminal_open.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/trell/trell_client/trell_client.h"
#include "cli/internal/trell/trell_view/view_server.h"

namespace vantel::app::host_terminal {

// The view of a route target (own for "local" and unorganized routes).
trell_view::BoxView TrellViewOf(std::string_view own_box_id, std::string_view root, const OpenTarget& target,
                                const client_config::Config& cfg);

// Older user@box layout labels to the id of the configured box whose route
// gives that label to the user.
std::function<std::pair<std::string, bool>(const std::string& label, const std::string& user)> LayoutResolverOf(
    client_config::Config cfg);

class RegroupViews {
 public:
  // An older user@box layout label and its user to the box id it names.
  using LayoutResolver = std::function<std::pair<std::string, bool>(const std::string& label, const std::string& user)>;

  // The live view dependencies of the configuration; out may be null
  // (nothing printed); without resolve, the configured boxes resolve older
  // layout labels.
  RegroupViews(const trell_client::Client& client, client_config::Config cfg, base::Writer* out,
               LayoutResolver resolve = nullptr);

  // The view behind a server endpoint; the own view for any other.
  trell_view::BoxView Here(std::string_view endpoint) const;
  // The target's view with its flags: the own view (user@local) for this
  // machine's box, the box's view (labels without the box) when its server
  // runs, else the main server (user@box). An older link of the view is used.
  std::pair<OpenTarget, trell_view::BoxView> ViewOf(const OpenTarget& target);
  // This machine's main server.
  trell_view::BoxView Own() const;
  // Ensures the view's server once per regroup: a start is announced, a
  // failure warned about once and returned for every later target.
  base::Error Ensure(std::string_view box_name, const trell_view::BoxView& view);
  // The saved layouts as the view sees them.
  LayoutStore Layouts(const trell_view::BoxView& view) const;

  const trell_view::ViewDeps& Deps() const { return deps_; }
  trell_view::ViewDeps& MutableDeps() { return deps_; }

 private:
  const trell_client::Client& client_;
  client_config::Config cfg_;
  base::Writer* out_;
  LayoutResolver resolve_;
  trell_view::ViewDeps deps_;
  std::map<std::string, base::Error> started_;  // by the view's server endpoint
};

}  // namespace vantel::app::host_terminal
