/*
 * Reads a trell server into SyncGroups and makes the calls by which a pane is opened elsewhere or
 * a failed move is taken back. ReadSyncGroups lists the sessions, asks ReadSyncGroup for the view
 * of each, and keeps those that matter to the regroup; groupOf flattens a view's layers into one
 * block list per window. SyncApplier sends its calls through one client: Open returns the group,
 * window and block ids that Undo takes if a later step fails.
 */
#include "cli/app/host_terminal/host_terminal_group_plan.h"

#include <string>
#include <type_traits>
#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "cli/app/host_terminal/host_terminal_layout_json.h"
#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/trell/trell_client/trell_records.h"

namespace vantel::app::host_terminal {

namespace {

struct SessionList {
  std::vector<Place> sessions;
};
VANTEL_JSON(SessionList, (sessions, "sessions"))

struct CreatedWindow {
  std::string window_id;
  std::vector<std::string> block_ids;
};
VANTEL_JSON(CreatedWindow, (window_id, "window_id"), (block_ids, "block_ids"))
struct Created {
  std::string session_id, window_id;
  std::vector<std::string> block_ids;
  std::vector<CreatedWindow> initial_windows;
};
VANTEL_JSON(Created, (session_id, "session_id"), (window_id, "window_id"), (block_ids, "block_ids"),
            (initial_windows, "initial_windows"))

struct WindowRef {
  std::string window_id;
};
VANTEL_JSON(WindowRef, (window_id, "window_id"))

const std::string& firstNonEmpty(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

}  // namespace

bool SyncGroup::HoldsVantel() const {
  for (const SyncWindow& w : windows) {
    for (const SyncBlock& b : w.blocks) {
      if (IsBlockLabel(b.label)) return true;
    }
  }
  return false;
}

// The view is local and given up here, so the rvalue overload runs and its texts are moved. A
// listing may name a session by session_id or just by id; the first that is not empty is used.
base::Result<SyncGroup> ReadSyncGroup(const trell_client::Client& client, const Place& listed) {
  VANTEL_ASSIGN_OR_RETURN(View v, ReadView(client, firstNonEmpty(listed.session_id, listed.id)));
  return SyncGroupOf(listed, std::move(v));
}

namespace {

// The group of a view, its texts copied from a view still in use or moved
// out of one that is done with (V is View& or View).
template <typename V>
SyncGroup groupOf(const Place& listed, V&& v) {
  // V is a reference type exactly when the caller passed an lvalue, so this picks copy or move at
  // compile time and a view still in use keeps its texts.
  constexpr bool kMove = !std::is_lvalue_reference_v<V>;
  auto take = [](auto& text) -> std::string {
    if constexpr (kMove) {
      return std::move(text);
    } else {
      return text;
    }
  };
  // The group starts as empty and loses that mark at the first window with a block, so a session
  // with no windows also counts as empty.
  SyncGroup g{.id = firstNonEmpty(listed.session_id, listed.id), .label = listed.label,
              .active = take(v.active_window_id), .empty = true};
  g.windows.reserve(v.windows.size());
  for (auto& w : v.windows) {
    // firstNonEmpty returns a const reference, so ids are copied even when the view is given up;
    // take moves the labels and the focused id.
    SyncWindow sw{.id = firstNonEmpty(w.window_id, w.id), .label = take(w.label), .focused = take(w.focused_block_id)};
    // The blocks of all layers are counted first so that the vector allocates once.
    std::size_t n = 0;
    for (const ViewLayer& l : w.layers) n += l.blocks.size();
    sw.blocks.reserve(n);
    for (auto& l : w.layers) {  // AllBlocks, without copying the places
      for (auto& p : l.blocks) sw.blocks.push_back({firstNonEmpty(p.block_id, p.id), take(p.label)});
    }
    // A window without blocks is still added to the group; it just does not clear the empty mark.
    if (!sw.blocks.empty()) g.empty = false;
    g.windows.push_back(std::move(sw));
  }
  return g;
}

}  // namespace

SyncGroup SyncGroupOf(const Place& listed, const View& v) { return groupOf(listed, v); }
SyncGroup SyncGroupOf(const Place& listed, View&& v) { return groupOf(listed, std::move(v)); }

base::Result<std::vector<SyncGroup>> ReadSyncGroups(trell_client::Client& client, const trell_view::BoxView& view) {
  VANTEL_ASSIGN_OR_RETURN(std::string out, client.Run({"ls"}));
  SessionList list;
  if (base::Error e = base::json::Unmarshal(out, list)) return base::Errorf("trell ls: %w", e);
  // This check waits for the listing, because a server with no sessions gives an empty result
  // whether or not it offers session.view.
  if (!list.sessions.empty() && !client.Has("session.view")) {
    return base::MakeError("trell: the server offers no session.view");
  }
  std::vector<SyncGroup> groups;
  for (const Place& p : list.sessions) {
    base::Result<SyncGroup> g = ReadSyncGroup(client, p);
    if (!g.ok()) {
      // A session can end between the listing and the reading of its view. That one is skipped,
      // while any other error ends the whole read.
      if (base::Is(g.error(), trell_client::kErrTargetNotFound)) continue;
      return g.error();
    }
    g->label = view.HiddenLabel(g->label);
    // A group whose blocks all belong to others is dropped. HoldsVantel looks at block labels, so
    // the group label changed above has no part in this choice.
    if (g->HoldsVantel() || g->empty) groups.push_back(std::move(*g));
  }
  return groups;
}

std::string SyncGroupKey(std::string_view label) { return std::string(SyncGroupKeyView(label)); }

// The result points into the caller's storage and must not outlive it. One prefix is removed at
// most: "vantel:vantel:x" gives "vantel:x".
std::string_view SyncGroupKeyView(std::string_view label) {
  if (label.starts_with("vantel:")) label.remove_prefix(7);
  return label;
}

std::string DefaultSyncCachePath() {
  base::Result<std::string> home = base::HomeDir();
  if (!home.ok() || home->empty()) return {};
  return base::filepath::Join(*home, ".local/state/vantel", "trell-sync.json");
}

// The reply's text is dropped; an empty error means the call succeeded.
base::Error SyncApplier::Call(const std::string& group, const std::string& method, const std::string& payload) {
  if (!client_.Has(method)) return base::Errorf("trell: the server offers no %s", method);
  return client_.Run({"api", "call", "-s", group, method, payload}).error();
}

base::Result<Opened> SyncApplier::Open(const std::vector<std::string>& args, const std::string& fallback) {
  VANTEL_ASSIGN_OR_RETURN(std::string out, client_.Run(args));
  Created c;
  if (base::Error e = base::json::Unmarshal(out, c)) {
    return base::Errorf("trell %s: %w", args.empty() ? std::string() : args.front(), e);
  }
  // The top-level window is the default. If the reply lists initial windows, the first replaces
  // both the id and the block list, so the two never come from different windows.
  CreatedWindow w{c.window_id, c.block_ids};
  if (!c.initial_windows.empty()) w = c.initial_windows.front();
  Opened o{.group = firstNonEmpty(c.session_id, fallback), .window = w.window_id};
  if (w.block_ids.empty() || w.block_ids.front().empty()) {
    // The error is made with o, whose group and window are already set and whose block is still
    // empty.
    return base::Error::Make(o, "trell: no block id in the reply");
  }
  o.block = w.block_ids.front();
  return o;
}

// Each step runs even if the one before it failed, and the failures are gathered for the final
// text.
base::Error SyncApplier::Undo(const std::string& group, const std::string& window, const std::string& block,
                              bool created, const base::Error& cause) {
  std::vector<std::string> left;
  auto step = [&](const std::string& method, const std::string& payload, const std::string& what) {
    base::Error e = Call(group, method, payload);
    // A target that is not found is already gone, which is what the step wanted. A method the
    // server does not offer is listed as left behind.
    if (e && !base::Is(e, trell_client::kErrTargetNotFound)) left.push_back(what + ": " + e.Text());
  };
  if (created) {
    // Destroying the group stands in for closing its parts, so window and block are ignored here.
    // Without a group id no call is made.
    if (!group.empty()) step("session.destroy", "{}", "group " + group);
  } else {
    if (!block.empty()) {
      step("block.close", base::json::Marshal(trell_client::BlockRef{block}).value_or("{}"),
           "block " + block + " in " + group);
    }
    if (!window.empty()) {
      step("session.close_window", base::json::Marshal(WindowRef{window}).value_or("{}"),
           "window " + window + " in " + group);
    }
  }
  if (left.empty()) return cause;
  // %w keeps cause inside the new error, so base::Is still finds it.
  return base::Errorf("%w; left behind: %s", cause, base::strings::Join(left, "; "));
}

void SyncApplier::Warn(const base::Error& e) {
  if (!e || out_ == nullptr) return;
  (void)out_->Write(
      base::Sprintf("%s %s trell regroup: %s\n", glyph::Now().Warn, build_channel::Names().Client, e.Text()));
}

}  // namespace vantel::app::host_terminal
