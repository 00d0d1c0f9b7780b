/*
 * Turns the flags of `ctl view` into one box's view, makes sure that view's server runs, and
 * prints its endpoint. CtlViewEnsure carries the flow: it loads the configuration, resolves the
 * view through CtlViewOf, and then either answers at once for the own box's default view or hands
 * over to Steps, which starts or probes the server. RunCtlView wraps this with output and exit
 * codes. CtlViewUsage holds the flag rules that the resolving code relies on, so it has to run
 * first.
 */
#include "cli/verbs/ctl/ctl_view.h"

#include <optional>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/boxes/gateway_list/rows.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/trell/trell_client/trell_client.h"
#include "cli/internal/trell/trell_view/block_locate.h"
#include "cli/internal/trell/trell_view/trell_view.h"
#include "cli/internal/trell/trell_view/view_link.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"

namespace vantel::verbs::ctl {

using client_config::BoxPref;
using trell_view::BoxView;

// Members without omitempty appear even when empty or false, so a reader of the JSON can count on
// them. The three rename members show up only when they have something to say, and their JSON
// names differ from the field names.
VANTEL_JSON(CtlViewAnswer, (box_id, "box_id"), (own, "own"), (server, "server"), (socket, "socket"),
            (server_socket, "server_socket", base::json::omitempty), (started, "started"),
            (pending, "rename_pending", base::json::omitempty), (from, "renamed_from", base::json::omitempty),
            (blocked, "rename_blocked", base::json::omitempty))

namespace {

// Carries just the id and the own mark. CtlViewEnsure returns before any server work on such a
// view, so the empty socket fields are not used.
BoxView ownView(std::string box_id) {
  BoxView v;
  v.own = true;
  v.box_id = std::move(box_id);
  return v;
}

std::string cutUnix(const std::string& endpoint) {
  return endpoint.starts_with("unix://") ? endpoint.substr(7) : endpoint;
}

// The own box's view an endpoint reaches, with --own-view.
std::optional<BoxView> ownOfServer(const std::string& endpoint, bool own_view, const client_config::Config& cfg,
                                   const trell_view::ViewDeps& deps) {
  if (!own_view || endpoint == "default") return std::nullopt;
  const std::string path = cutUnix(endpoint);
  // The endpoint may be a link to the server's socket, so its target is compared as well. When it
  // is no link the target is empty, and the check below keeps that from matching a view whose
  // server_sock is empty.
  const std::string target = base::Readlink(path).value_or("");
  for (const BoxPref* box : cfg.Boxes()) {
    if (!CtlViewIsOwnBox(*box, deps.own_box_id)) continue;
    BoxView v = CtlViewOwn(*box, deps.root, cfg);
    if (v.server_sock == path || v.sock == path || (!target.empty() && v.server_sock == target)) return v.At(path);
  }
  return std::nullopt;
}

// Holds references, so it must not outlive the arguments, the client's binary path and the deps it
// was built from; CtlViewEnsure keeps it as a local.
struct Steps {
  const CtlViewArgs& args;
  const std::string& bin;
  const trell_view::ViewDeps& deps;

  // The value tells whether this call started the server. With --if-running nothing is started: a
  // running view gives false, and a stopped one gives the typed error that RunCtlView turns into
  // exit code 3.
  base::Result<bool> start(const BoxView& view) const {
    if (!args.if_running) return trell_view::Ensure(bin, deps, view);
    VANTEL_ASSIGN_OR_RETURN(bool running, trell_view::Running(bin, view));
    if (!running) {
      return base::Error::Make(CtlViewNotRunning{view.box_id}, view.box_id + " has no running view");
    }
    return false;
  }

  base::Result<CtlViewAnswer> answerOf(const BoxView& view) const {
    VANTEL_ASSIGN_OR_RETURN(bool started, start(view));
    return CtlViewAnswer{.box_id = view.box_id,
                         .server = view.server,
                         .socket = view.sock,
                         .server_socket = view.server_sock,
                         .started = started};
  }

  // An older link exists for the view. With --rename it is moved first and the current view is
  // then started, with `from` naming the old link. Without --rename, or when the rename is
  // blocked, the older view is served instead and `pending` names it.
  base::Result<CtlViewAnswer> ensureOld(const BoxView& view, const BoxView& older) const {
    std::string blocked;
    if (args.rename) {
      base::Error e = trell_view::Rename(older, view);
      if (!e) {
        VANTEL_ASSIGN_OR_RETURN(CtlViewAnswer a, answerOf(view));
        a.from = older.sock;
        return a;
      }
      // Just a blocked rename falls back to the older view; any other rename error ends the call
      // before a server is started.
      const trell_view::RenameBlocked* b = base::As<trell_view::RenameBlocked>(e);
      if (b == nullptr) return e;
      blocked = b->reason;
    }
    VANTEL_ASSIGN_OR_RETURN(CtlViewAnswer a, answerOf(older));
    a.pending = older.sock;
    a.blocked = blocked;
    return a;
  }
};

}  // namespace

CtlViewDeps LiveCtlViewDeps() {
  CtlViewDeps d;
  d.load_config = verb_kit::LoadVerbConfig;
  // The own box id is read from the configuration, so this has to run after load_config has filled
  // it.
  d.view_deps = [](const client_config::Config& cfg) { return trell_view::LiveViewDeps(gateway_list::OwnBoxID(cfg)); };
  d.client = trell_view::SyncClient;
  return d;
}

std::string CtlViewUsage(const CtlViewArgs& args, bool has_target, bool has_args) {
  if (has_target) return "ctl view: needs no attach; give no --block or <addr>";
  if (has_args) return "ctl view: takes no arguments";
  // Equal emptiness means both flags are missing or both are given; either way there is not
  // exactly one.
  if (args.box.empty() == args.server.empty()) return "ctl view: give one of --box or --server";
  if (args.rename && args.if_running) return "ctl view: --rename starts the view; give no --if-running";
  return {};
}

bool CtlViewIsOwnBox(const BoxPref& box, const std::string& own_box_id) {
  return trell_view::IsOwnBox(box, own_box_id);
}

BoxView CtlViewOwn(const BoxPref& box, const std::string& root, const client_config::Config& cfg) {
  return trell_view::OwnBoxView(box, root, cfg);
}

// An id match wins over a display name, so a box whose name equals another box's id cannot shadow
// it. The returned pointer is the configuration's own entry, so cfg has to stay alive while it is
// used.
base::Result<const BoxPref*> CtlViewBox(const std::string& text, const client_config::Config& cfg) {
  if (const BoxPref* b = trell_view::BoxByID(cfg, text)) return b;
  std::vector<const BoxPref*> named;
  for (const BoxPref* b : cfg.Boxes()) {
    if (b->DisplayName() == text) named.push_back(b);
  }
  if (named.size() == 1) return named.front();
  if (named.size() > 1) return base::Errorf("%d boxes are named %s; give its box id", named.size(), text);
  return base::Errorf("no box %s", text);
}

base::Result<BoxView> CtlViewOfServer(const std::string& endpoint, bool own_view, const client_config::Config& cfg,
                                      const trell_view::ViewDeps& deps) {
  if (std::optional<BoxView> v = ownOfServer(endpoint, own_view, cfg, deps)) return *v;
  BoxView v = trell_view::ViewOfServer(endpoint, deps.own_box_id, deps.root, cfg);
  // ViewOfServer falling back to the own box is a real answer just for "default"; for any other
  // endpoint it means that no box matched.
  if (v.own) {
    if (endpoint != "default") return base::Errorf("no box has the view %s", endpoint);
    return v;
  }
  // The endpoint may belong to an earlier layout of the box's view, so the view is worked out
  // again from the configuration. If the box is no longer configured, or now counts as the own
  // box, the view read from the endpoint stands.
  if (const BoxPref* box = trell_view::BoxByID(cfg, v.box_id)) {
    BoxView current = trell_view::ViewFor(box, deps.own_box_id, deps.root);
    if (!current.own) return current;
  }
  return v;
}

base::Result<BoxView> CtlViewOf(const CtlViewArgs& args, const client_config::Config& cfg,
                                const trell_view::ViewDeps& deps) {
  if (!args.server.empty()) return CtlViewOfServer(args.server, args.own_view, cfg, deps);
  VANTEL_ASSIGN_OR_RETURN(const BoxPref* box, CtlViewBox(args.box, cfg));
  // This has to come before the Local check, which would otherwise answer with the default view
  // despite --own-view.
  if (args.own_view && CtlViewIsOwnBox(*box, deps.own_box_id)) return CtlViewOwn(*box, deps.root, cfg);
  if (box->Local) return ownView(box->ID);
  return trell_view::ViewFor(box, deps.own_box_id, deps.root);
}

base::Result<CtlViewAnswer> CtlViewEnsure(const CtlViewArgs& args, const CtlViewDeps& deps) {
  client_config::Config cfg;
  VANTEL_TRY(deps.load_config(cfg));
  const trell_view::ViewDeps vd = deps.view_deps(cfg);
  VANTEL_ASSIGN_OR_RETURN(BoxView view, CtlViewOf(args, cfg, vd));
  // Returning here, before deps.client(), lets the own box's default view be answered without a
  // trell client.
  if (view.own) return CtlViewAnswer{.box_id = view.box_id, .own = true};
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<trell_client::Client> client, deps.client());
  const Steps steps{args, client->Bin(), vd};
  if (std::optional<BoxView> older = trell_view::Old(vd.root, view)) return steps.ensureOld(view, *older);
  return steps.answerOf(view);
}

// Exit codes are 0 for an answer, 3 when --if-running finds no running view, and 1 for any other
// failure. Failures go to err, leaving out empty for a caller that captures the endpoint.
int RunCtlView(base::Writer& out, base::Writer& err, const CtlViewArgs& args, bool json, const CtlViewDeps& deps) {
  const glyph::Set g = glyph::Now();
  auto fail = [&](std::string_view mark, const base::Error& e, int code) {
    (void)err.Write(base::Sprintf("%s %s ctl view: %s\n", mark, verb_kit::ProgramName(), display_text::Clean(e.Text())));
    return code;
  };
  base::Result<CtlViewAnswer> a = CtlViewEnsure(args, deps);
  if (!a.ok()) {
    // The typed error is tested first, because the general failure below would report it with code
    // 1.
    if (base::As<CtlViewNotRunning>(a.error()) != nullptr) return fail(g.Warn, a.error(), 3);
    return fail(g.Fail, a.error(), 1);
  }
  // For an own default view the JSON has "own":true and an empty server, while the plain form
  // prints the word "default".
  if (json) {
    base::Result<std::string> text = base::json::Marshal(*a);
    if (!text.ok()) return fail(g.Fail, text.error(), 1);
    (void)out.Write(*text + "\n");
    return 0;
  }
  (void)out.Write((a->own ? std::string("default") : display_text::Clean(a->server)) + "\n");
  return 0;
}

}  // namespace vantel::verbs::ctl
