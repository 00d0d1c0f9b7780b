// The configuration watcher of a full-screen screen that keeps the
// configuration in memory while other processes may change the file: a
// thread that notices the file changing (by its modification time, size,
// inode and existence), a reload that folds the file's new content under the
// screen's unsaved changes, a save that shows its progress, and the one-line
// banner that says whether the configuration is saved.
//
// Everything but the watcher thread belongs to the screen's thread; the
// watcher only posts on a queue of one, whose signals coalesce.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "base/chan.h"
#include "base/duration.h"
#include "base/error.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::config_sync {

// What the watcher compares; the zero stamp for a file that cannot be examined.
struct Stamp {
  int64_t mod_nano = 0;
  int64_t size = 0;
  uint64_t inode = 0;
  bool exists = false;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};
Stamp StampOf(const std::string& path);

// The banner states.
enum class Banner { kNone = 0, kSaving = 1, kSaved = 2, kNotSaved = 3, kReloaded = 4 };

// The text cut to width columns: control characters shown as "?", the
// character that would reach the width (or pass it) replaced by "…".
std::string ClipBanner(std::string_view text, int width);

class ConfigSync {
 public:
  // path: the configuration file; env_user: $USER, for every load.
  ConfigSync(std::string path, std::string env_user);
  ~ConfigSync();
  ConfigSync(const ConfigSync&) = delete;
  ConfigSync& operator=(const ConfigSync&) = delete;

  // Starts the watcher, which looks at the file every period; one change is
  // signalled at once, so the first Refresh reads the file again. Nothing
  // while it runs.
  void Start(base::Duration period);
  // Stops the watcher and waits for it; nothing when none runs.
  void Stop();
  // The screen's save hook: the banner says "not saved" while it writes
  // (paint runs first), then "saved", or "not saved — <why>" with the error.
  base::Error Save(client_config::Config& cfg);
  // When the file may have changed, reloads cfg (its unsaved changes kept on
  // top); true when the screen must be drawn again. A save that failed
  // before is tried again after the reload.
  bool Refresh(client_config::Config& cfg);
  // The banner line for a terminal of width columns; "" in state kNone.
  std::string BannerLine(int width) const;

  Banner state() const { return state_; }
  void set_state(Banner s) { state_ = s; }
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return path_; }
  // A change signal waits for the next Refresh.
  bool ChangePending() const { return changed_.Len() > 0; }
  // The screen's repaint, run by Save before it writes.
  std::function<void()> paint;

 private:
  std::string path_;
  std::string env_user_;
  Banner state_ = Banner::kNone;
  std::string reason_;
  base::Chan<int> changed_{1};
  base::Chan<int> stop_ = base::Chan<int>::Nil();
  std::thread watcher_;
};

}  // namespace vantel::config_sync
