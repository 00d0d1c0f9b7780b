#include "cli/app/picker/connections_view.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/sessions/picker/picker.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "cli/internal/screen_text/view_style/view_style.h"
#include "cli/internal/sessions/write_gate/write_gate.h"

namespace vantel::app::picker {
namespace {

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kEmDash = "—";

int roleRank(std::string_view role) {
  if (role == "writer") return 3;
  if (role == "read-only") return 2;
  if (role == "viewer") return 1;
  return 0;
}

std::string_view principalKind(std::string_view kind) {
  if (kind == "app" || kind == "tui" || kind == "agent") return kind;
  return {};
}

std::string kindIcon(std::string_view kind) {
  const glyph::Set g = glyph::Now();
  if (kind == "app") return g.App;
  if (kind == "tui") return g.TUI;
  if (kind == "agent") return g.Agent;
  return {};
}

std::string orDash(std::string_view s) { return s.empty() ? std::string(kEmDash) : std::string(s); }

std::string dim(std::string_view s) { return std::string(kDim) + std::string(s) + std::string(kReset); }

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string firstChars(std::string_view s, std::size_t n) {
  std::string out;
  std::size_t kept = 0;
  base::utf8::ForEachRune(s, [&](char32_t, std::size_t at, std::size_t size) {
    if (kept++ < n) out.append(s.substr(at, size));
  });
  return out;
}

using Pick = std::string ConnectionRow::*;

const ConnectionRow kHeader{"", "WHO", "ROUTE", "ROLE", "STREAM", "SINCE", ""};
const std::vector<std::string> kLegend{"take (t)", "cancel (esc)", "back (q)"};

int columnWidth(const std::vector<ConnectionRow>& rows, Pick col) {
  int w = text_width::String(kHeader.*col);
  for (const ConnectionRow& r : rows) w = std::max(w, text_width::String(r.*col));
  return w + 2;
}

std::string joinCells(const std::vector<std::string>& cells, const std::vector<int>& widths) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) out += padCells(cells[i], widths[i]);
  return out;
}

std::string tableLine(std::string_view icon, const std::vector<std::string>& cells, const std::vector<int>& widths,
                      bool header, std::string_view tail) {
  const std::string joined = joinCells(cells, widths);
  if (header) return "  " + std::string(3, ' ') + dim(trimRight(joined));
  std::string out = "  " + padCells(icon, 3);
  if (!tail.empty()) return out + joined + dim(tail);
  return trimRight(out + joined);
}

bool narrowFits(std::string_view tail, const std::vector<int>& widths, int columns) {
  int sum = text_width::String(tail) + 5;
  for (int w : widths) sum += w;
  return sum <= columns;
}

bool isNarrow(int columns) { return columns >= 1 && columns <= 71; }

}  // namespace

bool samePrincipal(std::string_view fpA, std::string_view kindA, std::string_view fpB, std::string_view kindB) {
  if (fpA.empty() || fpA != fpB) return false;
  const std::string_view a = principalKind(kindA), b = principalKind(kindB);
  return !a.empty() && a == b;
}

void ConnectionGroup::absorb(const protocol::SessionConnection& c) {
  if (c.bound && c.role == "writer") bound = true;
  if (roleRank(c.role) > roleRank(role)) role = c.role;
  if (c.since > 0 && (since == 0 || since > c.since)) since = c.since;
  if (!c.stream.empty() && std::find(streams.begin(), streams.end(), c.stream) == streams.end()) {
    streams.push_back(c.stream);
  }
}

std::vector<ConnectionGroup> groupConnections(const std::vector<protocol::SessionConnection>& conns) {
  std::vector<ConnectionGroup> groups;
  std::map<std::string, std::size_t> index;
  for (const protocol::SessionConnection& c : conns) {
    std::string key = c.device;
    for (const std::string* part : {&c.fp, &c.kind, &c.origin}) {
      key.push_back('\0');
      key += *part;
    }
    auto [it, fresh] = index.try_emplace(std::move(key), groups.size());
    if (fresh) {
      ConnectionGroup g;
      g.device = c.device;
      g.fp = c.fp;
      g.kind = c.kind;
      g.via = c.via;
      g.role = c.role;
      g.origin = c.origin;
      g.since = c.since;
      groups.push_back(std::move(g));
    }
    groups[it->second].absorb(c);
  }
  return groups;
}

ConnectionRow connectionRowOf(const ConnectionGroup& g, std::int64_t now, std::string_view ownFP,
                              std::string_view ownKind) {
  ConnectionRow r;
  r.icon = kindIcon(g.kind);
  r.who = orDash(g.device);
  r.route = orDash(g.via);
  if (g.role == "writer") {
    r.role = g.bound ? "auto write" : "write mode";
  } else if (g.role == "read-only" || g.role == "viewer") {
    r.role = "view mode";
  } else {
    r.role = orDash(g.role);
  }
  std::string streams;
  for (const std::string& s : g.streams) streams += (streams.empty() ? "" : ",") + s;
  r.stream = orDash(streams);
  r.since = vantel::picker::Ago(now, g.since);
  if (g.kind == "watch") {
    r.icon = glyph::Now().Notify;
    r.role = "watch";
    r.stream = "notify";
    if (!g.origin.empty()) r.tail = "for " + g.origin;
  }
  if (samePrincipal(ownFP, ownKind, g.fp, g.kind)) r.tail = "this client";
  for (std::string* s : {&r.who, &r.route, &r.role, &r.stream, &r.tail}) *s = display_text::Clean(*s);
  return r;
}

std::vector<std::string> wideConnectionTable(const std::vector<ConnectionRow>& rows) {
  const std::vector<Pick> cols{&ConnectionRow::who, &ConnectionRow::route, &ConnectionRow::role,
                               &ConnectionRow::stream, &ConnectionRow::since};
  std::vector<int> widths;
  for (Pick p : cols) widths.push_back(columnWidth(rows, p));
  auto cells = [&](const ConnectionRow& r) {
    std::vector<std::string> out;
    for (Pick p : cols) out.push_back(r.*p);
    return out;
  };
  std::vector<std::string> out{tableLine("", cells(kHeader), widths, true, "")};
  for (const ConnectionRow& r : rows) out.push_back(tableLine(r.icon, cells(r), widths, false, r.tail));
  return out;
}

std::vector<std::string> narrowConnectionTable(const std::vector<ConnectionRow>& rows, int columns) {
  const std::vector<int> w1{columnWidth(rows, &ConnectionRow::who), columnWidth(rows, &ConnectionRow::role)};
  const std::vector<int> w2{columnWidth(rows, &ConnectionRow::route), columnWidth(rows, &ConnectionRow::stream),
                            columnWidth(rows, &ConnectionRow::since)};
  std::vector<std::string> out{
      tableLine("", {kHeader.who, kHeader.role}, w1, true, ""),
      tableLine("", {kHeader.route, kHeader.stream, kHeader.since}, w2, true, ""),
  };
  for (const ConnectionRow& r : rows) {
    out.push_back(tableLine(r.icon, {r.who, r.role}, w1, false, ""));
    const std::vector<std::string> second{r.route, r.stream, r.since};
    if (r.tail.empty() || narrowFits(r.tail, w2, columns)) {
      out.push_back(tableLine("", second, w2, false, r.tail));
    } else {
      out.push_back(tableLine("", second, w2, false, ""));
      out.push_back("  " + std::string(3, ' ') + dim(r.tail));
    }
  }
  return out;
}

std::string capEnd(std::string_view text, int cells) {
  std::string out;
  int used = 0;
  bool full = false;
  base::utf8::ForEachRune(text, [&](char32_t r, std::size_t at, std::size_t size) {
    if (full) return;
    const int w = text_width::Rune(r);
    if (used + w > cells - 1) {
      full = true;
      return;
    }
    used += w;
    out.append(text.substr(at, size));
  });
  return out + "…";
}

std::string padCells(std::string_view text, int cells) {
  std::string out(text);
  const int w = text_width::String(text);
  if (w < cells) out.append(static_cast<std::size_t>(cells - w), ' ');
  return out;
}

std::vector<std::string> createdByLines(std::int64_t now, int columns, const protocol::SessionInfo& info) {
  if (!info.created_by || info.created_by->user.empty()) return {};
  const protocol::SessionCreator& c = *info.created_by;
  std::string who = c.user;
  if (!c.gateway.empty()) who += "@" + c.gateway;
  if (base::utf8::RuneCount(c.sid) > 7) who += "/" + firstChars(c.sid, 8);
  std::string text = kindIcon(principalKind(c.kind)) + " " + display_text::Clean(who);
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  text = trimRight(text);
  const std::string age = vantel::picker::Ago(now, info.created_at);
  if (isNarrow(columns)) {
    return {"  " + dim(padCells("created by", 11)) + text, "  " + std::string(11, ' ') + age, ""};
  }
  return {"  " + dim(padCells("created by", 12)) + text + " · " + age, ""};
}

std::vector<std::string> degradedConnectionLines(const protocol::SessionInfo& info) {
  std::string writer = "none";
  if (info.writer && !info.writer->device.empty()) writer = write_gate::FromSessionWriter(info.writer).Label();
  return {"  writer: " + writer, base::Sprintf("  viewers: %d", info.viewers), "", "  daemon too old for details"};
}

std::string pendingTakeLine(std::int64_t now, const protocol::SessionTake& take) {
  protocol::SessionWriter w;
  w.device = take.device;
  w.fp = take.fp;
  w.kind = take.kind;
  w.via = take.via;
  w.label = take.label;
  w.version = take.version;
  w.client_ip = take.client_ip;
  w.relay = take.relay;
  w.origin = take.origin;
  std::string out =
      "  pending take: " + write_gate::FromSessionWriter(w).Label() + " · " + vantel::picker::Ago(now, take.since);
  if (now < take.idle_at) out += base::Sprintf(" · writer idle in %ds", take.idle_at - now);
  return out;
}

std::vector<std::string> connectionsLines(std::string_view ownFP, std::string_view ownKind, std::int64_t now,
                                          int columns, const protocol::SessionInfo& info) {
  std::string title = "connections · " + display_text::Clean(info.name) + " · " + display_text::Clean(firstChars(info.sid, 8));
  if (isNarrow(columns) && text_width::String(title) > columns) title = capEnd(title, columns);
  std::vector<std::string> out{title, ""};
  for (std::string& l : createdByLines(now, columns, info)) out.push_back(std::move(l));
  if (info.connections.empty()) {
    for (std::string& l : degradedConnectionLines(info)) out.push_back(std::move(l));
    return out;
  }
  std::vector<ConnectionRow> rows;
  for (const ConnectionGroup& g : groupConnections(info.connections)) rows.push_back(connectionRowOf(g, now, ownFP, ownKind));
  const std::vector<std::string> table =
      isNarrow(columns) ? narrowConnectionTable(rows, columns) : wideConnectionTable(rows);
  out.insert(out.end(), table.begin(), table.end());
  if (info.take) {
    out.push_back("");
    out.push_back(pendingTakeLine(now, *info.take));
  }
  return out;
}

std::vector<std::string> connectionsBar(std::string_view title, int columns) {
  if (!isNarrow(columns)) return {view_style::Bar(title, kLegend)};
  std::string legend;
  for (const std::string& k : kLegend) legend += (legend.empty() ? "" : " · ") + k;
  return {view_style::Bar(title, {}), dim(legend)};
}

}  // namespace vantel::app::picker
