// The hyperlinks that cells refer to by index. Equal links share one entry.
// The table is bounded: when it is full, the terminal marks the entries still
// referred to and the rest are reused; a link that still does not fit, or is
// too long, is not recorded (the text carries no link).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "headless-term/cell.h"

namespace vantel::term {

class HyperlinkTable {
 public:
  static constexpr std::size_t kMaxEntries = 65535;
  static constexpr std::size_t kMaxBytes = 8 * 1024 * 1024;
  static constexpr std::size_t kMaxURIBytes = 8192;
  static constexpr std::size_t kMaxIDBytes = 256;

  HyperlinkTable();

  // The entry for link, adding it when new; 0 when it cannot be recorded.
  // collect is asked to mark, in the vector it is given (one flag per entry),
  // every entry still in use when the table must make room.
  HyperlinkRef Intern(const Hyperlink& link, const std::function<void(std::vector<bool>& used)>& collect);
  // The link of an entry; null for 0 or a free entry.
  const Hyperlink* Get(HyperlinkRef ref) const;
  std::size_t Size() const { return entries_.size() - 1 - free_.size(); }
  void Clear();

 private:
  static std::string Key(const Hyperlink& link) { return link.ID + '\0' + link.URI; }
  void Sweep(const std::vector<bool>& used);
  std::vector<Hyperlink> entries_;  // entry 0 is "none"
  std::vector<bool> live_;
  std::vector<HyperlinkRef> free_;
  std::unordered_map<std::string, HyperlinkRef> index_;
  std::size_t bytes_ = 0;
};

}  // namespace vantel::term
