// Event builders and printing for the key filter's tests.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/format.h"
#include "cli/internal/keys/key_filter/key_filter.h"

namespace vantel::key_filter {

// Builds expected events, collects what a Filter returns, and prints events when a comparison
// fails; PrintTo stays in Event's own namespace, outside testutil, because GoogleTest finds it by
// argument-dependent lookup.
inline void PrintTo(const Event& e, std::ostream* os) {
  *os << KindName(e.Kind);
  if (!e.Bytes.empty()) *os << " bytes=" << base::Quote(e.Bytes);
  // A nonzero cursor is enough to show the line, so LineEv("", 0) prints as its kind alone.
  if (!e.Line.empty() || e.Cur != 0) *os << " line=" << base::Quote(e.Line) << " cur=" << e.Cur;
  if (!e.Paste.empty()) *os << " paste=" << base::Quote(e.Paste);
  if (e.N != 0) *os << " n=" << e.N;
  // Printed as a number, since C++20 deletes the stream operator for char32_t.
  if (e.Key != 0) *os << " key=" << static_cast<uint32_t>(e.Key);
}

namespace testutil {

inline Event Ev(Kind k) { return Event{.Kind = k}; }
inline Event Bytes(std::string b) { return Event{.Kind = KindBytes, .Bytes = std::move(b)}; }
inline Event LineEv(std::string line, int64_t cur) {
  return Event{.Kind = KindLine, .Line = std::move(line), .Cur = cur};
}
inline Event Option(char32_t key) { return Event{.Kind = KindReconnectOption, .Key = key}; }
inline Event Move(int n) { return Event{.Kind = KindReconnectMove, .N = n}; }

// Feeds each chunk in turn and returns all events.
inline std::vector<Event> FeedChunks(Filter& f, const std::vector<std::string>& chunks) {
  std::vector<Event> out;
  for (const std::string& c : chunks) {
    // Events are joined in feed order, so a result does not show which chunk produced an event.
    std::vector<Event> got = f.Feed(c);
    out.insert(out.end(), got.begin(), got.end());
  }
  return out;
}

}  // namespace testutil
}  // namespace vantel::key_filter
