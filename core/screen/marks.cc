// The process-wide table of zero-width mark sequences. Entries are added
// under a lock and never change or go away, so a handle can be read on any
// thread without one: the slot is published with release order after its
// text is complete.
#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/screen/screen.h"

namespace vantel::screen {
namespace {

constexpr std::size_t kSlots = std::size_t{std::numeric_limits<MarksID>::max()} + 1;

struct marksTable {
  std::mutex mu;
  std::unordered_map<std::u32string, MarksID> ids;  // guarded by mu
  MarksID next = 1;                                  // guarded by mu
  // The text of each handle; node keys of ids, which never move.
  std::array<std::atomic<const std::u32string*>, kSlots> text{};
};

marksTable& Table() {
  static marksTable* t = new marksTable();  // never destroyed: handles outlive every model
  return *t;
}

}  // namespace

MarksID InternMarks(std::u32string_view marks) {
  if (marks.empty()) return kNoMarks;
  marksTable& t = Table();
  std::lock_guard lock(t.mu);
  auto it = t.ids.find(std::u32string(marks));
  if (it != t.ids.end()) return it->second;
  if (t.next == kNoMarks) return kNoMarks;  // full: wrapped past the last handle
  const MarksID id = t.next++;
  auto [node, inserted] = t.ids.emplace(std::u32string(marks), id);
  t.text[id].store(&node->first, std::memory_order_release);
  return id;
}

std::u32string_view MarksOf(MarksID id) {
  if (id == kNoMarks) return {};
  const std::u32string* s = Table().text[id].load(std::memory_order_acquire);
  return s == nullptr ? std::u32string_view() : std::u32string_view(*s);
}

}  // namespace vantel::screen
