#include "cli/app/route_list/route_list.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/dock/dock.h"
#include "cli/app/attach_ends/attach_rbox.h"
#include "cli/app/attach_ends/attach_verdict.h"
#include "cli/app/transport/transport.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"
#include "cli/internal/routes/quillane_matrix/pick.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route_requests/route_requests.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"
#include "cli/internal/screen_text/view_style/view_style.h"

namespace vantel::app::route_list {

namespace {

using attach::AttachSession;
using transport::TransportNotice;
using transport_target::Kind;

constexpr unsigned char kEsc = 27;

using attach::SessionWriter;

relay_pref::ListView ViewOf(const Box& box) {
  relay_pref::ListView view;
  if (box.rs) view = box.rs->uiSnapshot();
  view.show_address = true;
  return view;
}

bool AllHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::string KindWord(Kind k) {
  switch (k) {
    case Kind::kSSH: return "ssh";
    case Kind::kLocal: return "local";
    default: return "relay";
  }
}

std::pair<std::string, std::string> RowBody(const relay_pref::ListView& view, const Box& box, const Row& row) {
  if (row.is_relay) {
    relay_pref::StyledRow r = view.RenderRow(row.row, row.current);
    return {r.style, r.text};
  }
  if (row.target.kind == Kind::kLocal) {
    const std::string name = box.box->Name.empty() ? box.box->ID : box.box->Name;
    return {"", relay_pref::PlainRow(display_text::Clean(name) + ".local", "local", row.current)};
  }
  return {"", relay_pref::PlainRow(display_text::Clean(row.target.host), "ssh", row.current)};
}

// One byte of the attach's keys, and whether another one is already there.
std::optional<unsigned char> NextByte(terminal_io::KeySource& keys) {
  std::string& pending = keys.Pending();
  while (pending.empty()) {
    std::optional<std::string> chunk = keys.Chunks().Recv();
    if (!chunk) return std::nullopt;
    pending += *chunk;
  }
  const auto b = static_cast<unsigned char>(pending.front());
  pending.erase(0, 1);
  return b;
}

bool Introducer(char c) { return std::string_view("[OPX]^_").find(c) != std::string_view::npos; }

terminal_io::KeySource& KeysOf(AttachSession& s) {
  if (s.args.keys != nullptr) return *s.args.keys;
  (void)terminal_io::stdinChunks();  // the reader runs from the first use on
  return terminal_io::Stdin();
}

std::optional<TransportList> OpenTransportList(AttachSession& s, std::string message, const Box& box,
                                               SessionWriter& out) {
  TransportList list{.tb = box, .connected = attach::IsConnected(s), .message = std::move(message), .out = &out};
  if (ListRows(box, list.connected).first.empty()) return std::nullopt;
  if (box.rs) {
    // The route matrix is read again, so the list shows what the relay tool
    // publishes now.
    box.rs->refresh();
    const std::string warning = box.rs->takeInitWarning();
    if (!list.message.empty() && !warning.empty()) {
      list.message += " · " + warning;
    } else if (list.message.empty()) {
      list.message = warning;
    }
  }
  list.StartOnCurrent();
  return list;
}

}  // namespace

std::pair<std::vector<Row>, relay_pref::ListView> ListRows(const Box& box, bool connected) {
  relay_pref::ListView view = ViewOf(box);
  std::vector<Row> rows;
  if (!box.box) return {rows, view};
  for (const relay_pref::Row& r : relay_pref::Rows(view.prefs, view.faces)) {
    Target t{.kind = Kind::kRelay, .relay = r.id, .gateway = box.box->GatewayFP};
    if (r.face) t.pick = r.face->Pick;
    rows.push_back({.target = std::move(t), .row = r, .is_relay = true});
  }
  for (const std::string& host : box.box->SSHHosts) rows.push_back({.target = {.kind = Kind::kSSH, .host = host}});
  if (box.box->Local) rows.push_back({.target = {.kind = Kind::kLocal}});
  for (Row& r : rows) r.current = box.IsCurrent(connected, r.target);
  return {rows, view};
}

std::string FaceRefusal(const relay_pref::Row& row) {
  if (!row.face) return "";
  const std::string addr = display_text::Clean(
      row.face->Address.empty() ? quillane_matrix::SplitPickToken(row.face->Pick).address : row.face->Address);
  if (row.stale) return addr + " is stale — not published; ⏎ cannot switch to it";
  if (!row.face->Dialable) return addr + " is not dialable; ⏎ cannot switch to it";
  return "";
}

std::string TransportList::Bar() const {
  std::vector<std::string> keys = {view_style::Key("move", "↑↓"), view_style::Key("switch", "⏎")};
  if (tb.rs) {
    for (auto [name, key] : {std::pair{"prio", "K/J"}, {"skip", "s"}, {"pin", "i"}, {"auto", "a"}, {"probe", "p"}}) {
      keys.push_back(view_style::Key(name, key));
    }
  }
  keys.push_back(view_style::Key("keep", "esc"));
  return view_style::Bar("transport", keys);
}

std::vector<std::string> TransportList::Bottom(const relay_pref::ListView& view) const {
  std::vector<std::string> lines;
  std::string first = message;
  if (first.empty() && tb.rs) first = tb.rs->stalePickNote();
  if (!first.empty()) lines.push_back(display_text::Clean(first));
  if (tb.rs) {
    std::string key = tb.rs->gateway();
    if (key.size() > 8 && AllHex(key)) key.resize(8);
    lines.push_back(base::Sprintf("gateway %s (%s)", display_text::Clean(tb.rs->displayLabel()),
                                  display_text::Clean(key)));
  }
  constexpr std::string_view kKeys = "⏎ switches this session · esc keeps the current route";
  lines.push_back(view.prefs.relays.empty() ? std::string(kKeys)
                                            : relay_pref::DialsFirst(view) + " · " + std::string(kKeys));
  return lines;
}

void TransportList::Render() {
  auto [rows, view] = ListRows(tb, connected);
  cursor = std::max(std::min(cursor, static_cast<int>(rows.size()) - 1), 0);
  std::string text = "\033[?25l\033[2J\033[H" + Bar() + "\r\n\r\n" + relay_pref::ColumnHeader() + "\r\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto [style, body] = RowBody(view, tb, rows[i]);
    text += view_style::Row(static_cast<int>(i) == cursor, style, body) + "\r\n";
  }
  text += "\r\n";
  for (const std::string& line : Bottom(view)) text += "\033[2m  " + line + "\033[0m\r\n";
  if (out) (void)out->Write(text);
}

std::optional<Row> TransportList::RowAt() const {
  std::vector<Row> rows = ListRows(tb, connected).first;
  if (cursor < 0 || cursor >= static_cast<int>(rows.size())) return std::nullopt;
  return rows[static_cast<std::size_t>(cursor)];
}

std::optional<Row> TransportList::Enter() {
  std::optional<Row> row = RowAt();
  if (!row) return std::nullopt;
  if (row->is_relay) {
    if (std::string refusal = FaceRefusal(row->row); !refusal.empty()) {
      message = refusal;
      return std::nullopt;
    }
    // ⏎ makes the relay (on a dialable face, that face) the gateway's chosen
    // one on disk, whether or not the switch then goes through.
    if (tb.rs) (void)tb.rs->uiPin(cursor);
  }
  return row;
}

void TransportList::RelayKey(unsigned char key) {
  std::optional<Row> row = RowAt();
  if (!row || !row->is_relay || !tb.rs) {
    message = "s, i, K/J work on relay rows — ⏎ switches to " + (row ? KindWord(row->target.kind) : "relay");
    return;
  }
  message.clear();
  switch (key) {
    case '+':
    case 'K': cursor = tb.rs->moveRow(cursor, true); break;
    case '-':
    case 'J': cursor = tb.rs->moveRow(cursor, false); break;
    case 'i': {
      const relay_select::DialTarget t = tb.rs->uiPin(cursor);
      if (!t.relay.empty()) message = "pinned " + display_text::Clean(t.pick.empty() ? t.relay : t.pick);
      break;
    }
    case 's':
      if (base::Error err = tb.rs->uiToggleSkipRow(cursor)) message = err.Text();
      break;
    default: break;
  }
}

void TransportList::Probe(bool clear_first) {
  if (!tb.rs) return;
  if (clear_first) tb.rs->uiClearPin();
  message = base::Sprintf("probing %d relay(s)…", static_cast<int>(tb.rs->uiSnapshot().prefs.relays.size()));
  Render();
  message = tb.rs->probeNow();
}

std::pair<std::optional<Row>, bool> TransportList::HandleKey(unsigned char key) {
  switch (key) {
    case '\r':
    case '\n': {
      std::optional<Row> row = Enter();
      return {row, row.has_value()};
    }
    case 'j':
      ++cursor;
      message.clear();
      return {std::nullopt, false};
    case 'k':
      --cursor;
      message.clear();
      return {std::nullopt, false};
    case '+':
    case 'K':
    case '-':
    case 'J':
    case 'i':
    case 's': RelayKey(key); return {std::nullopt, false};
    case 'a': Probe(true); return {std::nullopt, false};
    case 'p': Probe(false); return {std::nullopt, false};
    case 'q': return {std::nullopt, true};
    default: return {std::nullopt, false};
  }
}

std::optional<Row> TransportList::Run(terminal_io::KeySource& keys) {
  key_parse::ArrowReader reader;
  for (;;) {
    Render();
    // Bytes a render does not wait for: a whole arrow sequence is read
    // before the next screen.
    for (;;) {
      std::optional<unsigned char> b = NextByte(keys);
      if (!b) return std::nullopt;
      if (*b == kEsc && !reader.InSequence()) {
        const std::string& pending = keys.Pending();
        // A bare Esc, or an escape before a byte that starts no sequence.
        if (pending.empty() || !Introducer(pending.front())) return std::nullopt;
      }
      const key_parse::ArrowResult r = reader.Feed(*b);
      if (r == key_parse::ArrowNone || r == key_parse::ArrowLeft || r == key_parse::ArrowRight) continue;
      const unsigned char key = r == key_parse::ArrowUp ? 'k' : r == key_parse::ArrowDown ? 'j' : *b;
      auto [row, done] = HandleKey(key);
      if (done) return row;
      break;
    }
  }
}

void TransportList::StartOnCurrent() {
  std::vector<Row> rows = ListRows(tb, connected).first;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].current) {
      cursor = static_cast<int>(i);
      return;
    }
  }
}

std::string RunTransportPicker(AttachSession& s, bool this_only, const std::string& message, const Box& box) {
  SessionWriter out(s);
  std::optional<TransportList> list = OpenTransportList(s, message, box, out);
  if (!list) return TransportNotice("this box has no other route");
  const std::vector<transport_target::Choice> choices = box.Choices(list->connected);
  s.pager_open.store(true);
  dock::yieldDockRegion(s);
  (void)out.Write("\033[?1049h\033[?25l");
  std::optional<Row> row = list->Run(KeysOf(s));
  attach_ends::LeaveModalScreen(s, "\033[?25h\033[?1049l", /*restore=*/false);
  if (!row) {
    for (const transport_target::Choice& c : choices) {
      if (c.current) return TransportNotice("kept " + c.target.display());
    }
    return TransportNotice("kept the current route");
  }
  base::Result<Target> prepared = box.Prepare(row->target);
  if (!prepared.ok()) {
    return TransportNotice(base::Sprintf("%s — refused: %v", row->target.display(), prepared.error()));
  }
  std::string notice = transport::BeginTransport(s, nullptr, box, *prepared);
  if (!this_only) notice += route_requests::Announce(box, *prepared);
  return notice;
}

bool HasOtherRoute(bool connected) {
  base::Result<Box> box = transport_target::LoadBare();
  if (!box.ok()) return false;
  // No selector is built for the question: the installed one counts when it
  // is this box's gateway's.
  if (std::shared_ptr<relay_select::Selector> rs = relay_select::Current(); rs && rs->gateway() == box->box->GatewayFP) {
    box->rs = rs;
  }
  // A gateway whose relays are not loaded may still offer some.
  if (!box->box->GatewayFP.empty() && !box->rs) return true;
  for (const transport_target::Choice& c : box->Choices(connected)) {
    if (!c.current) return true;
  }
  return false;
}

void TransportFromBox(AttachSession& s) {
  base::Result<Box> box = transport_target::Load(s.args.socket);
  if (!box.ok()) return;
  SessionWriter out(s);
  std::optional<TransportList> list = OpenTransportList(s, "", *box, out);
  if (!list) return;
  attach_ends::enterBoxModal(s);
  dock::yieldDockRegion(s);
  std::optional<Row> row = list->Run(KeysOf(s));
  attach_ends::LeaveModalScreen(s, "\033[?25h\033[?1049l", /*restore=*/true);
  if (row) SwitchFromBox(s, *box, row->target);
}

void SwitchFromBox(AttachSession& s, const Box& box, const Target& target) {
  base::Result<Target> prepared = box.Prepare(target);
  if (!prepared.ok()) {
    transport::Notify(s, TransportNotice(base::Sprintf("%s — refused: %v", target.display(), prepared.error())));
    return;
  }
  // The route the waiting reconnect already tries: dialled again at once,
  // the relay daemon first forgetting what it held for the relay.
  if (!attach::IsConnected(s) && box.IsCurrent(false, *prepared)) {
    if (prepared->kind == Kind::kRelay) (void)quillane_transport::ResetRelay(s.args.socket, prepared->relay);
    (void)s.run.force_redial.TrySend(session::Pulse{});
    transport::Notify(s, TransportNotice(prepared->display() + " — redialling"));
    return;
  }
  AttachSession* raw = &s;
  (void)transport::BeginTransport(
      s, [raw](const transport::Outcome& o) { transport::Notify(*raw, o.notice); }, box, *prepared);
}

void InstallRouteList() { transport::RouteListStep() = RunTransportPicker; }

void WireRouteList(AttachSession& s) {
  AttachSession* raw = &s;  // the hooks live in the record: no owning pointer
  s.rbox.wire.offersTransport = [raw](AttachSession&) { return HasOtherRoute(attach::IsConnected(*raw)); };
  s.rbox.wire.transportFromBox = [](AttachSession& a) { TransportFromBox(a); };
}

}  // namespace vantel::app::route_list
