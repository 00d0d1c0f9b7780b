/*
 * Edits a one-line draft straight from raw terminal bytes. applyDraftKeys walks a chunk,
 * applyDraftKey takes one key off its front and hands anything starting with ESC to applyDraftSeq,
 * and each step reports how many bytes it used. The editing functions take no lock, so a caller
 * passing a viewDraft's line and cur must hold its mu. The viewDraft readers lock mu themselves
 * and must not be called with it held.
 */
#include "cli/app/view_core/view_draft.h"

#include <algorithm>
#include <array>

#include "base/format.h"
#include "base/utf8.h"

namespace vantel::app::view_core {
namespace {

enum class SeqEffect { kRight, kLeft, kHome, kEnd, kDelete };

struct SeqRow {
  std::string_view seq;
  SeqEffect effect;
};

// No entry is a prefix of another, so the order of the rows does not matter.
constexpr std::array<SeqRow, 11> kDraftSeqs{{
    {"\x1b[C", SeqEffect::kRight},
    {"\x1bOC", SeqEffect::kRight},
    {"\x1b[D", SeqEffect::kLeft},
    {"\x1bOD", SeqEffect::kLeft},
    {"\x1b[H", SeqEffect::kHome},
    {"\x1bOH", SeqEffect::kHome},
    {"\x1b[1~", SeqEffect::kHome},
    {"\x1b[F", SeqEffect::kEnd},
    {"\x1bOF", SeqEffect::kEnd},
    {"\x1b[4~", SeqEffect::kEnd},
    {"\x1b[3~", SeqEffect::kDelete},
}};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string LineUtf8(const std::u32string& line) {
  std::string out;
  for (const char32_t r : line) base::utf8::AppendRune(out, r);
  return out;
}

}  // namespace

std::size_t applyDraftSeq(std::u32string& line, std::size_t& cur, std::string_view keys) {
  cur = std::min(cur, line.size());
  for (const SeqRow& row : kDraftSeqs) {
    if (!keys.starts_with(row.seq)) continue;
    switch (row.effect) {
      case SeqEffect::kRight:
        if (cur < line.size()) ++cur;
        break;
      case SeqEffect::kLeft:
        if (cur > 0) --cur;
        break;
      case SeqEffect::kHome:
        cur = 0;
        break;
      case SeqEffect::kEnd:
        cur = line.size();
        break;
      case SeqEffect::kDelete:
        if (cur < line.size()) line.erase(cur, 1);
        break;
    }
    return row.seq.size();
  }
  // Anything else is skipped whole: arrows up and down, function keys and
  // mouse reports change nothing.
  if (keys.size() < 2) return keys.size();
  if (keys[1] == 'O') return std::min<std::size_t>(3, keys.size());
  if (keys[1] != '[') return 2;
  // Parameter bytes such as digits, ';' and '<' lie below 0x40, so the first byte in 0x40..0x7e
  // ends the sequence: "\x1b[5~" is used up as 4 bytes.
  for (std::size_t i = 2; i < keys.size(); ++i) {
    const auto b = static_cast<unsigned char>(keys[i]);
    if (b >= 0x40 && b <= 0x7e) return i + 1;
  }
  return keys.size();
}

std::pair<std::size_t, bool> applyDraftKey(std::u32string& line, std::size_t& cur, std::string_view keys) {
  if (keys.empty()) return {0, false};
  cur = std::min(cur, line.size());
  const auto b = static_cast<unsigned char>(keys[0]);
  switch (b) {
    case 0x01:
      cur = 0;
      return {1, false};
    case 0x05:
      cur = line.size();
      return {1, false};
    case 0x08:
    case 0x7f:
      if (cur > 0) {
        line.erase(cur - 1, 1);
        --cur;
      }
      return {1, false};
    case 0x0a:
    // Enter is only reported; line and caret stay as they are for the caller to act on.
    case 0x0d:
      return {1, true};
    case 0x15:
      line.clear();
      cur = 0;
      return {1, false};
    case 0x1b:
      return {applyDraftSeq(line, cur, keys), false};
    default:
      break;
  }
  if (b < 0x20) return {1, false};
  // The caret counts code points, not bytes: a two-byte "é" uses 2 bytes of input but moves cur by
  // 1.
  const base::utf8::Decoded d = base::utf8::DecodeRune(keys);
  line.insert(line.begin() + static_cast<std::ptrdiff_t>(cur), d.rune);
  ++cur;
  return {d.size, false};
}

bool applyDraftKeys(std::u32string& line, std::size_t& cur, std::string_view chunk) {
  bool enter = false;
  while (!chunk.empty()) {
    const auto [n, e] = applyDraftKey(line, cur, chunk);
    enter = enter || e;
    // Taking at least one byte guarantees that the loop ends. "ab\rc" leaves "abc" in the line and
    // returns true.
    chunk.remove_prefix(std::max<std::size_t>(n, 1));
  }
  return enter;
}

// Leading blanks are skipped, so "  send now" names "send"; a blank line gives an empty name.
std::string draftNeedsWrite(std::string_view line) {
  while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
  std::size_t end = 0;
  while (end < line.size() && !IsSpace(line[end])) ++end;
  return base::Sprintf("view mode: %s needs write mode · ^] take", line.substr(0, end));
}

std::pair<compose_box::DraftPhase, bool> viewDraft::phaseNow() const {
  // One lock covers both fields, so the pair is consistent.
  std::lock_guard lk(mu);
  return {phase, has};
}

bool viewDraft::isUp() const {
  std::lock_guard lk(mu);
  return up;
}

std::string viewDraft::draftLine() const {
  std::lock_guard lk(mu);
  return LineUtf8(line);
}

}  // namespace vantel::app::view_core
