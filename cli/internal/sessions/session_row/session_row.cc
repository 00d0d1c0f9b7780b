#include "cli/internal/sessions/session_row/session_row.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "base/utf8.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "core/attention/attention.h"
#include "core/protocol/client_kind.h"
#include "core/protocol/session.h"

namespace vantel::session_row {
namespace {

namespace utf8 = base::utf8;

// The first n code points of s (all of s when shorter).
std::string_view headRunes(std::string_view s, int n) {
  std::size_t i = 0;
  for (int k = 0; k < n && i < s.size(); ++k) i += utf8::DecodeRune(s.substr(i)).size;
  return s.substr(0, i);
}

// The last n code points of s.
std::string_view tailRunes(std::string_view s, int n) {
  std::size_t end = s.size();
  for (int k = 0; k < n && end > 0; ++k) end -= utf8::DecodeLastRune(s.substr(0, end)).size;
  return s.substr(end);
}

int runeCount(std::string_view s) { return static_cast<int>(utf8::RuneCount(s)); }

int nameWidthOr(int f) { return f <= 0 ? kDefaultNameWidth : f; }

int cells(std::string_view s) { return text_width::String(s); }

// The aligning and padding below append to the row being built, so a row is
// made in its own storage instead of from a temporary a cell.
void appendLAlign(std::string& out, std::string_view text, int width) {
  out.append(text);
  const int n = runeCount(text);
  if (n < width) out.append(static_cast<std::size_t>(width - n), ' ');
}

void appendRAlign(std::string& out, std::string_view text, int width) {
  const int n = runeCount(text);
  if (n < width) out.append(static_cast<std::size_t>(width - n), ' ');
  out.append(text);
}

void appendPadCellsLeft(std::string& out, std::string_view text, int n) {
  const int w = cells(text);
  if (w < n) out.append(static_cast<std::size_t>(n - w), ' ');
  out.append(text);
}

void appendPadCellsRight(std::string& out, std::string_view text, int n) {
  out.append(text);
  const int w = cells(text);
  if (w < n) out.append(static_cast<std::size_t>(n - w), ' ');
}

// The name capped like CapName and left-aligned in f code points (f > 0).
void appendName(std::string& out, std::string_view name, int f) {
  if (name.empty()) name = "—";
  const int n = runeCount(name);
  if (n <= f) {
    out.append(name);
    out.append(static_cast<std::size_t>(f - n), ' ');
    return;
  }
  out.append(headRunes(name, f - 1));
  out.append("…");
}

// The attention and kind icons, each right-aligned in one slot.
void appendIconSection(std::string& out, std::string_view a, std::string_view b, int slot) {
  appendPadCellsLeft(out, a, slot);
  appendPadCellsLeft(out, b, slot);
}

// Line 1's columns for a slot width; the glyph set is read once per row.
void appendCols2(std::string& out, int slot, int name_width, std::string_view id, std::string_view name,
                 std::string_view attn_icon, std::string_view kind_icon, std::string_view status,
                 std::string_view live, std::string_view created) {
  const int f = nameWidthOr(name_width);
  appendLAlign(out, id, kLocalIDCol);
  out += "  ";
  appendName(out, name, f);
  out += "  ";
  appendIconSection(out, attn_icon, kind_icon, slot);
  out += ' ';
  appendPadCellsRight(out, status, kStatusCells);
  out += ' ';
  appendRAlign(out, live, kAgeCells);
  out += ' ';
  appendRAlign(out, created, kAgeCells);
}

bool isRouteWord(std::string_view via) { return via == "ssh" || via == "local" || via == "quillane"; }

}  // namespace

bool Principal::Owns(std::string_view other_fp, std::string_view other_kind) const {
  if (fp.empty() || fp != other_fp) return false;
  std::string mine = protocol::OriginKind(kind);
  return !mine.empty() && mine == protocol::OriginKind(other_kind);
}

Principal OwnPrincipal(std::string_view fp, std::string_view kind) {
  return Principal{std::string(fp), kind.empty() ? std::string(protocol::kKindTUI) : std::string(kind)};
}

std::string CapName(std::string_view text, int width) {
  if (width <= 0) return "";
  if (runeCount(text) <= width) return std::string(text);
  return std::string(headRunes(text, width - 1)) + "…";
}

std::string CapMiddle(std::string_view text, int width) {
  if (width <= 0) return "";
  if (runeCount(text) <= width) return std::string(text);
  int head = width / 2;
  int tail = (width + 1) / 2 - 1;
  return std::string(headRunes(text, head)) + "…" + std::string(tailRunes(text, tail));
}

std::string LAlign(std::string_view text, int width) {
  std::string out;
  appendLAlign(out, text, width);
  return out;
}

std::string RAlign(std::string_view text, int width) {
  std::string out;
  appendRAlign(out, text, width);
  return out;
}

std::string PadCellsLeft(std::string_view text, int n) {
  std::string out;
  appendPadCellsLeft(out, text, n);
  return out;
}

std::string PadCellsRight(std::string_view text, int n) {
  std::string out;
  appendPadCellsRight(out, text, n);
  return out;
}

int SlotWidth() { return cells(glyph::Now().Agent); }
int IconSectionWidth() { return 2 * SlotWidth(); }

int RowWidth() { return 2 * SlotWidth() + 84; }

int RowWidthFor(int name_width) { return RowWidth() - kDefaultNameWidth + nameWidthOr(name_width); }

int NameWidthFor(int width) {
  if (width <= 0) return kDefaultNameWidth;
  const glyph::Set& g = glyph::Now();
  int holder_room = cells(g.HolderOlder) + 1;
  int self_room = cells(g.Self) + 1;
  int slot = cells(g.Agent);
  int w = std::min(width, 120) - holder_room - self_room - (2 * slot + 84) + 26;
  int floor = 19 - holder_room - 2 * slot;
  return std::max(w, floor);
}

std::string Cols2W(int name_width, std::string_view id, std::string_view name, std::string_view attn_icon,
                   std::string_view kind_icon, std::string_view status, std::string_view live,
                   std::string_view created) {
  std::string out;
  appendCols2(out, SlotWidth(), name_width, id, name, attn_icon, kind_icon, status, live, created);
  return out;
}

std::string PtyCell(std::string_view text) {
  std::string out = " ";
  appendRAlign(out, text, kAgeCells);
  return out;
}

RowSegments Segments(const RowCells& c) {
  RowSegments s;
  SegmentsInto(c, s);
  return s;
}

void SegmentsInto(const RowCells& c, RowSegments& s) {
  const glyph::Set& g = glyph::Now();
  const int slot = cells(g.Agent);
  const int f = nameWidthOr(c.name_width);
  s.columns.clear();
  appendCols2(s.columns, slot, f, c.sid, c.name, c.attn_icon, c.opened_icon, c.status, c.last_output, c.created);
  s.pty.clear();
  if (!c.pty_version.empty() || c.mine) {
    s.pty += ' ';
    appendRAlign(s.pty, c.pty_version, kAgeCells);
    if (c.older_holder && !c.pty_version.empty()) {
      s.pty += ' ';
      s.pty += g.HolderOlder;
    }
  }
  s.self.clear();
  if (c.mine) {
    s.self += ' ';
    s.self += g.Self;
  }

  s.left.clear();
  appendLAlign(s.left, c.local_id, kLocalIDCol);
  s.left += "  ";
  if (runeCount(c.device) <= f) {
    appendLAlign(s.left, c.device, f);
  } else {
    appendLAlign(s.left, CapMiddle(c.device, f), f);
  }
  s.left += "  ";
  appendIconSection(s.left, c.conn_mark, c.conn_icon, slot);
  s.left += ' ';

  s.route.clear();
  if (isRouteWord(c.via)) s.route += c.via;
  if (c.viewers > 0) {
    const std::string count = " +" + std::to_string(c.viewers);
    if (runeCount(count) + runeCount(s.route) <= kStatusCells) s.route += count;
  }
  const int route_runes = runeCount(s.route);
  if (route_runes < kStatusCells) s.route.append(static_cast<std::size_t>(kStatusCells - route_runes), ' ');
  s.tail.clear();
  s.tail += ' ';
  s.tail.append(static_cast<std::size_t>(kAgeCells), ' ');
  s.tail += ' ';
  appendRAlign(s.tail, c.size, kAgeCells);
}

std::pair<std::string, std::string> Rows2(const RowCells& cells) {
  RowSegments s = Segments(cells);
  return {s.columns + s.pty + s.self, s.left + s.route + s.tail};
}

std::string StatusText(std::string_view status, const attention::Attention* att) {
  if (att != nullptr && att->kind == attention::kWorking && att->progress.has_value()) {
    std::string t = std::string(status) + " " + std::to_string(*att->progress) + "%";
    if (cells(t) < 12) return t;
  }
  return std::string(status);
}

std::string VudoTagged(std::string_view status, bool vudo) {
  if (vudo) {
    std::string t = std::string(status) + " · vudo";
    if (cells(t) < 12) return t;
  }
  return std::string(status);
}

std::string AttentionIcon(std::string_view kind) {
  if (kind.empty()) return "";
  const glyph::Set& g = glyph::Now();
  if (kind == attention::kDone) return g.Done;
  if (kind == attention::kIdle) return g.Rest;
  if (kind == attention::kError) return g.Error;
  if (kind == attention::kWaiting) return g.Waiting;
  if (kind == attention::kWorking) return g.Working;
  if (kind == attention::kQuestion) return g.Question;
  if (kind == attention::kPermission) return g.Permission;
  return "";
}

std::string KindIcon(std::string_view kind) {
  if (kind == protocol::kKindApp) return glyph::Now().App;
  if (kind == protocol::kKindTUI) return glyph::Now().TUI;
  if (kind == protocol::kKindAgent) return glyph::Now().Agent;
  return "";
}

std::string SelfIcon() { return glyph::Now().Self; }

std::optional<ConnInfo> CurrentConnection(const protocol::SessionInfo& info) {
  if (info.writer.has_value()) {
    const protocol::SessionWriter& w = *info.writer;
    return ConnInfo{w.device, w.via, w.kind, w.fp};
  }
  if (info.connected) return ConnInfo{info.attached_by, info.attached_via, info.attached_kind, info.attached_fp};
  return std::nullopt;
}

std::string ConnectionMark(const Principal& me, const protocol::SessionInfo& info) {
  if (info.take.has_value()) return glyph::Now().Handoff;
  bool watched = info.viewers > 0;
  if (!info.connections.empty()) {
    watched = std::any_of(info.connections.begin(), info.connections.end(), [&](const protocol::SessionConnection& c) {
      return (c.role == "viewer" || c.role == "read-only") && !me.Owns(c.fp, c.kind);
    });
  }
  return watched ? glyph::Now().Watched : "";
}

std::string CurrentKindIcon(const ConnInfo& conn, const protocol::SessionInfo& info) {
  std::string kind = protocol::OriginKind(conn.kind);
  if (!kind.empty() && kind == protocol::OriginKind(info.opened_kind)) return "";
  return KindIcon(kind);
}

std::pair<std::string, std::string> Row2Icons(const ConnInfo& conn, const protocol::SessionInfo& info,
                                              const Principal& me) {
  return {ConnectionMark(me, info), CurrentKindIcon(conn, info)};
}

std::string SessionSize(const protocol::SessionInfo& info) {
  return HumanBytes(info.output_bytes > 0 ? info.output_bytes : info.disk_bytes);
}

std::string HumanBytes(int64_t n) {
  constexpr double kK = 1024.0;
  char buf[48];
  if (n <= 0 || n > kMaxShownBytes) return "—";
  // Whole units are written without printf, which costs more than the rest
  // of a row's size cell.
  if (n < (int64_t{1} << 20)) {
    const bool bytes = n < 1024;
    char* end = std::to_chars(buf, buf + sizeof buf, bytes ? n : n / 1024).ptr;
    *end++ = bytes ? 'B' : 'K';
    return std::string(buf, end);
  }
  if (n < (int64_t{1} << 30)) {
    std::snprintf(buf, sizeof buf, "%.1fM", static_cast<double>(n) / (kK * kK));
  } else if (n < (int64_t{1} << 40)) {
    std::snprintf(buf, sizeof buf, "%.1fG", static_cast<double>(n) / (kK * kK * kK));
  } else {
    std::snprintf(buf, sizeof buf, "%.1fT", static_cast<double>(n) / (kK * kK * kK * kK));
  }
  return buf;
}

bool ShownTime(int64_t unix_s, int64_t now_s) {
  constexpr int64_t kDay = 86'400;
  return unix_s > 0 && unix_s <= now_s + kDay;
}

std::string Short(std::string_view sid) { return std::string(sid.substr(0, std::min<std::size_t>(sid.size(), 8))); }

}  // namespace vantel::session_row
