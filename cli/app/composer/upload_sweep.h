// Sweeps of the folders where uploads leave files behind: dated folders of
// staged pastes, trell's upload folders, and the records of unfinished
// transfers. Everything older than 30 days goes. None of them follows a
// symbolic link: a link is neither descended into nor taken for a file, so a
// sweep never deletes anything outside the folder it was given.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/timefmt.h"

namespace vantel::app::composer {

inline constexpr int kSweepDays = 30;

// Whether a folder named as a date (YYYY-MM-DD, UTC) is due for the sweep:
// the date lies 31 or more days before now's UTC date. Any other name, and
// a date in the future, never is.
bool IsExpired(std::string_view name, base::Time now);

// Removes, with their content, the sub-folders of dir named as a date
// (YYYY-MM-DD) more than 30 days before now's UTC date; the number removed.
int Sweep(const std::string& dir, base::Time now);

struct SweepCount {
  int removed = 0;
  bool emptied = false;  // the sweep removed everything the folder held
};
// Removes regular files modified more than 30 days before now, below dir;
// sub-folders it emptied go too, and entries named ".locks" stay.
SweepCount sweepDir(const std::string& dir, base::Time now);

// sweepDir of the "uploads" folder inside each folder under root.
int SweepViews(const std::string& root, base::Time now);

// Regular files older than 30 days in the per-user folder's records of
// unfinished downloads and uploads (.tmp/downloads/.parts, .tmp/uploads/.parts).
int SweepParts(const std::string& home, base::Time now);

// trell's upload folder: the user's configuration folder ($XDG_CONFIG_HOME,
// else ~/.config) / trell / uploads, links resolved. Replaceable for tests.
using TrellUploadRootFn = std::function<base::Result<std::string>()>;
TrellUploadRootFn& trellUploadRoot();
base::Result<std::string> defaultTrellUploadRoot();

// Where trell's per-box views keep their folders: the state folder
// ($XDG_STATE_HOME, else ~/.local/state) / vantel / trell-views; empty when
// there is no home folder.
std::string trellViewsRoot();

}  // namespace vantel::app::composer
