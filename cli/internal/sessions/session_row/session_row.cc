#include "cli/internal/sessions/session_row/session_row.h"

#include <algorithm>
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

std::string padName(std::string_view name, int f) {
  std::string n = name.empty() ? std::string("—") : CapName(name, f);
  return LAlign(n, f);
}

// The attention and kind icons, each right-aligned in one slot.
std::string iconSection(std::string_view a, std::string_view b, int slot) {
  return PadCellsLeft(a, slot) + PadCellsLeft(b, slot);
}

std::string statusColumn(std::string_view a, std::string_view b, std::string_view status, int slot) {
  return iconSection(a, b, slot) + " " + PadCellsRight(status, kStatusCells);
}

// Line 1's columns for a slot width; the glyph set is read once per row.
std::string cols2(int slot, int name_width, std::string_view id, std::string_view name, std::string_view attn_icon,
                  std::string_view kind_icon, std::string_view status, std::string_view live,
                  std::string_view created) {
  int f = nameWidthOr(name_width);
  std::string out = LAlign(id, kLocalIDCol);
  out += "  ";
  out += padName(name, f);
  out += "  ";
  out += statusColumn(attn_icon, kind_icon, status, slot);
  out += " ";
  out += RAlign(live, kAgeCells);
  out += " ";
  out += RAlign(created, kAgeCells);
  return out;
}

bool isRouteWord(std::string_view via) { return via == "ssh" || via == "local" || via == "quillane"; }

int cells(std::string_view s) { return text_width::String(s); }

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
  std::string out(text);
  int n = runeCount(text);
  if (n < width) out.append(static_cast<std::size_t>(width - n), ' ');
  return out;
}

std::string RAlign(std::string_view text, int width) {
  int n = runeCount(text);
  std::string out;
  if (n < width) out.append(static_cast<std::size_t>(width - n), ' ');
  out.append(text);
  return out;
}

std::string PadCellsLeft(std::string_view text, int n) {
  int w = cells(text);
  std::string out;
  if (w < n) out.append(static_cast<std::size_t>(n - w), ' ');
  out.append(text);
  return out;
}

std::string PadCellsRight(std::string_view text, int n) {
  std::string out(text);
  int w = cells(text);
  if (w < n) out.append(static_cast<std::size_t>(n - w), ' ');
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
  return cols2(SlotWidth(), name_width, id, name, attn_icon, kind_icon, status, live, created);
}

std::string PtyCell(std::string_view text) { return " " + RAlign(text, kAgeCells); }

RowSegments Segments(const RowCells& c) {
  RowSegments s;
  const glyph::Set& g = glyph::Now();
  const int slot = cells(g.Agent);
  int f = nameWidthOr(c.name_width);
  s.columns = cols2(slot, f, c.sid, c.name, c.attn_icon, c.opened_icon, c.status, c.last_output, c.created);
  if (!c.pty_version.empty() || c.mine) {
    s.pty = PtyCell(c.pty_version);
    if (c.older_holder && !c.pty_version.empty()) s.pty += " " + g.HolderOlder;
  }
  if (c.mine) s.self = " " + g.Self;

  s.left = LAlign(c.local_id, kLocalIDCol);
  s.left += "  ";
  s.left += LAlign(CapMiddle(c.device, f), f);
  s.left += "  ";
  s.left += iconSection(c.conn_mark, c.conn_icon, slot);
  s.left += " ";

  std::string route = isRouteWord(c.via) ? c.via : "";
  if (c.viewers > 0) {
    std::string count = " +" + std::to_string(c.viewers);
    if (runeCount(count) + runeCount(route) <= kStatusCells) route += count;
  }
  s.route = LAlign(route, kStatusCells);
  s.tail = " " + std::string(kAgeCells, ' ') + " " + RAlign(c.size, kAgeCells);
  return s;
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
  if (n < 1024) {
    std::snprintf(buf, sizeof buf, "%lldB", static_cast<long long>(n));
  } else if (n < (int64_t{1} << 20)) {
    std::snprintf(buf, sizeof buf, "%lldK", static_cast<long long>(n / 1024));
  } else if (n < (int64_t{1} << 30)) {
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
