// The saved layouts file another program writes beside trell's state, read
// only: windows whose label names a saved layout of their group are left
// where they are. Layouts saved per box, or under an older user@box label,
// show inside that box's view under the bare user.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "cli/app/host_terminal/host_terminal_group_plan.h"

namespace vantel::app::host_terminal {

// The file is another program's; more than this is not read.
inline constexpr std::size_t kMaxLayoutsFile = std::size_t(16) << 20;

struct LayoutNode;
// A split's side: absent, or one node. The file is another program's, so a
// tree deeper than kMaxLayoutDepth reads as malformed rather than being
// followed down.
struct LayoutBranch {
  std::shared_ptr<LayoutNode> node;
};
inline constexpr int kMaxLayoutDepth = 64;
void JsonEncode(base::json::Encoder& e, const LayoutBranch& b);
void JsonDecode(base::json::Decoder& d, LayoutBranch& b);
bool JsonEmpty(const LayoutBranch& b);
std::string JsonTypeName(const LayoutBranch*);

// One node of a layout's split tree; read only so that a tree of another
// shape marks the file as malformed.
struct LayoutNode {
  std::string dir;
  double ratio = 0;
  LayoutBranch a, b;
  std::string sid;
};

// One saved layout; only name (the label of the window it describes) is used.
struct Layout {
  std::string name;
  std::int64_t order = 0;
  LayoutNode tree;
  std::string token;
};
// Ordered by label, looked up by a view of one (every window the regroup
// plans asks).
using LayoutGroups = std::map<std::string, std::vector<Layout>, std::less<>>;

// The view a store is projected into.
struct LayoutView {
  std::string box;  // the view's box id
  bool own = false;  // the main server
  // An older user@box label and its user part to the box id it names.
  std::function<std::pair<std::string, bool>(const std::string& label, const std::string& user)> resolve;
  base::Writer* out = nullptr;  // warnings
  // The box id and user of an older user@box label, when it names a box.
  struct Legacy {
    std::string id, user;
    bool found = false;
  };
  Legacy LegacyBox(const std::string& label) const;
};

struct LayoutStore {
  LayoutGroups groups;  // by full group label
  std::optional<std::map<std::string, LayoutGroups>> boxes;  // box id -> group label -> layouts
  // After InView: the view's box and, per visible bare user, the label it came from.
  struct Projection {
    std::string box;
    std::map<std::string, std::string> users;
  } proj;

  // Parses the file's bytes; a failure leaves the store as it was.
  base::Error Decode(std::string_view bytes);
  // The layouts as the view sees them.
  LayoutStore InView(const LayoutView& lv) const;
  // A saved layout of the group names the window.
  bool OwnsWindow(const SyncGroup& group, const SyncWindow& window) const;
};

// ~/.local/state/vantel/trell-layouts.json (beside the sync cache path;
// "trell-layouts.json" in the working folder without a home).
std::string DefaultLayoutPath();
// A regular file of at most kMaxLayoutsFile, decoded; anything else (absent,
// unreadable, a link to a device or FIFO, too large, malformed) reads as
// no saved layouts.
LayoutStore ReadLayouts(const std::string& path);

}  // namespace vantel::app::host_terminal
