// Golden screens of the picker: a fixture (the daemon's session list as it
// is sent, the local records, the pins, the header fields, the terminal size
// and the glyph set) becomes a Model, Render's bytes are fed to the emulator
// at that size, and the screen is written out as text with the colours of
// its cells. Header only: shared by the tests and the picker-screen tool.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/result.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/harnesses/harness_row/harness_row.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/sessions/picker/picker.h"
#include "core/protocol/session.h"
#include "headless-term/screen_text_testutil.h"
#include "headless-term/terminal.h"

namespace vantel::picker::testutil {

struct FixturePins {
  std::vector<std::string> local;
  std::vector<std::string> sids;
};
VANTEL_JSON(FixturePins, (local, "local", base::json::omitempty), (sids, "sids", base::json::omitempty))

struct FixtureHarness {
  std::string project, name, state, attention, live, writer;
  bool running = false;
};
VANTEL_JSON(FixtureHarness, (project, "project"), (name, "name"), (state, "state", base::json::omitempty),
            (attention, "attention", base::json::omitempty), (live, "live", base::json::omitempty),
            (writer, "writer", base::json::omitempty), (running, "running", base::json::omitempty))

// The header and footer fields the run loop fills.
struct FixtureHeader {
  std::string version, ravudid_version, ravudid_update, gateway_label, user_label, via, route_line, notice,
      update_version, own_kind, footer_host, footer_gw, footer_latency, footer_ttl;
  bool gateway_switch = false, relay_switch = false, devices = false, footer_probing = false;
};
VANTEL_JSON(FixtureHeader, (version, "version", base::json::omitempty),
            (ravudid_version, "ravudid_version", base::json::omitempty),
            (ravudid_update, "ravudid_update", base::json::omitempty),
            (gateway_label, "gateway_label", base::json::omitempty), (user_label, "user_label", base::json::omitempty),
            (via, "via", base::json::omitempty), (route_line, "route_line", base::json::omitempty),
            (notice, "notice", base::json::omitempty), (update_version, "update_version", base::json::omitempty),
            (own_kind, "own_kind", base::json::omitempty), (footer_host, "footer_host", base::json::omitempty),
            (footer_gw, "footer_gw", base::json::omitempty), (footer_latency, "footer_latency", base::json::omitempty),
            (footer_ttl, "footer_ttl", base::json::omitempty),
            (gateway_switch, "gateway_switch", base::json::omitempty),
            (relay_switch, "relay_switch", base::json::omitempty), (devices, "devices", base::json::omitempty),
            (footer_probing, "footer_probing", base::json::omitempty))

struct Fixture {
  std::string base;  // a fixture in the same folder whose members this one overrides
  int cols = 80;
  int rows = 24;
  std::string glyphs;  // "text" for the plain-text set; else emoji
  int64_t now = 0;
  std::string own_fp;
  std::string bound_id, bound_sid;
  protocol::SessionListResponse list;  // as the daemon sends it
  std::vector<local_session::Meta> records;
  FixturePins pins;
  FixtureHeader header;
  bool auth = false;
  std::string auth_detail;
  int tab = 0;
  std::string query;
  bool searching = false;
  std::string select_sid;  // the cursor goes to this entry; else the new-session row
  std::vector<FixtureHarness> harnesses;
  std::string harness_notice, harness_notice_narrow, shown_harness;
};
VANTEL_JSON(Fixture, (base, "base", base::json::omitempty), (cols, "cols"), (rows, "rows"), (glyphs, "glyphs", base::json::omitempty), (now, "now"),
            (own_fp, "own_fp", base::json::omitempty), (bound_id, "bound_id", base::json::omitempty),
            (bound_sid, "bound_sid", base::json::omitempty), (list, "list"),
            (records, "records", base::json::omitempty), (pins, "pins", base::json::omitempty),
            (header, "header", base::json::omitempty), (auth, "auth", base::json::omitempty),
            (auth_detail, "auth_detail", base::json::omitempty), (tab, "tab", base::json::omitempty),
            (query, "query", base::json::omitempty), (searching, "searching", base::json::omitempty),
            (select_sid, "select_sid", base::json::omitempty), (harnesses, "harnesses", base::json::omitempty),
            (harness_notice, "harness_notice", base::json::omitempty),
            (harness_notice_narrow, "harness_notice_narrow", base::json::omitempty),
            (shown_harness, "shown_harness", base::json::omitempty))

inline base::Result<Fixture> LoadFixture(const std::string& path, int depth = 0) {
  VANTEL_ASSIGN_OR_RETURN(std::string text, base::ReadRegularFile(path, 1 << 20));
  Fixture f;
  if (base::Error err = base::json::Unmarshal(text, f)) return err;
  if (f.base.empty() || depth > 4) return f;
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  VANTEL_ASSIGN_OR_RETURN(Fixture merged, LoadFixture(dir + "/" + f.base, depth + 1));
  // Members present here replace the base's; the rest stay.
  if (base::Error err = base::json::Unmarshal(text, merged)) return err;
  return merged;
}

// The list builder's join, as far as a fixture needs it: each record with
// the daemon's session of its sid (when listed), then the daemon's sessions
// no record names; pins by record id or, without a record, by sid; sorted
// and grouped.
inline std::vector<Entry> Entries(const Fixture& f) {
  std::vector<Entry> out;
  std::map<std::string, bool> named;
  auto contains = [](const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  for (const auto& r : f.records) {
    Entry e;
    e.local_id = r.LocalID;
    e.name = r.Name;
    e.created_at = r.CreatedAt;
    e.last_used_at = r.LastUsedAt;
    e.pty.sid = r.PtySid;
    for (const auto& s : f.list.sessions) {
      if (s.sid == r.PtySid) {
        e.pty = s;
        e.pty_found = true;
      }
    }
    e.pinned = contains(f.pins.local, r.LocalID);
    named[r.PtySid] = true;
    out.push_back(std::move(e));
  }
  for (const auto& s : f.list.sessions) {
    if (named.count(s.sid)) continue;
    Entry e;
    e.pty = s;
    e.pty_found = true;
    e.pinned = contains(f.pins.sids, s.sid);
    out.push_back(std::move(e));
  }
  SortEntries(out);
  return PartitionEntriesByState(std::move(out));
}

inline void UseGlyphs(const Fixture& f) {
  glyph::Use(glyph::For(f.glyphs == "text" ? glyph::ModeText : glyph::ModeEmoji));
}

inline Model BuildModel(const Fixture& f) {
  Model m(Entries(f), f.bound_id, f.bound_sid);
  const auto& h = f.header;
  m.version = h.version;
  m.ravudid_version = h.ravudid_version;
  m.ravudid_update = h.ravudid_update;
  m.gateway_label = h.gateway_label;
  m.user_label = h.user_label;
  m.via = h.via;
  m.route_line = h.route_line;
  m.notice = h.notice;
  m.update_version = h.update_version;
  m.own_kind = h.own_kind;
  m.footer_host = h.footer_host;
  m.footer_gw = h.footer_gw;
  m.footer_latency = h.footer_latency;
  m.footer_ttl = h.footer_ttl;
  m.gateway_switch = h.gateway_switch;
  m.relay_switch = h.relay_switch;
  m.devices = h.devices;
  m.footer_probing = h.footer_probing;
  m.cols = f.cols;
  m.footer_rows = f.rows;
  m.auth.active = f.auth;
  m.auth.detail = f.auth_detail;
  for (const auto& fh : f.harnesses) {
    harness_row::Row r;
    r.project = fh.project;
    r.name = fh.name;
    r.state = fh.state;
    r.attention = fh.attention;
    r.live = fh.live;
    r.writer = fh.writer;
    r.running = fh.running;
    r.shown = !f.shown_harness.empty() && r.Ref() == f.shown_harness;
    m.harnesses.push_back(std::move(r));
  }
  harness_row::Sort(m.harnesses);
  m.harness_notice = {f.harness_notice, f.harness_notice_narrow};
  m.shown_harness = f.shown_harness;
  m.SetFilter(::vantel::picker::Filter{f.tab, f.query, f.searching});
  m.SelectNew();
  if (!f.select_sid.empty()) {
    Entry want;
    want.pty.sid = f.select_sid;
    m.SelectEntry(want);
  }
  return m;
}

inline std::string RenderBytes(Model& m, const Fixture& f) {
  std::string out;
  Render([&](std::string_view s) { out.append(s); }, m, f.now, f.own_fp, DefaultPalette());
  return out;
}

using term::testutil::ColourName;
using term::testutil::ScreenText;

// The fixture's screen, as ScreenText prints it.
inline base::Result<std::string> FixtureScreen(const std::string& path, bool colours) {
  VANTEL_ASSIGN_OR_RETURN(Fixture f, LoadFixture(path));
  UseGlyphs(f);
  Model m = BuildModel(f);
  const std::string bytes = RenderBytes(m, f);
  glyph::Use(glyph::For(glyph::ModeEmoji));
  return ScreenText(bytes, f.rows, f.cols, colours);
}

}  // namespace vantel::picker::testutil
