/*
 * Builds label texts that fit trell's limits and keeps the labels of one block and its window up
 * to date on the server. Attach, Follow and RenameAt each change part of the Labels state and then
 * end in SyncWindow, which writes the window label. call_mu_ keeps server calls in sequence and
 * covers client_, session_ and block_; mu_ covers window_, name_ and renamed_. Where both are
 * held, call_mu_ is taken first.
 */
#include "cli/app/host_terminal/host_terminal_labels.h"

#include <cstdlib>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "cli/app/host_terminal/host_terminal_layout_json.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/trell/trell_client/trell_records.h"

namespace vantel::app::host_terminal {

namespace {

// The fixed tag of a block label, read back by other tools.
constexpr std::string_view kLabelTag = "vantel";
constexpr std::size_t kReasonLimit = 120;
constexpr std::string_view kEmDash = " — ";

struct BlockLabelReq {
  std::string block_id, label;
};
VANTEL_JSON(BlockLabelReq, (block_id, "block_id"), (label, "label"))
struct WindowLabelReq {
  std::string window_id, label;
};
VANTEL_JSON(WindowLabelReq, (window_id, "window_id"), (label, "label"))
using trell_client::BlockInfo;
using trell_client::BlockRef;

// The first n code points of s.
std::string FirstRunes(std::string_view s, std::size_t n) {
  // end is a byte offset that stops growing after n code points, so a multi-byte character is
  // never split: one rune of "éa" gives end = 2.
  std::size_t end = 0, count = 0;
  base::utf8::ForEachRune(s, [&](char32_t, std::size_t off, std::size_t size) {
    if (count++ < n) end = off + size;
  });
  return std::string(s.substr(0, end));
}

template <class T>
std::string JSONOf(const T& v) {
  return base::json::Marshal(v).value_or("{}");
}

}  // namespace

std::string CleanLabel(std::string_view text) {
  std::string out;
  base::utf8::ForEachRune(text, [&](char32_t r, std::size_t off, std::size_t size) {
    // Drops the control characters, DEL included. They are not replaced by a space, so "a\tb"
    // becomes "ab".
    if (r <= 0x1F || (r >= 0x7F && r <= 0x9F)) return;
    out.append(text.substr(off, size));
  });
  return base::strings::TrimSpace(out);
}

std::string FitLabel(std::string_view text, std::size_t n) {
  if (base::utf8::RuneCount(text) <= n) return std::string(text);
  // Without this, n - 1 below would wrap around to a huge count.
  if (n == 0) return {};
  // One rune is kept for the ellipsis. "hello world" at 7 takes "hello ", trims it and gives
  // "hello…", which is 6 runes.
  return base::strings::TrimSpace(FirstRunes(text, n - 1)) + "…";
}

std::string CapLabel(std::string_view text) { return FitLabel(CleanLabel(text), kLabelLimit); }

std::string WindowLabel(std::string_view text, std::string_view suffix) {
  const std::string t = CleanLabel(text);
  const std::string s = CleanLabel(suffix);
  if (s.empty()) return CapLabel(t);
  const std::size_t dash = base::utf8::RuneCount(kEmDash);
  const std::size_t sn = base::utf8::RuneCount(s);
  // The suffix stays whole and the text gives way: the dash takes 3 runes, so a 10-rune suffix
  // leaves kLabelLimit - 13. The text needs room for at least 2 runes, one character and an
  // ellipsis; otherwise the suffix stands alone.
  if (!t.empty() && kLabelLimit > dash + sn + 1) {
    return FitLabel(t, kLabelLimit - dash - sn) + std::string(kEmDash) + s;
  }
  return CapLabel(s);
}

std::string ReasonText(std::string_view text) {
  return FirstRunes(base::strings::TrimSpace(display_text::Clean(text)), kReasonLimit);
}

std::string BlockLabel(std::string_view key, std::string_view user, std::string_view sid) {
  // Cuts by bytes; a shorter key stays whole.
  key = key.substr(0, 16);
  const std::string_view tag = kLabelTag;
  // Fewer bytes than the limit are fewer runes too: the count is only asked
  // of a long one. The regroup makes one of these for every block it plans.
  std::string label;
  label.reserve(tag.size() + key.size() + user.size() + sid.size() + 3);
  label.append(tag).append(1, ':').append(key).append(1, ':').append(user).append(1, ':').append(sid);
  // Too long a label gives an empty result instead of a cut one, since the sid stands last and
  // would be damaged. Attach reports the empty label and does not set it.
  if (label.size() > kLabelLimit && base::utf8::RuneCount(label) > kLabelLimit) return {};
  return label;
}

// Splits into tag, key, user and sid, as in "vantel:1a2b3c4d:alice:s1". The parts point into
// label, and may be partly filled when the answer is false.
bool SplitBlockLabel(std::string_view label, std::array<std::string_view, 4>& parts) {
  // Views, not copies: the regroup asks this of every block of every group.
  for (std::size_t n = 0; n < 3; ++n) {
    const std::size_t colon = label.find(':');
    if (colon == std::string_view::npos) return false;
    parts[n] = label.substr(0, colon);
    label.remove_prefix(colon + 1);
  }
  // A fourth colon means that some part contained one, so the split cannot be relied on.
  if (label.find(':') != std::string_view::npos) return false;
  parts[3] = label;
  // The user may be empty; key and sid may not.
  return parts[0] == kLabelTag && !parts[1].empty() && !parts[3].empty();
}

bool IsBlockLabel(std::string_view label) {
  std::array<std::string_view, 4> parts;
  return SplitBlockLabel(label, parts);
}

std::string TabLabel(std::string_view label, std::size_t count) {
  if (count <= 1) return CapLabel(label);
  const std::string tail = base::Sprintf(" +%d", count - 1);
  // The tail is ASCII, so its byte size is its rune count. A count of 3 gives " +2", and the text
  // is cut to leave room for it.
  return FitLabel(CleanLabel(label), kLabelLimit - tail.size()) + tail;
}

base::Result<View> ReadView(const trell_client::Client& client, const std::string& session) {
  VANTEL_ASSIGN_OR_RETURN(std::string out, client.Run({"api", "call", "-s", session, "session.view", "{}"}));
  View v;
  if (base::Error e = base::json::Unmarshal(out, v)) return base::Errorf("trell %s: %w", "session.view", e);
  return v;
}

std::vector<Place> AllBlocks(const ViewWindow& w) {
  std::vector<Place> out;
  for (const ViewLayer& l : w.layers) out.insert(out.end(), l.blocks.begin(), l.blocks.end());
  return out;
}

// Keeps layer order, which tabText relies on to choose the one block that labels the window.
std::vector<std::string> ProgramBlockIDs(const ViewWindow& w) {
  std::vector<std::string> ids;
  for (const Place& p : AllBlocks(w)) {
    if (IsBlockLabel(p.label)) ids.push_back(p.block_id.empty() ? p.id : p.block_id);
  }
  return ids;
}

std::string TakeEnv(const char* name) {
  const char* v = std::getenv(name);
  // Copied before unsetenv, as getenv's pointer refers to the environment itself. Unset and empty
  // variables both give an empty string.
  std::string value = v == nullptr ? std::string() : std::string(v);
  ::unsetenv(name);
  return value;
}

Labels::Labels(std::shared_ptr<trell_client::Client> client, std::string session, std::string block, Logger log,
               std::string suffix)
    : client_(std::move(client)),
      session_(std::move(session)),
      block_(std::move(block)),
      log_(std::move(log)),
      suffix_(std::move(suffix)) {}

void Labels::report(const base::Error& e) {
  if (!e || !log_) return;
  // Just the first error of this object is logged; later ones are dropped. An empty error returns
  // above and does not use up the one log.
  std::call_once(log_once_, [&] { log_(e); });
}

base::Result<std::string> Labels::callOut(const std::string& method, const std::string& arg) {
  return client_->Run({"api", "call", "-s", session_, method, arg});
}

// The caller must hold call_mu_, because this reads client_ and block_. An empty answer makes
// SyncWindow do nothing.
std::string Labels::describeWindow() {
  if (!client_->Has("session.describe_block")) return {};
  base::Result<std::string> out = callOut("session.describe_block", JSONOf(BlockRef{block_}));
  if (!out.ok()) {
    report(out.error());
    return {};
  }
  BlockInfo info;
  if (base::Error e = base::json::Unmarshal(*out, info)) {
    report(base::Errorf("trell %s: %w", "session.describe_block", e));
    return {};
  }
  std::string window = info.WindowID();
  if (window.empty()) report(base::MakeError("trell session.describe_block: no window id"));
  return window;
}

void Labels::Attach(const std::string& label, const std::string& name) {
  {
    std::lock_guard call(call_mu_);
    std::string window = describeWindow();
    if (label.empty()) {
      report(base::Errorf("trell block label over %d characters: not set", kLabelLimit));
    } else if (client_->Has("session.set_block_label")) {
      if (auto r = callOut("session.set_block_label", JSONOf(BlockLabelReq{block_, label})); !r.ok()) {
        report(r.error());
      }
    }
    // mu_ is taken after the server calls, so a slow server does not hold up RenameAt's update.
    std::lock_guard lock(mu_);
    window_ = std::move(window);
    // A rename may have arrived before the attach got here; its newer name is kept.
    if (name_.empty()) name_ = name;
  }
  // SyncWindow takes call_mu_ itself, so both locks must be released first.
  SyncWindow();
}

void Labels::Follow(std::shared_ptr<trell_client::Client> client, const std::string& session,
                    const std::string& block) {
  {
    std::lock_guard call(call_mu_);
    // Client, session and block change together under call_mu_, so no call can mix the old server
    // with the new session.
    client_ = std::move(client);
    session_ = session;
    block_ = block;
    std::string window = describeWindow();
    std::lock_guard lock(mu_);
    window_ = std::move(window);
  }
  SyncWindow();
}

void Labels::RenameAt(std::uint64_t seq, const std::string& name) {
  {
    std::lock_guard lock(mu_);
    // If rename 2 runs before rename 1, renamed_ is already 2 and the older name is dropped.
    if (seq < renamed_) return;
    renamed_ = seq;
    name_ = name;
  }
  SyncWindow();
}

// Returns whether this block should write the window label, and puts the wording in text. If the
// view cannot be read, or does not show the window, the plain name is written.
bool Labels::tabText(const std::string& window, const std::string& name, std::string* text) {
  *text = name;
  if (!client_->Has("session.view")) return true;
  base::Result<View> view = ReadView(*client_, session_);
  if (!view.ok()) return true;
  for (const ViewWindow& w : view->windows) {
    if ((w.window_id.empty() ? w.id : w.window_id) != window) continue;
    bool holds = false;
    for (const Place& p : AllBlocks(w)) holds = holds || (p.block_id.empty() ? p.id : p.block_id) == block_;
    // The block has left this window, so its label is no longer ours to set.
    if (!holds) return false;
    std::vector<std::string> ids = ProgramBlockIDs(w);
    if (ids.size() < 2) return true;
    *text = TabLabel(name, ids.size());
    // Of several blocks of this program the first alone writes, so their processes do not
    // overwrite each other. With three, it writes the name and " +2".
    return ids.front() == block_;
  }
  return true;
}

void Labels::SyncWindow() {
  std::lock_guard call(call_mu_);
  std::string window, name;
  {
    // Copies the state and releases mu_ before calling out. A rename that lands meanwhile runs its
    // own SyncWindow, which waits for call_mu_ and writes the newer name last.
    std::lock_guard lock(mu_);
    window = window_;
    name = name_;
  }
  if (window.empty() || name.empty() || !client_->Has("session.set_window_label")) return;
  std::string text;
  if (!tabText(window, name, &text)) return;
  if (auto r = callOut("session.set_window_label", JSONOf(WindowLabelReq{window, WindowLabel(text, suffix_)}));
      !r.ok()) {
    report(r.error());
  }
}

}  // namespace vantel::app::host_terminal
