/*
 * Reads the saved layouts into a LayoutStore, narrows the store to what one box's view shows, and
 * tells whether a saved layout names a given window. ReadLayouts fills the store through Decode,
 * InView makes a projected copy, and OwnsWindow is asked on that copy, since its group keys are
 * then the bare users of the view.
 */
#include "cli/app/host_terminal/host_terminal_layout.h"

#include "base/files.h"
#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"

namespace vantel::app::host_terminal {

VANTEL_JSON(LayoutNode, (dir, "dir", base::json::omitempty), (ratio, "ratio", base::json::omitempty),
            (a, "a", base::json::omitempty), (b, "b", base::json::omitempty), (sid, "sid", base::json::omitempty))
VANTEL_JSON(Layout, (name, "name"), (order, "order"), (tree, "tree"), (token, "token", base::json::omitempty))

namespace {
// How deep the node being read lies; each read is on one thread.
thread_local int layout_depth = 0;
}  // namespace

void JsonEncode(base::json::Encoder& e, const LayoutBranch& b) {
  if (b.node) {
    base::json::detail::EncodeRecord(e, b.node.get(), VantelJsonRecord(b.node.get()));
  } else {
    e.Null();
  }
}

// The tree's root is read at depth 0 without passing here, so 64 levels of sides may lie below it
// and a node on the 65th is a mismatch. Null is tested first and is accepted at any depth.
void JsonDecode(base::json::Decoder& d, LayoutBranch& b) {
  if (d.Peek() == base::json::Decoder::Token::kNull) {
    d.Null();
    b.node.reset();
    return;
  }
  if (d.Peek() != base::json::Decoder::Token::kObject || layout_depth >= kMaxLayoutDepth) {
    d.Mismatch(JsonTypeName(&b));
    return;
  }
  auto node = std::make_shared<LayoutNode>();
  // No return may come between this and the decrement: the counter outlives the read, and a
  // leftover would lower the limit for later reads on this thread.
  ++layout_depth;
  base::json::detail::DecodeRecord(d, node.get(), VantelJsonRecord(node.get()));
  --layout_depth;
  b.node = std::move(node);
}

bool JsonEmpty(const LayoutBranch& b) { return !b.node; }

std::string JsonTypeName(const LayoutBranch*) { return "host_terminal.LayoutNode"; }

LayoutView::Legacy LayoutView::LegacyBox(const std::string& label) const {
  // "alice@lab" gives the user "alice"; a label with no "@", or with nothing before it, is not an
  // older label and gets no warning.
  const std::size_t at = label.find('@');
  if (at == std::string::npos || at == 0 || !resolve) return {};
  Legacy l{.user = label.substr(0, at)};
  std::tie(l.id, l.found) = resolve(label, l.user);
  if (!l.found && out != nullptr) {
    (void)out->Write(base::Sprintf("%s %s trell layout: the layouts of %s match no configured box; kept as saved\n",
                                   glyph::Now().Warn, build_channel::Names().Client, display_text::Clean(label)));
  }
  return l;
}

base::Error LayoutStore::Decode(std::string_view bytes) {
  std::map<std::string, base::json::Raw> top;
  VANTEL_TRY(base::json::Unmarshal(bytes, top));
  LayoutGroups g;
  std::map<std::string, LayoutGroups> b;
  // Both members are parsed into locals and moved in at the end, so an error in boxes cannot leave
  // new groups behind. Other top-level members are ignored.
  if (auto it = top.find("groups"); it != top.end()) VANTEL_TRY(base::json::Unmarshal(it->second, g));
  if (auto it = top.find("boxes"); it != top.end()) VANTEL_TRY(base::json::Unmarshal(it->second, b));
  groups = std::move(g);
  if (top.count("boxes") != 0) boxes = std::move(b);
  return {};
}

LayoutStore LayoutStore::InView(const LayoutView& lv) const {
  if (lv.box.empty()) return *this;
  LayoutStore seen{.boxes = boxes, .proj = {.box = lv.box}};
  if (boxes) {
    if (auto it = boxes->find(lv.box); it != boxes->end()) {
      // Keys are capped labels, while proj.users keeps the uncapped label each one came from.
      for (const auto& [label, layouts] : it->second) {
        seen.groups[CapLabel(label)] = layouts;
        seen.proj.users[CapLabel(label)] = label;
      }
    }
  }
  // The box's own entries are already in, so an older label adds a user only if none is there yet.
  // Of two older labels with the same user and box, the first in byte order wins.
  for (const auto& [label, layouts] : groups) {  // ascending byte order
    const LayoutView::Legacy l = lv.LegacyBox(label);
    if (l.found && l.id == lv.box) {
      const std::string user = CapLabel(l.user);
      if (seen.proj.users.count(user) == 0) {
        seen.groups[user] = layouts;
        seen.proj.users[user] = l.user;
      }
    } else if (lv.own) {
      seen.groups[label] = layouts;
    }
  }
  return seen;
}

bool LayoutStore::OwnsWindow(const SyncGroup& group, const SyncWindow& window) const {
  auto it = groups.find(SyncGroupKeyView(group.label));
  if (it == groups.end()) return false;
  for (const Layout& l : it->second) {
    if (l.name == window.label) return true;
  }
  return false;
}

std::string DefaultLayoutPath() {
  return base::filepath::Join(base::filepath::Dir(DefaultSyncCachePath()), "trell-layouts.json");
}

LayoutStore ReadLayouts(const std::string& path) {
  LayoutStore s;
  base::Result<std::string> bytes = base::ReadRegularFile(path, kMaxLayoutsFile);
  if (!bytes.ok()) return s;
  LayoutStore decoded;
  // A true value here is an error; it gives the same empty store as an unreadable file.
  if (decoded.Decode(*bytes)) return s;
  return decoded;
}

}  // namespace vantel::app::host_terminal
