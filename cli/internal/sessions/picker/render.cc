// The picker screen: header rows, the body of session rows in state groups
// with the harness section under them, and the footer, painted through the
// list frame in one write.
#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/sessions/picker/picker_internal.h"
#include "cli/internal/sessions/session_row/session_row.h"
#include "cli/internal/screen_text/text_width/text_width.h"
#include "cli/internal/screen_text/view_style/view_style.h"
#include "core/protocol/client_kind.h"

namespace vantel::picker {
namespace {

constexpr std::string_view kSelMark = "▸";  // entries and the auth row, whatever the glyph set

// The icon is a pointer to a member and not a string, so that TabCells reads it from the glyph set
// in force at the time of painting.
struct TabInfo {
  std::string_view name;
  std::string glyph::Set::*icon;  // null: none
};
// The position is the tab's number: TabCells passes it to TabCount and compares it with tab(), and
// its loop runs over exactly these four. Reordering the table alone would put names on the wrong
// counts.
const TabInfo kTabs[] = {
    {"Human", &glyph::Set::TUI},
    {"Agent", &glyph::Set::Agent},
    {"Harnesses", nullptr},
    {"All", &glyph::Set::AllSessions},
};

// Indexed by the pairing form, 0 to 4; TopRowLine uses the first label for a number outside that
// range.
const std::string_view kPairLabels[] = {"+ new session (n)", "pair", "waiting…", "continue", "checking…"};

std::string TrimRightSpaces(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

std::string TabLine(const Model& m, const Palette& p) {
  return TabCells(m, p) + "     " + p.dim + "tab (←→) · search (/)" + p.reset;
}

std::string TabCells(const Model& m, const Palette& p) {
  const glyph::Set& g = glyph::Now();
  const bool icons = !glyph::TextInForce();
  std::string out = "   ";
  for (int t = 0; t < 4; ++t) {
    if (t > 0) out += p.dim + " │ " + p.reset;
    std::string text;
    if (icons && kTabs[t].icon != nullptr && !(g.*kTabs[t].icon).empty()) text = g.*kTabs[t].icon + " ";
    text += std::string(kTabs[t].name) + " " + std::to_string(m.TabCount(t));
    out += (m.tab() == t ? p.accent : p.muted) + text + p.reset;
  }
  return out;
}

namespace {

// The two spaces of the unselected form stand in for the mark and its space, so the text does not
// move sideways when the cursor arrives.
std::string AuthRowLine(const Model& m, const Palette& p) {
  std::string out = m.OnAuth() ? p.accent + std::string(kSelMark) + p.reset + " " + p.accent : "  " + p.auth_fg;
  out += "⚿ authenticate this device" + p.reset;
  if (!m.auth.detail.empty()) out += "   " + p.dim + display_text::Clean(m.auth.detail) + p.reset;
  return out;
}

std::string TopRowLine(const Model& m, const Palette& p, const glyph::Set& g) {
  const int form = m.pair_header.form;
  const std::string label(form >= 0 && form <= 4 ? kPairLabels[form] : kPairLabels[0]);
  // The authentication rows come first in cursor order, so this row's cursor position equals their
  // number.
  if (m.cursor() == m.AuthRows()) return p.accent + g.Cursor + p.reset + " " + p.accent + label + p.reset;
  return "  " + p.muted + label + p.reset;
}

// Built with the same column function and name width as the entry rows, so a change in one place
// keeps headings and cells aligned. Listing asks for it without the rule and gets a single line.
std::vector<std::string> ColumnHeader(const Palette& p, int name_width, int width, bool rule) {
  std::string cols = session_row::Cols2W(name_width, "SESSION   ", "NAME", "", "", "STATUS", "LIVE", "CREATE") +
                     session_row::PtyCell("PTY");
  std::vector<std::string> out{"  " + p.dim + TrimRightSpaces(std::move(cols)) + p.reset};
  // The two extra cells cover the indent in front of each row, which the measured width leaves
  // out.
  if (rule && width > 0) out.push_back(view_style::RuleFaint(width + 2));
  return out;
}

std::vector<std::string> RenderHeader(const Model& m, const Palette& p, const glyph::Set& g, int name_width,
                                      int width) {
  std::vector<std::string> rows;
  // While pairing is active the tabs and the authentication row are left out. Render passes the
  // number of rows returned here to the layout, so optional rows change the space available to the
  // body.
  if (!m.pair_header.active) {
    rows.push_back(TabLine(m, p));
    if (m.auth.active) {
      rows.emplace_back();
      rows.push_back(AuthRowLine(m, p));
      rows.emplace_back();
    }
    rows.emplace_back();
  }
  rows.push_back(TopRowLine(m, p, g));
  rows.emplace_back();
  for (auto& l : ColumnHeader(p, name_width, width, true)) rows.push_back(std::move(l));
  return rows;
}

std::string TrailingMarks(const Entry& e, const glyph::Set& g) {
  std::string out;
  if (e.pinned) out += " " + g.Pinned;
  // Render measures this mark as one space plus the glyph's width; changing what is added here
  // means changing that sum as well.
  if (!e.HasRecord()) out += " " + g.NoRecord;
  return out;
}

// Every state other than the two named, including an unknown one, falls back to the stale colour.
std::string StateFG(std::string_view state, const Palette& p) {
  if (state == "idle") return p.idle_fg;
  if (state == "connected") return p.connected;
  return p.stale;
}

// Gives selection, connection, current and version colours one and the same tone, so a row being
// purged looks faded whichever of them would apply. It works on a copy; the other rows keep their
// palette.
Palette PurgingPalette(Palette p) {
  p.accent = p.connected = p.idle_fg = p.current = p.behind = p.stale;
  return p;
}

// The shown name of line one (capped like the name column) must sit right
// after the id column; its first case-insensitive match is underlined.
std::string UnderlineMatch(std::string line, const session_row::RowCells& c, std::string_view query) {
  if (query.empty()) return line;
  const int width = c.name_width > 0 ? c.name_width : 28;
  std::string shown = c.name.empty() ? "—" : c.name;
  // Repeats the cut made in the name column, since the text is looked for as it is shown: at a
  // width of 28, a name of 30 characters becomes its first 27 and "…". A match in the part cut off
  // is not underlined.
  if (static_cast<int>(base::utf8::RuneCount(shown)) > width) {
    std::string cut;
    int n = 0;
    base::utf8::ForEachRune(shown, [&](char32_t, size_t at, size_t size) {
      if (n++ < width - 1) cut.append(shown, at, size);
    });
    shown = cut + "…";
  }
  // This is a byte offset, while the id column is padded by characters to ten. The id "abc" gives
  // 3 + 2 + 7 = 12; the dash of an entry without a terminal, 3 bytes but one character, gives 3 +
  // 2 + 9 = 14.
  size_t start = c.sid.size() + 2;
  const size_t sid_runes = base::utf8::RuneCount(c.sid);
  if (sid_runes < 10) start += 10 - sid_runes;
  // If the name is not at the computed place, the line is returned without an underline instead of
  // having codes inserted somewhere else in it.
  if (line.compare(start, shown.size(), shown) != 0) return line;
  const std::string lowered = LowerText(shown);
  // Lowercasing can change the number of bytes of a character. The position found in the lowered
  // text is valid for the shown one only while both have the same length, so otherwise the
  // underline is given up.
  if (lowered.size() != shown.size()) return line;
  const size_t at = lowered.find(LowerText(query));
  if (at == std::string::npos) return line;
  const std::string q_lowered = LowerText(query);
  // The closing code goes in first: inserting the opening one earlier in the line would shift the
  // position of the end. It ends the underline alone and leaves the row's colour in force.
  line.insert(start + at + q_lowered.size(), "\x1b[24m");
  line.insert(start + at, "\x1b[4m");
  return line;
}

// Line ends at the end of the text are removed first, so "a\r\nb\r\n" gives two rows and not a
// third empty one. Blank rows in the middle are kept, and a text of nothing but line ends gives no
// rows.
std::vector<std::string> SplitRows(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find("\r\n", from);
    if (at == std::string::npos) {
      out.push_back(text.substr(from));
      return out;
    }
    out.push_back(text.substr(from, at - from));
    from = at + 2;
  }
}

// Colour and text are kept apart so that wrapping counts visible characters alone and each wrapped
// piece can be given the colour again.
struct FooterText {
  std::string fg, body;
};

// The order of the checks decides: a running probe hides a host already known, a known host goes
// before the route line, and with neither the text still says that relays are being probed.
// Without the relay switch the body is empty.
std::string FooterRelayBody(const Model& m) {
  if (!m.relay_switch) return {};
  if (m.footer_probing) return "  probing relays…";
  if (!m.footer_host.empty()) {
    std::string out = "  relay → gateway: " + display_text::Clean(m.footer_host) + " → " + display_text::Clean(m.footer_gw);
    if (!m.footer_latency.empty()) out += " · " + display_text::Clean(m.footer_latency);
    if (!m.footer_ttl.empty()) out += " · " + display_text::Clean(m.footer_ttl);
    return out;
  }
  if (m.route_line.empty()) return "  probing relays…";
  return "  relay → gateway: " + display_text::Clean(m.route_line);
}

// The first n code points of s.
std::string Runes(std::string_view s, size_t n) {
  size_t count = 0, end = 0;
  base::utf8::ForEachRune(s, [&](char32_t, size_t at, size_t size) {
    if (count++ < n) end = at + size;
  });
  return std::string(s.substr(0, end));
}

std::vector<std::string> WrapRunes(const std::string& text, const Model& m) {
  const size_t len = base::utf8::RuneCount(text);
  // With an unknown screen size, or when the text fits, it comes back as a single piece. That
  // holds for an empty text too, so RenderFooter still has a line on which to place the version.
  if (m.cols <= 0 || m.footer_rows <= 0 || len <= static_cast<size_t>(m.cols)) return {text};
  std::vector<std::string> chunks;
  std::string cur;
  int n = 0;
  base::utf8::ForEachRune(text, [&](char32_t, size_t at, size_t size) {
    cur.append(text, at, size);
    // Counts code points, not cells. At 80 columns 100 of them give pieces of 80 and 20, while 160
    // give two full pieces and no empty third.
    if (++n == m.cols) {
      chunks.push_back(std::move(cur));
      // After the move the string's content is unspecified, so it is cleared before the next piece
      // is collected.
      cur.clear();
      n = 0;
    }
  });
  if (!cur.empty()) chunks.push_back(std::move(cur));
  return chunks;
}

std::vector<std::string> RenderFooter(const Model& m, const Palette& p) {
  std::vector<FooterText> texts;
  for (const auto& line : base::strings::Split(m.notice, "\n")) {
    if (!line.empty()) texts.push_back({p.dim, "  " + display_text::Clean(line)});
  }
  if (!m.update_version.empty()) {
    const std::string client(build_channel::Names().Client);
    texts.push_back({p.accent, "  ↑ " + client + " " + display_text::Clean(m.update_version) + " available — run: " +
                                   client + " update"});
  }
  std::string relay = FooterRelayBody(m);
  int d = 0;
  // Reserves room for the version at the right. With 80 columns and a version of 5 characters d is
  // 75, and the relay text is cut to 73, so it always fits in one piece.
  if (!m.version.empty() && m.cols > 0 && m.footer_rows > 0) {
    const int e = static_cast<int>(base::utf8::RuneCount(m.version));
    d = std::max(m.cols - e, 1);
    // With fewer than two columns beside the version the text is dropped. This also keeps d − 2
    // from going negative, which as a size would become a huge number and cut nothing.
    relay = m.cols - e < 2 ? std::string() : Runes(relay, static_cast<size_t>(d - 2));
  }
  std::vector<std::string> out;
  for (const auto& t : texts) {
    for (const auto& chunk : WrapRunes(t.body, m)) out.push_back(t.fg + chunk + p.reset);
  }
  const auto chunks = WrapRunes(relay, m);
  for (size_t i = 0; i < chunks.size(); ++i) {
    std::string line = p.dim + chunks[i] + p.reset;
    if (i + 1 == chunks.size() && d > 0) {
      const int len = static_cast<int>(base::utf8::RuneCount(chunks[i]));
      // Pads so that text, spaces and version together make one column less than the screen: for
      // 30 characters of text and d = 75 that is 30 + 44 + 5 = 79. At least one space always stays
      // between them.
      line += std::string(static_cast<size_t>(std::max(d - len - 1, 1)), ' ') + p.dim + m.version + p.reset;
    }
    out.push_back(std::move(line));
  }
  return out;
}

// The two numbers are the first and last line of the selected item, counted from the start of the
// body; they stay 0 when neither an entry nor a harness is selected.
struct Body {
  std::vector<std::string> lines;
  int first = 0, last = 0;
};

// What every row of one paint shares: the name width, this client as the
// owner of connections, and the icons already looked up (each look-up takes
// a snapshot of the glyph set).
struct RowContext {
  int64_t now = 0;
  std::string own_fp;
  int name_width = 0;
  session_row::Principal me;
  std::vector<std::pair<std::string, std::string>> kind_icons, attention_icons;
  // Per holding daemon version: its short cleaned form, and whether it is
  // behind the daemon's (a list holds a handful of versions).
  struct Holder {
    std::string version, shown;
    bool behind = false;
  };
  std::vector<Holder> holders;

  RowContext(const Model& m, int64_t now_, std::string_view fp, int width)
      : now(now_), own_fp(fp), name_width(width), me(session_row::OwnPrincipal(fp, m.own_kind)) {}

  // The returned reference points into the vector and is valid until the next key is added to the
  // same memo, so callers copy the text at once. A linear search is enough for the few kinds there
  // are.
  template <class F>
  static const std::string& Memo(std::vector<std::pair<std::string, std::string>>& memo, const std::string& key,
                                 F&& look_up) {
    for (const auto& [k, v] : memo) {
      if (k == key) return v;
    }
    memo.emplace_back(key, look_up(key));
    return memo.back().second;
  }
  const std::string& KindIcon(const std::string& kind) {
    return Memo(kind_icons, kind, [](const std::string& k) { return session_row::KindIcon(k); });
  }
  const std::string& AttentionIcon(const std::string& kind) {
    return Memo(attention_icons, kind, [](const std::string& k) { return session_row::AttentionIcon(k); });
  }
  // The key is the holder's version alone, so the daemon version must be the same for all calls on
  // one context. If either version is empty the holder does not count as behind. The reference
  // lasts until another version is added.
  const Holder& HolderOf(const std::string& version, const std::string& daemon) {
    for (const auto& h : holders) {
      if (h.version == version) return h;
    }
    holders.push_back({version, display_text::Clean(build_version::Short(version)),
                       !version.empty() && !daemon.empty() && build_version::PtyBehind(version, daemon)});
    return holders.back();
  }
};

session_row::RowCells EntryCells(const Model& m, const Entry& e, RowContext& ctx) {
  const int64_t now = ctx.now;
  const std::string_view own_fp = ctx.own_fp;
  const int name_width = ctx.name_width;
  session_row::RowCells c;
  // Without a terminal there is nothing to read from the entry's info, so dashes fill the cells
  // and the status is fixed. The local id and the name width are set for both kinds below.
  if (!e.pty_found) {
    c.sid = "—";
    c.name = "—";
    c.status = "detached";
    c.size = "—";
  } else {
    const auto& info = e.pty;
    c.sid = display_text::Clean(session_row::Short(info.sid));
    c.name = display_text::Clean(info.name);
    const auto* att = info.attention ? &*info.attention : nullptr;
    c.status = session_row::VudoTagged(session_row::StatusText(RemoteState(info), att), info.vudo);
    c.last_output = Ago(now, info.last_output_at);
    c.created = Ago(now, info.created_at);
    if (att != nullptr) c.attn_icon = ctx.AttentionIcon(att->kind);
    c.opened_icon = ctx.KindIcon(protocol::OriginKind(info.opened_kind));
    const auto current = session_row::CurrentConnection(info);
    const bool has = current.has_value();
    // A static empty connection gives the reference below something to bind to when no connection
    // is current, so Row2Icons can be called either way.
    static const session_row::ConnInfo kNone;
    const session_row::ConnInfo& conn = has ? *current : kNone;
    if (has) {
      c.device = display_text::Clean(conn.device);
      c.via = display_text::Clean(conn.via);
    }
    std::tie(c.conn_mark, c.conn_icon) = session_row::Row2Icons(conn, info, ctx.me);
    // The check for an empty fingerprint keeps a client without one from matching a connection
    // that has none either.
    c.mine = has && !own_fp.empty() && own_fp == conn.fp;
    c.size = session_row::SessionSize(info);
    c.viewers = info.viewers;
    const auto& holder = ctx.HolderOf(info.holder_version, m.ravudid_version);
    c.pty_version = holder.shown;
    c.older_holder = holder.behind;
  }
  c.local_id = e.local_id;
  c.name_width = name_width;
  return c;
}

std::vector<std::string> EntryLines(const Model& m, const Entry& e, const session_row::RowCells& c,
                                    const session_row::RowSegments& seg, bool selected, const Palette& base_palette,
                                    const glyph::Set& g) {
  const bool purging = m.IsPurging(e);
  const Palette p = purging ? PurgingPalette(base_palette) : base_palette;
  // Being the current session goes before the colour of the entry's state; selection below
  // replaces both.
  const std::string row_fg = m.IsCurrent(e) ? p.current : StateFG(EntryStateOf(e), p);
  std::string prefix = "  ", name_fg = row_fg, pty_fg = c.older_holder ? p.behind : row_fg, self_fg = p.connected,
              second_fg = p.dim;
  if (selected) {
    prefix = p.accent + std::string(kSelMark) + p.reset + " ";
    name_fg = pty_fg = self_fg = second_fg = p.accent;
  }
  // Must come after the selection block, whose mark it replaces. A row being purged but not
  // selected shows no spinner, and without a spinner text the usual mark stays.
  if (purging && selected && !m.purging.spinner.empty()) prefix = m.purging.spinner + " ";
  // The underline is applied to the column segment alone, before any colour code is added, because
  // the name is found by its byte offset from the start of that segment.
  std::string text = prefix + name_fg + UnderlineMatch(seg.columns, c, m.query()) + p.reset + pty_fg + seg.pty + p.reset;
  if (!seg.self.empty()) text += self_fg + seg.self + p.reset;
  text += TrailingMarks(e, g);
  text += "\r\n  " + second_fg + seg.left + p.reset;
  if (!seg.route.empty()) text += second_fg + seg.route + p.reset;
  text += second_fg + seg.tail + p.reset + "\r\n";
  return SplitRows(std::move(text));
}

}  // namespace

void Render(const std::function<void(std::string_view)>& write, Model& m, int64_t now, std::string_view own_fp,
            const Palette& p) {
  if (m.OnQuotaTab()) {
    RenderQuota(write, m, now, p);
    return;
  }
  // Comes before anything reads the cursor, since the top row, the selected entry and the stretch
  // below all compare positions with it.
  m.ClampCursor();
  const glyph::Set& g = glyph::Now();
  const int name_width = session_row::NameWidthFor(m.cols);
  const auto& entries = m.entries();
  // Every entry is measured, shown or not, so the body keeps its width
  // across tabs and searches. The segments are what Rows2 joins; they are
  // measured in one reused set, and made again for the few rows drawn.
  session_row::RowSegments s;
  int width = session_row::RowWidthFor(name_width);
  RowContext ctx(m, now, own_fp, name_width);
  // The pin mark hangs after its row and is left out of the measure: a pin
  // is toggled in place, and the rules under the user's eye keep their width.
  const int no_record_width = 1 + text_width::String(g.NoRecord);
  for (const auto& e : entries) {
    session_row::SegmentsInto(EntryCells(m, e, ctx), s);
    const int one = text_width::String(s.columns) + text_width::String(s.pty) + text_width::String(s.self) +
                    (e.HasRecord() ? 0 : no_record_width);
    const int two = text_width::String(s.left) + text_width::String(s.route) + text_width::String(s.tail);
    // The widest line of all entries wins over the standard row width. Rules and section dividers
    // are drawn to this width, so they are as long as the longest row.
    width = std::max({width, one, two});
  }

  const auto header = RenderHeader(m, p, g, name_width, width);
  Body body;
  if (m.pair_header.active || m.auth.active) body.lines.emplace_back();
  const int selected = m.SelectedEntryIndex();
  // Starts at a value different from the first section's rank, so the first group gets its divider
  // too. A divider is added at each change of rank, which relies on Visible returning the entries
  // grouped.
  int prev_rank = -1;
  // Entry rows are drawn only where the window will show them; the others
  // keep two empty placeholder lines, which the paint never reaches.
  std::vector<std::pair<int, int>> placed;  // entry index, its first line
  for (const int i : m.Visible()) {
    const Entry& e = entries[static_cast<size_t>(i)];
    const int rank = EntrySectionRank(e);
    if (rank != prev_rank) {
      for (auto& l : SectionDivider(rank, width)) body.lines.push_back(std::move(l));
      prev_rank = rank;
    }
    const int first = static_cast<int>(body.lines.size());
    placed.emplace_back(i, first);
    // The two lines are reserved now so that every later line has its final index before the
    // window is known; the text is filled in at the end for the rows that show.
    body.lines.resize(body.lines.size() + 2);
    if (auto shown = ShownLine(m, e); !shown.empty()) body.lines.push_back(std::move(shown));
    if (i == selected) {
      body.first = first;
      // Taken after the optional extra line and before the blank separator, so the window keeps
      // the former in view with the selected entry and ignores the latter.
      body.last = static_cast<int>(body.lines.size()) - 1;
    }
    body.lines.emplace_back();
  }
  const int before = static_cast<int>(body.lines.size());
  auto [harness_lines, harness_selected] = RenderHarnesses(m, m.cols > 0 ? m.cols : width + 2, width);
  for (auto& l : harness_lines) body.lines.push_back(std::move(l));
  // The harness section reports its selected line relative to itself, hence the added offset. A
  // negative number means no harness is selected, and the span set by the entries stays.
  if (harness_selected >= 0) body.first = body.last = before + harness_selected;

  list_frame::Frame frame;
  frame.top_line = TabBar(m, p);
  frame.panel = SessionBox(m, p);
  const auto layout = list_frame::NewBoxLayout(
      list_frame::BoxHeight(static_cast<int>(frame.panel.panel_lines.size()), 0), m.footer_rows, m.cols,
      static_cast<int>(header.size()), 5);
  const int total = static_cast<int>(body.lines.size());
  // Has to run before the window is placed: both the trial placement below and the real one use
  // this stretched span.
  std::tie(frame.cursor_first, frame.cursor_last) = list_frame::Stretch(
      body.first, body.last, m.cursor() <= 0, m.cursor() >= m.LastRow(), layout.body_count, total);
  int from = 0, to = total;
  if (!layout.Unbounded()) {
    // Placed on a copy, so m.view is still unchanged when Paint places it. If the inputs here
    // differed from those Paint uses, rows could be shown with their empty placeholders.
    list_frame::Viewport probe = m.view;  // Paint places the real one the same way
    const auto shown = probe.Place(total, layout.body_count, frame.cursor_first, frame.cursor_last);
    from = shown.start;
    to = shown.end;
  }
  for (const auto& [i, first] : placed) {
    // Skips an entry when both its lines are above the window or its first is at or below the end.
    // With a window starting at 10, an entry at 9 is drawn because its second line shows, and one
    // at 8 is not.
    if (first + 1 < from || first >= to) continue;
    const Entry& e = entries[static_cast<size_t>(i)];
    const auto cells = EntryCells(m, e, ctx);
    session_row::SegmentsInto(cells, s);
    auto lines = EntryLines(m, e, cells, s, i == selected, p, g);
    // Two lines are reserved per entry and the optional extra line may follow directly, so a third
    // one must not be written here.
    for (size_t k = 0; k < lines.size() && k < 2; ++k) body.lines[static_cast<size_t>(first) + k] = std::move(lines[k]);
  }
  frame.head_rows = header;
  frame.body_lines = std::move(body.lines);
  frame.foot_lines = RenderFooter(m, p);
  // The same number of footer slots as given to the box layout above; the two have to change
  // together, or the window worked out here would not match the painted one.
  frame.foot_slots = 5;
  list_frame::Paint(write, m.footer_rows, m.cols, &m.view, frame);
}

std::pair<std::string, std::vector<ListedRow>> Listing(const std::vector<Entry>& entries, Tab tab, int64_t now,
                                                       std::string_view own_fp, std::string_view own_kind,
                                                       const Palette& p, std::string_view daemon_version, int cols) {
  // A temporary model gives the listing the same order, tab filter and cells as the screen.
  // Nothing is painted, so no window or cursor is involved.
  Model m(PartitionEntriesByState(entries), "", "");
  m.own_kind = std::string(own_kind);
  m.SetTab(tab);
  m.ravudid_version = std::string(daemon_version);
  m.cols = cols;
  const glyph::Set& g = glyph::Now();
  const int name_width = session_row::NameWidthFor(cols);
  std::string header = ColumnHeader(p, name_width, 0, false)[0];
  std::vector<ListedRow> rows;
  RowContext ctx(m, now, own_fp, name_width);
  for (const int i : m.Visible()) {
    const Entry& e = m.entries()[static_cast<size_t>(i)];
    const auto cells = EntryCells(m, e, ctx);
    // Passed as not selected, so every row keeps its state colour and has the plain two-space
    // indent.
    const auto lines = EntryLines(m, e, cells, session_row::Segments(cells), false, p, g);
    ListedRow r;
    // The full id as stored, not the shortened and cleaned form shown in the row, so the caller
    // can tell rows apart by it.
    r.sid = e.pty.sid;
    if (!lines.empty()) r.lines[0] = lines[0];
    if (lines.size() > 1) r.lines[1] = lines[1];
    rows.push_back(std::move(r));
  }
  return {std::move(header), std::move(rows)};
}

}  // namespace vantel::picker
