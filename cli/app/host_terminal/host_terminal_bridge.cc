#include "cli/app/host_terminal/host_terminal_bridge.h"

#include <algorithm>

#include "base/format.h"

namespace vantel::app::host_terminal {
namespace {

constexpr std::string_view kLinkID = "vantel/link";

std::string ClearReport() { return program_status::EncodeClear(""); }

}  // namespace

program_status::Record AttentionReport(const attention::Attention& a) {
  program_status::Record r;
  r.App = a.app;
  r.Msg = a.text;
  auto progress = [&] {
    if (a.progress) r.Progress = static_cast<int>(*a.progress);
  };
  if (a.kind == "done" || a.kind == "idle" || a.kind == "error") {
    r.State = a.kind;
  } else if (a.kind == "waiting") {
    r.State = "idle";
  } else if (a.kind == "working") {
    r.State = "working";
    progress();
  } else if (a.kind == "question" || a.kind == "permission") {
    r.State = "blocked";
    r.Kind = a.kind;
    progress();
  } else {
    r = program_status::Record{};
    r.State = "clear";
  }
  return r;
}

StatusBridge::StatusBridge(Write write, Held held, Held kids_held)
    : write_(std::move(write)), held_(std::move(held)), kids_held_(std::move(kids_held)) {
  root_.State = "clear";
  last_root_ = ClearReport();
}

void StatusBridge::Observe(const attention::Attention& a) {
  program_status::Record r = AttentionReport(a);
  if (program_status::EncodeReport(r).empty()) return;
  std::lock_guard lock(mu_);
  root_ = std::move(r);
  flushLocked();
}

void StatusBridge::SetChildren(std::vector<program_status::Record> kids) {
  std::stable_sort(kids.begin(), kids.end(),
                   [](const program_status::Record& a, const program_status::Record& b) {
                     return program_status::Outranks(a, b);
                   });
  std::map<std::string, Kid> kept;
  const std::size_t n = std::min(kids.size(), kMaxChildren);
  for (std::size_t i = 0; i < n; ++i) {
    std::string id = kids[i].ID;
    std::string bytes = program_status::EncodeReport(kids[i]);
    kept[std::move(id)] = Kid{std::move(kids[i]), std::move(bytes)};
  }
  std::lock_guard lock(mu_);
  kids_ = std::move(kept);
  more_ = kids.size() - n;
  flushLocked();
}

void StatusBridge::PromptMark() {
  std::lock_guard lock(mu_);
  force_ = true;
  flushLocked();
}

void StatusBridge::Resend() {
  std::lock_guard lock(mu_);
  flushLocked();
}

void StatusBridge::Clear() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  kids_.clear();
  sent_.clear();
  last_root_ = ClearReport();
  write_(last_root_);
}

void StatusBridge::flushLocked() {
  if (closed_ || held_()) return;
  const bool kids_held = kids_held_();
  std::string out;
  if (!kids_held) {
    for (auto it = sent_.begin(); it != sent_.end();) {
      if (kids_.count(it->first) != 0) {
        ++it;
        continue;
      }
      out += program_status::EncodeClear(it->first);
      it = sent_.erase(it);
    }
  }
  program_status::Record root = root_;
  if (root.State == "clear" && (!kids_.empty() || !sent_.empty())) root.State = "idle";
  if (more_ > 0) root.Title = base::Sprintf("+%d more", more_);
  if (std::string bytes = program_status::EncodeReport(root); !bytes.empty() && bytes != last_root_) {
    last_root_ = bytes;
    out += bytes;
  }
  if (!kids_held) {
    for (const auto& [id, kid] : kids_) {
      if (kid.bytes.empty()) continue;
      auto it = sent_.find(id);
      const bool changed = it == sent_.end() || it->second != kid.bytes;
      const bool forced = force_ && (kid.record.State == "working" || kid.record.State == "blocked");
      if (!changed && !forced) continue;
      out += kid.bytes;
      if (changed) sent_[id] = kid.bytes;
    }
    force_ = false;
  }
  if (!out.empty()) write_(out);
}

LinkBridge::LinkBridge(StatusBridge::Write write, StatusBridge::Held held)
    : write_(std::move(write)), held_(std::move(held)) {
  want_ = last_ = program_status::EncodeClear(kLinkID);
}

void LinkBridge::Down() {
  program_status::Record r;
  r.ID = std::string(kLinkID);
  r.State = "blocked";
  r.Msg = "reconnecting…";
  put(program_status::EncodeReport(r));
}

void LinkBridge::Up() { put(program_status::EncodeClear(kLinkID)); }

void LinkBridge::Resend() {
  std::lock_guard lock(mu_);
  flushLocked();
}

void LinkBridge::put(std::string bytes) {
  std::lock_guard lock(mu_);
  want_ = std::move(bytes);
  flushLocked();
}

void LinkBridge::flushLocked() {
  if (want_ == last_ || held_()) return;
  last_ = want_;
  write_(want_);
}

}  // namespace vantel::app::host_terminal
