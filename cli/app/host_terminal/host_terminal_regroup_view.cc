/*
 * Works out, for one regroup, which trell server a target's panes belong on, starts that server if
 * needed and gives the saved layouts as that server sees them. ViewOf is the main path:
 * TrellViewOf picks the view, an older link may replace it, and Ensure starts its server, with the
 * own view as the fallback. Ensure keeps its outcomes in started_, so the same object has to serve
 * the whole regroup.
 */
#include "cli/app/host_terminal/host_terminal_regroup_view.h"

#include <memory>

#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/boxes/gateway_list/rows.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/trell/trell_view/view_link.h"

namespace vantel::app::host_terminal {

trell_view::BoxView TrellViewOf(std::string_view own_box_id, std::string_view root, const OpenTarget& target,
                                const client_config::Config& cfg) {
  if (target.gw_fp == client_config::kLocalRoute || target.unorganized) {
    return trell_view::BoxView{.box_id = target.box_id, .own = true};
  }
  if (const client_config::BoxPref* box = trell_view::BoxByID(cfg, target.box_id)) {
    return trell_view::ViewFor(box, own_box_id, root);
  }
  // A target whose box is not configured still gets a view, made from the id, gateway key and name
  // its route carries.
  client_config::BoxPref made;
  made.ID = target.box_id;
  made.GatewayFP = target.gw_fp;
  made.Name = target.box;
  return trell_view::ViewFor(&made, own_box_id, root);
}

std::function<std::pair<std::string, bool>(const std::string&, const std::string&)> LayoutResolverOf(
    client_config::Config cfg) {
  // The routes point into the configuration, which lives as long as they.
  struct Boxes {
    client_config::Config cfg;
    std::vector<TabRoute> routes;
  };
  auto boxes = std::make_shared<Boxes>();
  boxes->cfg = std::move(cfg);
  // Built after the move and from boxes->cfg: routes made from the parameter would point into an
  // object that ends with this call. Copies of the returned function share one Boxes.
  boxes->routes = TabRoutes(boxes->cfg);
  return [boxes](const std::string& label, const std::string& user) -> std::pair<std::string, bool> {
    const client_config::BoxPref* box = TabBoxOf(boxes->routes, label, user);
    if (box == nullptr) return {"", false};
    return {box->ID, true};
  };
}

// resolve_ and deps_ read the member cfg_, which is declared before them, since the parameter has
// been moved from by then. client and out are not owned and must outlive this object.
RegroupViews::RegroupViews(const trell_client::Client& client, client_config::Config cfg, base::Writer* out,
                           LayoutResolver resolve)
    : client_(client),
      cfg_(std::move(cfg)),
      out_(out),
      resolve_(resolve ? std::move(resolve) : LayoutResolverOf(cfg_)),
      deps_(trell_view::LiveViewDeps(gateway_list::OwnBoxID(cfg_))) {}

trell_view::BoxView RegroupViews::Here(std::string_view endpoint) const {
  return trell_view::ViewOfServer(endpoint, deps_.own_box_id, deps_.root, cfg_);
}

std::pair<OpenTarget, trell_view::BoxView> RegroupViews::ViewOf(const OpenTarget& target) {
  OpenTarget t = target;
  trell_view::BoxView view = TrellViewOf(deps_.own_box_id, deps_.root, t, cfg_);
  if (!view.own) {
    if (std::optional<trell_view::BoxView> older = trell_view::Old(deps_.root, view)) view = *older;
  }
  if (view.own) {
    // An unorganized route to another box also gets the own view, but with both flags false. The
    // empty check keeps a target without a box id from matching a machine without one.
    t.view_own = t.own_server = t.gw_fp == client_config::kLocalRoute ||
                                (!deps_.own_box_id.empty() && deps_.own_box_id == t.box_id);
    return {t, view};
  }
  // An error here means no server for the view, so the target falls back to the own view.
  // own_server keeps the caller's value on both remaining paths.
  if (Ensure(t.box, view)) {
    t.view_own = false;
    return {t, Own()};
  }
  t.view_own = true;
  return {t, view};
}

trell_view::BoxView RegroupViews::Own() const { return trell_view::BoxView{.box_id = deps_.own_box_id, .own = true}; }

base::Error RegroupViews::Ensure(std::string_view box_name, const trell_view::BoxView& view) {
  if (auto it = started_.find(view.server); it != started_.end()) return it->second;
  // The bool tells whether this call started the server; false is also a success and prints
  // nothing.
  base::Result<bool> started = trell_view::Ensure(client_.Bin(), deps_, view);
  base::Error err = started.ok() ? base::Error() : started.error();
  if (out_ != nullptr && started.ok() && *started) trell_view::PrintStarted(*out_, box_name, view.sock);
  if (out_ != nullptr && err) {
    (void)out_->Write(base::Sprintf("%s %s trell regroup: the Trell view of %s did not start (%s); its panes go to "
                                    "<user>@<box> groups on this Trell server\n",
                                    glyph::Now().Warn, build_channel::Names().Client, display_text::Clean(box_name),
                                    err.Text()));
  }
  // Successes are stored too, as an empty error, so a later call for the same endpoint returns
  // before it can start or print anything.
  started_[view.server] = err;
  return err;
}

// The layout file is read afresh on each call.
LayoutStore RegroupViews::Layouts(const trell_view::BoxView& view) const {
  return ReadLayouts(DefaultLayoutPath())
      .InView(LayoutView{.box = view.box_id, .own = view.own, .resolve = resolve_, .out = out_});
}

}  // namespace vantel::app::host_terminal
