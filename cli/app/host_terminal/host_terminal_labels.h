// The trell block and window labels of an attach: the block carries the
// remote session's identity for other tools, the window (the tab) the
// session's name, kept in step with renames; the newest rename wins.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/trell/trell_client/trell_client.h"

namespace vantel::app::host_terminal {

// Labels longer than this many characters (code points) are not set.
inline constexpr std::size_t kLabelLimit = 128;

// Control characters removed, white space trimmed.
std::string CleanLabel(std::string_view text);
// At most n characters: else the first n-1, trimmed, and "…".
std::string FitLabel(std::string_view text, std::size_t n);
// FitLabel(CleanLabel(text), kLabelLimit).
std::string CapLabel(std::string_view text);
// The name, then " — " and the suffix when there is one, within the limit.
std::string WindowLabel(std::string_view text, std::string_view suffix);
// A launcher's reason made safe to draw, at most 120 characters.
std::string ReasonText(std::string_view text);
// "vantel:<key>:<user>:<sid>" with the key cut to 16 bytes; empty when the
// label would pass the limit.
std::string BlockLabel(std::string_view key, std::string_view user, std::string_view sid);
// Whether a label is one BlockLabel makes (its key and sid non-empty).
bool IsBlockLabel(std::string_view label);
// The tag, box, user and sid of a block label of this program, as views into
// label; false when label is not one.
bool SplitBlockLabel(std::string_view label, std::array<std::string_view, 4>& parts);
// The tab label of a window holding count blocks of this program: the name,
// then " +<count-1>" when there are several.
std::string TabLabel(std::string_view label, std::size_t count);

// One place of trell's layout: a block or window.
struct Place {
  std::string session_id, window_id, block_id, id, label;
};
struct ViewLayer {
  std::vector<Place> blocks;
  std::string kind;
};
struct ViewWindow {
  std::string session_id, window_id, block_id, id, label;
  std::string focused_block_id;
  std::vector<ViewLayer> layers;
};
struct View {
  std::string label;
  std::string active_window_id;
  std::vector<ViewWindow> windows;
};

// The layout of a trell session (session.view).
base::Result<View> ReadView(const trell_client::Client& client, const std::string& session);
// The places of all the window's layers, in order.
std::vector<Place> AllBlocks(const ViewWindow& w);
// The ids of the window's blocks that carry a block label of this program.
std::vector<std::string> ProgramBlockIDs(const ViewWindow& w);

// Takes the variable's value out of the environment. Called at start-up,
// before any thread runs: removing a variable races with threads that start
// processes.
std::string TakeEnv(const char* name);

// The labeller of one block. Its calls may take seconds: it is driven from
// background threads, never from the key loop.
class Labels {
 public:
  using Logger = std::function<void(const base::Error&)>;
  Labels(std::shared_ptr<trell_client::Client> client, std::string session, std::string block, Logger log,
         std::string suffix);

  // Sets the block label (an empty one is reported as too long) and the
  // first name, unless a rename came first; then the window label.
  void Attach(const std::string& label, const std::string& name);
  // A sequence number for a rename about to be applied.
  std::uint64_t NextRename() { return ++rename_seq_; }
  // Applies the rename unless a newer one was applied.
  void RenameAt(std::uint64_t seq, const std::string& name);
  // Sets the window label from the current name.
  void SyncWindow();
  // Goes on with the block's new place after the regroup moved the pane:
  // the window is read again there and labelled; the block label, set by
  // the move, is not.
  void Follow(std::shared_ptr<trell_client::Client> client, const std::string& session, const std::string& block);

 private:
  std::string describeWindow();
  base::Result<std::string> callOut(const std::string& method, const std::string& arg);
  // Whether this block labels its window, and with which text.
  bool tabText(const std::string& window, const std::string& name, std::string* text);
  void report(const base::Error& e);

  std::shared_ptr<trell_client::Client> client_;
  std::string session_, block_;
  Logger log_;
  std::once_flag log_once_;
  const std::string suffix_;
  std::mutex call_mu_;  // every trell call, and client_, session_, block_; before mu_
  std::mutex mu_;
  std::string window_, name_;
  std::uint64_t renamed_ = 0;
  std::atomic<std::uint64_t> rename_seq_{0};
};

}  // namespace vantel::app::host_terminal
