#include "cli/internal/lock/lock_screen/lock_screen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/sessions/session_row/session_row.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "cli/internal/screen_text/view_style/view_style.h"

namespace vantel::lock_screen {
namespace {

using display_text::Clean;

constexpr std::string_view kGreen = "\033[38;2;150;225;150m";
constexpr std::string_view kLightBlue = "\033[38;2;150;215;245m";
constexpr std::string_view kYellow = "\033[38;2;255;215;70m";  // behind, and the update arrow
constexpr std::string_view kDim = "\033[2m";
constexpr std::string_view kNotice = "\033[33m";
constexpr std::string_view kReverse = "\033[7m";
constexpr std::string_view kReset = "\033[0m";
constexpr std::string_view kClearHome = "\033[?25l\033[2J\033[H";
constexpr std::string_view kShowCursor = "\033[?25h";
constexpr std::string_view kEmDash = "\u2014";

// The thermal colours by level; the usage levels 0, 1, 2 take levels 1, 3
// and 5 of them.
const std::array<std::string, 6>& Thermal() {
  static const std::array<std::string, 6> t = {
      "\033[38;2;99;165;230m", "\033[38;2;99;165;230m", "\033[38;2;90;200;215m",
      "\033[38;2;225;180;90m", "\033[38;2;235;140;70m", "\033[38;2;225;90;90m",
  };
  return t;
}
const std::string& ThermalFG(int level) { return Thermal()[level >= 0 && level <= 5 ? level : 1]; }
const std::string& UsageFG(int level) { return Thermal()[level == 0 ? 1 : (level == 1 ? 3 : 5)]; }

int UsageLevel(double percent, double low, double high) {
  if (percent < low) return 0;
  return percent < high ? 1 : 2;
}
int MemUsedLevel(double percent) { return UsageLevel(percent, 50, 85); }
int DiskUsedLevel(double percent) { return UsageLevel(percent, 80, 90); }

double UsedPercent(int64_t used, int64_t total) {
  return std::clamp(static_cast<double>(used) * 100 / static_cast<double>(total), 0.0, 100.0);
}

std::string Ago(int64_t now, int64_t t) {
  if (t <= 0) return std::string(kEmDash);
  const int64_t d = now - t;
  if (d < 60) return "just now";
  if (d < 3600) return base::Sprintf("%dm ago", d / 60);
  if (d < 86400) return base::Sprintf("%dh ago", d / 3600);
  return base::Sprintf("%dd ago", d / 3600 / 24);
}

// Sizes: MiB while they round below 1024 of them, then GiB, then TiB.
constexpr double kMiB = 1 << 20;
constexpr double kGiB = kMiB * 1024;
constexpr double kTiB = kGiB * 1024;
double SizeUnit(int64_t bytes) {
  const auto b = static_cast<double>(bytes);
  if (std::round(b / kMiB) < 1024) return kMiB;
  if (std::round(b / kGiB) < 1024) return kGiB;
  return kTiB;
}

std::string DiskSize(int64_t bytes) {
  const double unit = SizeUnit(bytes);
  const double v = static_cast<double>(bytes) / unit;
  if (unit == kMiB) return base::Sprintf("%.0fmb", v);
  if (unit == kGiB) return std::round(10 * v) / 10 < 100 ? base::Sprintf("%.1fgb", v) : base::Sprintf("%.0fgb", v);
  return base::Sprintf("%.1ftb", v);
}

std::string MemAmount(int64_t used, int64_t total) {
  const double unit = SizeUnit(total);
  const double u = static_cast<double>(std::clamp<int64_t>(used, 0, total)) / unit;
  const double t = static_cast<double>(total) / unit;
  if (unit == kMiB) return base::Sprintf("%.0f/%.0fmb", u, t);
  if (unit == kGiB) return base::Sprintf("%.1f/%.0fgb", u, t);
  return base::Sprintf("%.1f/%.1ftb", u, t);
}

// One part of a host line: its colour (may be empty) and its text.
struct HostPart {
  std::string fg;
  std::string tail;
  int width() const { return text_width::String(tail); }
  std::string render() const { return fg.empty() ? tail : fg + tail + std::string(kReset); }
};

std::vector<HostPart> HostParts(const protocol::HostStats& h) {
  std::vector<HostPart> parts;
  if (h.thermal != 0) {
    parts.push_back({ThermalFG(h.thermal),
                     "thermal " + protocol::ThermalLevelString(static_cast<protocol::ThermalLevel>(h.thermal))});
  }
  if (h.cpu_percent >= 0) parts.push_back({"", base::Sprintf("cpu %.0f%%", h.cpu_percent)});
  if (h.mem_used >= 0 && h.mem_total > 0) {
    const double pct = UsedPercent(h.mem_used, h.mem_total);
    parts.push_back({UsageFG(MemUsedLevel(pct)), base::Sprintf("mem %s %.0f%%", MemAmount(h.mem_used, h.mem_total), pct)});
  }
  return parts;
}

// The room beside the 11-column label.
int HostAvail(int width) { return width <= 0 ? 69 : std::max(width - 11, 20); }

// Greedy lines of parts joined by " · " (3 columns), each within limit; a
// part wider than the limit still gets a line of its own.
std::vector<std::vector<HostPart>> PackParts(const std::vector<HostPart>& parts, int limit) {
  std::vector<std::vector<HostPart>> lines;
  int used = 0;
  for (const HostPart& p : parts) {
    if (!lines.empty() && used + 3 + p.width() <= limit) {
      lines.back().push_back(p);
      used += 3 + p.width();
    } else {
      lines.push_back({p});
      used = p.width();
    }
  }
  return lines;
}

std::vector<std::string> HostLines(const protocol::HostStats& h, int width) {
  const std::vector<HostPart> parts = HostParts(h);
  if (parts.empty()) return {"not reported"};
  std::vector<std::vector<HostPart>> lines = PackParts(parts, HostAvail(width));
  if (lines.size() > 3) lines.resize(3);
  std::vector<std::string> out;
  for (const std::vector<HostPart>& line : lines) {
    std::string joined;
    for (const HostPart& p : line) {
      if (!joined.empty()) joined += " · ";
      joined += p.render();
    }
    out.push_back(std::move(joined));
  }
  return out;
}

struct DiskRow {
  std::string fg;
  std::vector<std::string> cells;  // the name when there is one, then used, total, percent
};

DiskRow DiskAmounts(int64_t used, int64_t total) {
  const double pct = UsedPercent(used, total);
  return {UsageFG(DiskUsedLevel(pct)),
          {DiskSize(std::clamp<int64_t>(used, 0, total)), DiskSize(total), base::Sprintf("%.0f%%", pct)}};
}

std::vector<DiskRow> DiskRowsOf(const protocol::HostStats& h, bool& named) {
  std::vector<DiskRow> rows;
  const std::vector<protocol::DiskUsage> disks = h.ReportedDisks();
  named = !disks.empty();
  for (const protocol::DiskUsage& d : disks) {
    DiskRow r = DiskAmounts(d.used, d.total);
    r.cells.insert(r.cells.begin(), Clean(d.name.empty() ? d.mount : d.name));
    rows.push_back(std::move(r));
  }
  if (rows.empty() && h.disk_total > 0 && h.disk_used >= 0) rows.push_back(DiskAmounts(h.disk_used, h.disk_total));
  return rows;
}

std::vector<int> DiskColumnWidths(const std::vector<DiskRow>& rows) {
  std::vector<int> w(rows.front().cells.size(), 0);
  for (const DiskRow& r : rows) {
    for (std::size_t i = 0; i < w.size() && i < r.cells.size(); ++i) {
      w[i] = std::max(w[i], text_width::String(r.cells[i]));
    }
  }
  return w;
}

// The longest middle cut of name within budget display columns.
std::string CapDiskName(std::string_view name, int budget) {
  for (int k = budget; k > 0; --k) {
    std::string cut = session_row::CapMiddle(name, k);
    if (text_width::String(cut) <= budget) return cut;
  }
  return "";
}

void FitDiskNames(std::vector<DiskRow>& rows, int limit) {
  const std::vector<int> w = DiskColumnWidths(rows);
  const int budget = std::min(std::max(limit - (w[1] + w[2] + w[3]) - 6, 1), w[0]);
  for (DiskRow& r : rows) r.cells[0] = CapDiskName(r.cells[0], budget);
}

std::vector<std::string> DiskRows(const protocol::HostStats& h, int width) {
  bool named = false;
  std::vector<DiskRow> rows = DiskRowsOf(h, named);
  if (rows.empty()) return {};
  if (rows.front().cells.size() == 4) FitDiskNames(rows, HostAvail(width));
  const std::vector<int> w = DiskColumnWidths(rows);
  std::vector<std::string> out;
  for (const DiskRow& r : rows) {
    std::string joined;
    for (std::size_t i = 0; i < r.cells.size(); ++i) {
      if (i > 0) joined += "  ";
      joined += i + 1 < r.cells.size() ? session_row::PadCellsRight(r.cells[i], w[i]) : r.cells[i];
    }
    out.push_back(r.fg + joined + std::string(kReset));
  }
  const int omitted = std::clamp(h.disks_omitted, 0, 999);
  if (omitted > 0 && named) out.push_back(base::Sprintf("+%d more", omitted));
  return out;
}

void LabelledLines(std::string& out, std::string_view label, const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += i == 0 ? std::string(label) : std::string(11, ' ');
    out += lines[i];
    out += "\r\n";
  }
}

void ConnectionLines(std::string& out, const View& v) {
  if (!v.Gateway.empty()) {
    std::string text = v.GatewayName.empty() ? Clean(v.Gateway)
                                             : base::Sprintf("%s (%s)", Clean(v.GatewayName), Clean(v.Gateway));
    if (!v.User.empty()) text = Clean(v.User) + "@" + text;
    out += "  gateway  " + text + "\r\n";
  }
  if (!v.Relay.empty()) out += "  relay    " + Clean(v.Relay) + "\r\n";
  if (v.HostKnown) {
    LabelledLines(out, "  host     ", HostLines(v.Host, v.Width));
    LabelledLines(out, "  disk     ", DiskRows(v.Host, v.Width));
  }
}

bool PtyBehind(const View& v) {
  return v.PtyKnown && build_version::PtyBehind(v.Pty.holder_version, v.DaemonVersion);
}

std::string WithUpdate(std::string_view version, std::string_view latest) {
  std::string out = Clean(version);
  if (latest.empty() || latest == version) return out;
  return out + " " + std::string(kYellow) + "→ " + Clean(latest) + " update available" + std::string(kReset);
}

std::string SessionPtyVersion(const View& v) {
  if (!v.PtyKnown || v.Pty.holder_version.empty()) return "unknown";
  const std::string holder = Clean(v.Pty.holder_version);
  if (PtyBehind(v)) return std::string(kYellow) + holder + " behind pty server" + std::string(kReset);
  return holder;
}

void VersionsBlock(std::string& out, const View& v) {
  if (v.ClientVersion.empty() && v.Gateway.empty() && v.Relay.empty() && !v.HostKnown) return;
  if (!v.Gate) out += "\r\n";
  ConnectionLines(out, v);
  if (v.ClientVersion.empty()) return;
  if (!v.Gateway.empty() || !v.Relay.empty() || v.HostKnown) out += "\r\n";
  out += "  versions cli          " + WithUpdate(v.ClientVersion, v.LatestClient) + "\r\n";
  if (v.Gate) return;
  out += "           pty session  " + SessionPtyVersion(v) + "\r\n";
  out += "           pty server   " +
         (v.DaemonVersion.empty() ? std::string("unknown") : WithUpdate(v.DaemonVersion, v.LatestDaemon)) + "\r\n";
}

// The session row's cells, as the session picker's rows are made.
session_row::RowCells Row(const View& v) {
  session_row::RowCells c;
  c.sid = Clean(session_row::Short(v.Sid));
  c.local_id = v.LocalID;
  c.name_width = session_row::NameWidthFor(v.Width);
  if (!v.PtyKnown) {
    c.name = std::string(kEmDash);
    c.size = std::string(kEmDash);
    c.status = "detached";
    return c;
  }
  const protocol::SessionInfo& p = v.Pty;
  c.name = Clean(p.name);
  const std::string state = v.Connected ? "connected" : (p.alive ? "live" : p.state);
  const attention::Attention* att = p.attention ? &*p.attention : nullptr;
  c.status = session_row::StatusText(Clean(state), att);
  if (att != nullptr) c.attn_icon = session_row::AttentionIcon(att->kind);
  c.opened_icon = session_row::KindIcon(p.opened_kind);
  const std::optional<session_row::ConnInfo> current = session_row::CurrentConnection(p);
  const session_row::ConnInfo conn = current.value_or(session_row::ConnInfo{});
  std::tie(c.conn_mark, c.conn_icon) = session_row::Row2Icons(conn, p, session_row::OwnPrincipal(v.OwnFP, v.Kind));
  c.last_output = Ago(v.Now, p.last_output_at);
  c.created = Ago(v.Now, p.created_at);
  c.mine = v.Connected || (current.has_value() && !v.OwnFP.empty() && v.OwnFP == conn.fp);
  c.device = Clean(conn.device);
  c.via = Clean(conn.via);
  c.size = v.HistKnown ? session_row::HumanBytes(v.HistBytes) : session_row::SessionSize(p);
  c.pty_version = Clean(build_version::Short(p.holder_version));
  c.older_holder = PtyBehind(v);
  return c;
}

void Rows(std::string& out, const View& v) {
  if (v.Gate) return;
  const session_row::RowCells c = Row(v);
  auto [first, second] = session_row::Rows2(c);
  if (c.older_holder) {
    const session_row::RowSegments s = session_row::Segments(c);
    first = s.columns + std::string(kYellow) + s.pty + std::string(kGreen) + s.self;
  }
  out += "  " + std::string(kGreen) + first + std::string(kReset) + "\r\n";
  out += "  " + std::string(kLightBlue) + second + std::string(kReset) + "\r\n";
}

std::string HeaderMeta(const View& v) {
  std::string meta;
  if (v.LockedAt > 0) meta = Ago(v.Now, v.LockedAt);
  if (!v.Clock.empty()) meta += (meta.empty() ? "" : " · ") + v.Clock;
  return meta;
}

std::string Program() { return std::string(build_channel::Names().Client); }

}  // namespace

std::string Render(const View& v) {
  std::string out(kClearHome);
  out += std::string(kReverse) + " " + Program() + " locked " + std::string(kReset);
  if (const std::string meta = HeaderMeta(v); !meta.empty()) {
    out += " " + std::string(kDim) + meta + std::string(kReset);
  }
  out += "  type the passphrase + Enter to unlock\r\n\r\n";
  Rows(out, v);
  VersionsBlock(out, v);
  out += "\r\n";
  if (v.Bare) {
    out += "  " + std::string(kDim) + "no passphrase set — set one in /settings (lock → passphrase)" +
           std::string(kReset) + "\r\n";
  }
  if (v.Stale) {
    out += base::Sprintf("  %sreconnected while locked — the view may be stale; ctrl+[ to refresh%s\r\n", kNotice,
                         kReset);
  }
  if (v.Dropped) out += base::Sprintf("  %sdisconnected — reconnects after unlock%s\r\n", kNotice, kReset);
  if (!v.Notice.empty()) out += "  " + std::string(kDim) + v.Notice + std::string(kReset) + "\r\n";
  out += "  passphrase: ";
  // Revealed, the line is the user's own typing, still made safe to draw.
  out += v.Reveal ? Clean(v.Line) : std::string(base::utf8::RuneCount(v.Line), '*');
  out += kShowCursor;
  return out;
}

std::string RenderInfo(const View& v) {
  std::string out(kClearHome);
  out += view_style::Bar(Program() + " version", {view_style::Key("back", "esc")}) + "\r\n\r\n";
  Rows(out, v);
  VersionsBlock(out, v);
  out += kShowCursor;
  return out;
}

}  // namespace vantel::lock_screen
