/*
 * Strip filters one text rune by rune, and Clean runs it over a record's title, message and
 * session name once the path has passed; Depth reads the path alone.
 */
#include "core/activity/activity.h"

#include <algorithm>

#include "base/utf8.h"
#include "core/program_status/program_status.h"

namespace vantel::activity {
namespace {

bool Dropped(char32_t r) {
  return r < 32 || (r >= 127 && r <= 159) || r == 0x061C || r == 0x200E || r == 0x200F ||
         (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

}  // namespace

std::string Strip(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  base::utf8::ForEachRune(text, [&](char32_t r, std::size_t at, std::size_t size) {
    // A real U+FFFD in the text is three bytes long, so the size tells it from a decoding failure.
    if (r == base::utf8::kRuneError && size == 1) return;  // an invalid byte
    if (Dropped(r)) return;
    out.append(text.substr(at, size));
  });
  return out;
}

std::pair<protocol::ActivityRecord, bool> Clean(protocol::ActivityRecord r) {
  if (!program_status::CheckID(r.path).ok()) return {std::move(r), false};
  // Stripping comes before the cut, so dropped characters use up none of the title's limit.
  r.title = std::string(program_status::CutText(Strip(r.title), program_status::kMaxTitle));
  r.msg = std::string(program_status::CutText(Strip(r.msg), program_status::kMaxMsg));
  r.session.name = Strip(r.session.name);
  if (!program_status::ValidApp(r.app)) r.app.clear();
  return {std::move(r), true};
}

int Depth(std::string_view path) {
  if (path.empty()) return 0;
  return static_cast<int>(std::count(path.begin(), path.end(), '/')) + 1;
}

}  // namespace vantel::activity
