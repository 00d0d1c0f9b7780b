#include "cli/internal/keys/terminal_io/probe.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>

#include "base/fd.h"
#include "cli/internal/terminal/cursor_style/cursor_style.h"
#include "cli/internal/terminal/term_color/term_color.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"

namespace vantel::terminal_io {

namespace {

base::Duration& ProbeWaitSlot() {
  static base::Duration wait = std::chrono::milliseconds(100);
  return wait;
}

// Writes the query, then reads until `parse` (run on everything collected
// after each read) reports done or the deadline passes. `parse` may replace
// the collection (to cut recognised replies out of it).
void ProbeLoop(int in_fd, int out_fd, std::string_view query, std::string& collected,
               const std::function<bool(std::string&)>& parse, bool* wrote) {
  *wrote = !base::WriteFull(out_fd, query);
  if (!*wrote) return;
  const auto deadline = std::chrono::steady_clock::now() + ProbeWaitSlot();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    char buf[256] = {};
    base::Result<std::size_t> n = ReadWithTimeout(in_fd, buf, sizeof buf, deadline - now);
    if (!n.ok()) return;
    if (*n > 0) {
      collected.append(buf, *n);
      if (parse(collected)) return;
    }
  }
}

// A decimal integer of digits only that fits an int.
bool ParseInt(std::string_view s, int* out) {
  if (s.empty()) return false;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > INT_MAX) return false;
  }
  *out = static_cast<int>(v);
  return true;
}

// Whether s holds ESC ] (looked for through the rarer ']').
bool HasOSC(std::string_view s) {
  for (std::size_t at = 1; at < s.size();) {
    const void* hit = std::memchr(s.data() + at, ']', s.size() - at);
    if (hit == nullptr) return false;
    const std::size_t q = static_cast<const char*>(hit) - s.data();
    if (s[q - 1] == '\x1b') return true;
    at = q + 1;
  }
  return false;
}

}  // namespace

CursorReport parseCursorReport(std::string_view bytes) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t esc = bytes.find("\x1b[", from);
    if (esc == std::string_view::npos) break;
    const std::size_t r = bytes.find('R', esc);
    if (r == std::string_view::npos) break;
    const std::string_view body = bytes.substr(esc + 2, r - esc - 2);
    const std::size_t semi = body.find(';');
    int row = 0;
    int col = 0;
    if (semi != std::string_view::npos && ParseInt(body.substr(0, semi), &row) &&
        ParseInt(body.substr(semi + 1), &col) && row > 0) {
      CursorReport rep;
      rep.row = row;
      rep.found = true;
      rep.rest = std::string(bytes.substr(0, esc));
      rep.rest.append(bytes.substr(r + 1));
      return rep;
    }
    from = esc + 2;
  }
  return CursorReport{0, false, std::string(bytes)};
}

ScopedProbeWait::ScopedProbeWait(base::Duration wait) : saved_(ProbeWaitSlot()) { ProbeWaitSlot() = wait; }
ScopedProbeWait::~ScopedProbeWait() { ProbeWaitSlot() = saved_; }

CursorRowProbe detectCursorRow(int in_fd, int out_fd) {
  CursorRowProbe res;
  std::string collected;
  bool wrote = false;
  ProbeLoop(in_fd, out_fd, "\x1b[6n", collected,
            [&](std::string& c) {
              CursorReport rep = parseCursorReport(c);
              if (!rep.found) return false;
              res.row = rep.row;
              c = std::move(rep.rest);
              return true;
            },
            &wrote);
  if (wrote) res.stray = std::move(collected);
  return res;
}

CursorStyleProbe detectCursorStyle(int in_fd, int out_fd) {
  CursorStyleProbe res;
  std::string collected;
  bool wrote = false;
  ProbeLoop(in_fd, out_fd, "\x1bP$q q\x1b\\", collected,
            [&](std::string& c) {
              cursor_style::Reply r = cursor_style::ParseDECRQSS(c);
              // A refusal (or a style out of range) is cut out too; keep waiting.
              if (r.rest.size() != c.size()) c = std::move(r.rest);
              if (!r.ok) return false;
              res.style = r.style;
              return true;
            },
            &wrote);
  if (wrote) res.stray = std::move(collected);
  return res;
}

ColorsProbe detectTermColors(int in_fd, int out_fd) {
  ColorsProbe res;
  std::string collected;
  bool wrote = false;
  ProbeLoop(in_fd, out_fd, "\x1b]10;?\x07\x1b]11;?\x07\x1b]12;?\x07", collected,
            [&](std::string& c) {
              for (;;) {
                term_color::ColorReply r = term_color::ParseReply(c);
                if (!r.found) break;
                c = std::move(r.rest);
                (r.num == 10 ? res.fg : r.num == 11 ? res.bg : res.cursor) = std::move(r.color);
              }
              return !res.fg.empty() && !res.bg.empty() && !res.cursor.empty();
            },
            &wrote);
  if (wrote) res.stray = std::move(collected);
  return res;
}

void takeLateAnswers(std::string& stray, CursorRowProbe& row, CursorStyleProbe& style, ColorsProbe& colors) {
  if (stray.empty()) return;
  if (row.row == 0) {
    CursorReport rep = parseCursorReport(stray);
    if (rep.found) {
      row.row = rep.row;
      stray = std::move(rep.rest);
    }
  }
  if (style.style == 0) {
    cursor_style::Reply r = cursor_style::ParseDECRQSS(stray);
    if (r.rest.size() != stray.size()) stray = std::move(r.rest);
    if (r.ok) style.style = r.style;
  }
  if (colors.fg.empty() || colors.bg.empty() || colors.cursor.empty()) {
    for (;;) {
      term_color::ColorReply r = term_color::ParseReply(stray);
      if (!r.found) break;
      stray = std::move(r.rest);
      std::string& slot = r.num == 10 ? colors.fg : r.num == 11 ? colors.bg : colors.cursor;
      if (slot.empty()) slot = std::move(r.color);
    }
  }
}

ColorAnswers answerColorQueries(std::string_view chunk, std::string_view fg, std::string_view bg,
                                std::string_view cursor) {
  ColorAnswers a;
  if (!HasOSC(chunk)) return a;
  const std::vector<term_color::Query> queries = term_color::ScanQuery(chunk);
  std::size_t copy = 0;
  for (const term_color::Query& q : queries) {
    const std::string_view color = q.Num == 10 ? fg : q.Num == 11 ? bg : q.Num == 12 ? cursor : std::string_view();
    if (color.empty()) continue;
    if (!a.answered) {
      a.answered = true;
      a.output.reserve(chunk.size());
    }
    a.output.append(chunk.substr(copy, q.Start - copy));
    a.replies.append(term_color::Reply(q.Num, color));
    copy = q.End;
  }
  if (a.answered) a.output.append(chunk.substr(copy));
  return a;
}

}  // namespace vantel::terminal_io
