/*
 * Keeps each distinct hyperlink once and hands out integer refs for it, with 0 meaning no link.
 * Intern finds a known link through index_, otherwise fills a slot from free_ or appends one, and
 * calls Sweep when a limit is hit. entries_ and live_ run in parallel, and bytes_ is the sum of
 * the live links' key sizes.
 */
#include "headless-term/hyperlinks.h"

namespace vantel::term {

HyperlinkTable::HyperlinkTable() { Clear(); }

void HyperlinkTable::Clear() {
  // Slot 0 is a dead placeholder, so no link ever gets ref 0.
  entries_.assign(1, Hyperlink{});
  live_.assign(1, false);
  free_.clear();
  index_.clear();
  bytes_ = 0;
}

const Hyperlink* HyperlinkTable::Get(HyperlinkRef ref) const {
  if (ref == 0 || ref >= entries_.size() || !live_[ref]) return nullptr;
  return &entries_[ref];
}

HyperlinkRef HyperlinkTable::Intern(const Hyperlink& link,
                                    const std::function<void(std::vector<bool>& used)>& collect) {
  if (link.URI.size() > kMaxURIBytes || link.ID.size() > kMaxIDBytes) return 0;
  std::string key = Key(link);
  if (auto it = index_.find(key); it != index_.end()) return it->second;
  std::size_t size = key.size();
  bool full = free_.empty() && entries_.size() > kMaxEntries;
  if (full || bytes_ + size > kMaxBytes) {
    // Without a collect callback nothing is marked, so Sweep drops every link.
    std::vector<bool> used(entries_.size(), false);
    if (collect) collect(used);
    Sweep(used);
    full = free_.empty() && entries_.size() > kMaxEntries;
    if (full || bytes_ + size > kMaxBytes) return 0;
  }
  HyperlinkRef ref;
  if (!free_.empty()) {
    ref = free_.back();
    free_.pop_back();
    entries_[ref] = link;
    live_[ref] = true;
  } else {
    ref = static_cast<HyperlinkRef>(entries_.size());
    entries_.push_back(link);
    live_.push_back(true);
  }
  index_.emplace(std::move(key), ref);
  bytes_ += size;
  return ref;
}

void HyperlinkTable::Sweep(const std::vector<bool>& used) {
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    // Slots beyond the end of used count as unused.
    if (!live_[i] || (i < used.size() && used[i])) continue;
    std::string key = Key(entries_[i]);
    bytes_ -= key.size();
    index_.erase(key);
    entries_[i] = Hyperlink{};
    live_[i] = false;
    free_.push_back(static_cast<HyperlinkRef>(i));
  }
}

}  // namespace vantel::term
