// Cleaning of activity records before their texts are drawn or passed on to
// the terminal that hosts the client: the program path must follow the
// status reports' path rule, texts lose control and bidirectional-format
// characters and are cut, a bad app name is dropped.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/program_status/program_status.h"

namespace vantel::activity {

inline constexpr std::size_t kMaxTitle = 192;
inline constexpr std::size_t kMaxMsg = 2048;

// text without invalid UTF-8 bytes, control characters and the characters
// that reorder text (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069).
std::string Strip(std::string_view text);

// The cleaned record and true; or the record unchanged and false when its
// path is refused. Works on any record with the activity record's members
// (Path, Title, Msg, App, Session.Name).
template <class Record>
std::pair<Record, bool> Clean(Record r) {
  if (!program_status::CheckID(r.Path).ok()) return {std::move(r), false};
  r.Title = std::string(program_status::CutText(Strip(r.Title), kMaxTitle));
  r.Msg = std::string(program_status::CutText(Strip(r.Msg), kMaxMsg));
  r.Session.Name = Strip(r.Session.Name);
  if (!program_status::ValidApp(r.App)) r.App.clear();
  return {std::move(r), true};
}

}  // namespace vantel::activity
