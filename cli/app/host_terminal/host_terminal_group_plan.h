// A trell server read as groups: each trell session one group, with its
// windows and their blocks; and the applier through which the regroup
// changes trell, undoing a half-made move.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/app/host_terminal/host_terminal_labels.h"
#include "cli/internal/trell/trell_client/trell_client.h"
#include "cli/internal/trell/trell_view/trell_view.h"

namespace vantel::app::host_terminal {

struct SyncBlock {
  std::string id, label;
};
struct SyncWindow {
  std::string id, label, focused;
  std::vector<SyncBlock> blocks;  // of all the window's layers, in order
};
struct SyncGroup {
  std::string id, label, active;
  std::vector<SyncWindow> windows;
  bool empty = false;  // no window holds a block
  // Some block carries a block label of this program.
  bool HoldsVantel() const;
};

// The groups of the view's server that hold a pane of this program or are
// empty, in listing order, their labels as the view hides them.
base::Result<std::vector<SyncGroup>> ReadSyncGroups(trell_client::Client& client, const trell_view::BoxView& view);
// One listed session.
base::Result<SyncGroup> ReadSyncGroup(const trell_client::Client& client, const Place& listed);
// A listed session as its session.view answer shows it, its label as listed;
// from a view given up, its texts are moved rather than copied.
SyncGroup SyncGroupOf(const Place& listed, const View& v);
SyncGroup SyncGroupOf(const Place& listed, View&& v);

// A group label with one leading "vantel:" removed: the home group of a key
// is the one whose label's key equals it.
std::string SyncGroupKey(std::string_view label);
// The same key as a view into label, for comparisons.
std::string_view SyncGroupKeyView(std::string_view label);

// ~/.local/state/vantel/trell-sync.json; empty without a home folder.
std::string DefaultSyncCachePath();

// Where a new command opened.
struct Opened {
  std::string group, window, block;
};

class SyncApplier {
 public:
  SyncApplier(trell_client::Client& client, base::Writer* out) : client_(client), out_(out) {}
  // api call -s group method payload, when the server offers the method.
  base::Error Call(const std::string& group, const std::string& method, const std::string& payload);
  // Runs new or run; the group (else fallback), window and first block.
  base::Result<Opened> Open(const std::vector<std::string>& args, const std::string& fallback);
  // Closes what a failed move opened (the group when it made one, else the
  // block and window); cause, with what could not be closed appended.
  base::Error Undo(const std::string& group, const std::string& window, const std::string& block, bool created,
                   const base::Error& cause);
  // "<warn> vantel trell regroup: <error>" on out.
  void Warn(const base::Error& e);

 private:
  trell_client::Client& client_;
  base::Writer* out_;
};

}  // namespace vantel::app::host_terminal
