// The ssh hosts page of one box: its hosts in order with the one in use
// marked, and keys that pick the box over a host, reorder, pin, add, move a
// host to another box and remove one. The page runs its own small loop on
// the picker's key source; every change passes the access guard and is
// saved at once.
#include <algorithm>
#include <set>
#include <string>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "cli/app/box_picker/box_picker.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/screen_text/view_style/view_style.h"
#include "cli/internal/config/ssh_routes/ssh_routes.h"

namespace vantel::app::box_picker {

namespace {

constexpr unsigned char kEsc = 27;
constexpr std::string_view kEmDash = "—";
constexpr std::string_view kEllipsis = "…";

// Cut to keep runes and an ellipsis when longer than width runes, then
// padded with blanks to width runes.
std::string FitRunes(std::string_view text, std::size_t width) {
  // Widths count runes, not bytes, so a multi-byte name is never cut in the middle of a character.
  // Text that fits exactly is left whole.
  std::string out(text);
  if (base::utf8::RuneCount(out) > width) {
    std::size_t i = 0;
    // Stops at width - 1 runes to leave room for the ellipsis: "abcdefghij" at width 7 keeps
    // "abcdef" and becomes "abcdef…".
    for (std::size_t n = 0; n + 1 < width && i < out.size(); ++n) {
      // A step of at least one byte keeps the loop moving even if a decode reports size zero.
      i += std::max<std::size_t>(base::utf8::DecodeRune(std::string_view(out).substr(i)).size, 1);
    }
    out = out.substr(0, i) + std::string(kEllipsis);
  }
  return base::Sprintf("%-*s", static_cast<int>(width), out);
}

std::string Dim(std::string_view text) {
  return std::string(view_style::kDim) + std::string(text) + std::string(view_style::kReset);
}

std::string Or(std::string_view text, std::string_view fallback) {
  return std::string(text.empty() ? fallback : text);
}

}  // namespace

// ---- drawing

list_frame::FrameBox HostViewBox(std::string_view label, int hosts, std::string_view message) {
  list_frame::FrameBox box;
  box.title_text = std::string(label) + " · " + Plural(hosts, "ssh host", "ssh hosts");
  // The message of the last key takes the place of the standing hint, so an empty message brings
  // the hint back. It is cleaned first because it can carry typed names and error text.
  box.panel_lines.push_back(
      Dim(message.empty() ? "row 1 is the host used · SOCKET is discovered, not typed" : display_text::Clean(message)));
  return box;
}

std::string HostSocketCell(const HostRow& row) {
  return row.Socket.empty() ? std::string(kEmDash) : display_text::Clean(row.Socket);
}

// Draws the whole page from the rows it is handed and reads no picker state. Each column falls
// back to a dash when its field is empty, so a row keeps its shape whatever is known about the
// host.
void RenderHostList(const std::function<void(std::string_view)>& out, std::pair<int, int> size,
                    list_frame::Viewport* view, const std::vector<HostRow>& rows, int cursor,
                    std::string_view pinned_host, const list_frame::FrameBox& box) {
  list_frame::Frame f;
  f.top_line = view_style::Bar("ssh hosts", {view_style::Key("move", "↑↓"), view_style::Key("prio", "K/J"),
                                             view_style::Key("pin", "i"), view_style::Key("add", "a"),
                                             view_style::Key("rm", "x"), view_style::Key("to box", "m")});
  f.panel = box;
  // The column widths 20, 11, 7 and 22 repeat the FitRunes widths of the rows below; change both
  // together or the headings drift from their columns.
  f.head_rows = {Dim(base::Sprintf("   # %-20s %-11s %-7s %-22s", "HOST", "STATUS", "LAT", "SOCKET")), ""};
  if (rows.empty()) f.body_lines.push_back("  " + Dim(kNoHostsOnBox));
  const glyph::Set& g = glyph::Now();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const HostRow& r = rows[i];
    // Without a pinned host the first row counts as pinned, so reordering then changes which host
    // is marked. With one, the mark follows the alias wherever it moves, and a pin that matches no
    // row marks none.
    const bool pinned = pinned_host.empty() ? i == 0 : r.Alias == pinned_host;
    const std::string host = display_text::Clean(Or(r.Display, Or(r.Alias, kEmDash)));
    const std::string line = base::Sprintf("%2d %s %s %s %s %s", static_cast<int>(i) + 1, FitRunes(host, 20),
                                           FitRunes(Or(r.Status, kEmDash), 11), FitRunes(Or(r.Lat, kEmDash), 7),
                                           FitRunes(HostSocketCell(r), 22), pinned ? g.Pinned + " pinned" : "");
    f.body_lines.push_back(view_style::Row(static_cast<int>(i) == cursor, "", line));
  }
  f.cursor_first = f.cursor_last = std::max(cursor, 0);
  // The size arrives as columns then lines, while Paint takes lines first.
  const auto [cols, lines] = size;
  list_frame::Paint(out, lines, cols, view, f);
}

// Turns one input byte into a page key. The second value is true when there is nothing to act on:
// the byte is part of an unfinished sequence, or it was a left or right arrow. Up and down become
// k and j, so HostViewAct handles only letters.
std::pair<unsigned char, bool> HostViewKey(key_parse::ArrowReader& reader, unsigned char b) {
  switch (reader.Feed(b)) {
    case key_parse::ArrowNone:
    case key_parse::ArrowLeft:
    case key_parse::ArrowRight: return {0, true};
    case key_parse::ArrowUp: return {'k', false};
    case key_parse::ArrowDown: return {'j', false};
    default: return {b, false};
  }
}

// Joins the parts with "; ", the stanza note before the notes on boxes left without a route. With
// neither, removing h1 reads just "removed h1".
std::string RemovedHostMessage(std::string_view alias, const std::vector<std::string>& routeless,
                               std::string_view stanza_note) {
  std::vector<std::string> parts{"removed " + std::string(alias)};
  if (!stanza_note.empty()) parts.emplace_back(stanza_note);
  parts.insert(parts.end(), routeless.begin(), routeless.end());
  return base::strings::Join(parts, "; ");
}

// Rows keep the order of SSHHosts, so a row index is also an index into that list; MoveHost
// depends on this. Status and Lat are not filled here and show as dashes.
std::vector<HostRow> GatewayUI::HostRowsFor(const BoxPref& box) const {
  std::vector<HostRow> rows;
  for (const std::string& alias : box.SSHHosts) {
    HostRow r{.Alias = alias};
    if (const ssh_config::Stanza* s = StanzaFor(alias)) r.Display = ssh_config::Display(*s);
    if (cfg) r.Socket = cfg->EffectiveRemoteSocket(alias);
    rows.push_back(std::move(r));
  }
  return rows;
}

// ---- the page's loop

bool GatewayUI::BoxHosts() {
  // Returns whether the page ended in a pick. A refusal leaves its reason in message and opens
  // nothing.
  const BoxPref* box = BoxUnder();
  if (box == nullptr) {
    message = std::string(kNothingHere);
    return false;
  }
  if (box->Local) {
    message = std::string(kLocalNoHosts);
    return false;
  }
  OpenHostView();
  return chosen;
}

void GatewayUI::OpenHostView() {
  const BoxPref* box = BoxUnder();
  if (box == nullptr) {
    message = std::string(kNothingHere);
    return;
  }
  HostViewState st;
  // The page holds the box's ID rather than a pointer, because adding a host replaces the whole
  // configuration object and boxes can be removed while the page is open.
  st.boxID = box->ID;
  while (HostViewStep(st)) {
  }
  // Hosts may have been added, moved or removed, so the tree is rebuilt before the picker paints
  // again.
  RebuildBoxes();
  Render();
}

// One round of the page: look the box up, paint, wait for a key, act. Returns false when the page
// should close.
bool GatewayUI::HostViewStep(HostViewState& st) {
  const BoxPref* box = BoxByID(st.boxID);
  if (box == nullptr) return false;
  const std::vector<HostRow> rows = HostRowsFor(*box);
  // The upper bound is applied before the lower one so that an empty list gives 0: min(0, -1) is
  // -1, then max makes it 0. After the last of three rows goes, cursor 2 becomes 1.
  st.cursor = std::max(std::min(st.cursor, static_cast<int>(rows.size()) - 1), 0);
  RenderHostList([this](std::string_view s) { Write(s); }, BoxSize(), &st.view, rows, st.cursor, box->PinnedHost,
                 HostViewBox(box->DisplayName(), static_cast<int>(rows.size()), st.message));
  key_source::KeySource& k = Keys();
  const std::optional<unsigned char> b = k.next();
  if (!b || *b == kCtrlC) return false;
  // An escape byte also starts arrow sequences and can occur within a paste, so it closes the page
  // only when the reader is in neither and the key source finds it bare.
  if (*b == kEsc && !st.arrows.InSequence() && !st.arrows.Pasting() && k.escIsBare()) return false;
  const auto [key, pending] = HostViewKey(st.arrows, *b);
  if (pending) return true;
  // Cleared only once a complete key has arrived, so the first bytes of an arrow sequence do not
  // wipe the message.
  st.message.clear();
  // HostViewAct uses the box without a null check, so its presence is confirmed again after the
  // wait for a key.
  if (BoxByID(st.boxID) == nullptr) return false;
  const bool close = HostViewAct(st, rows, key);
  // k on the first row, or j on an empty list, leaves the cursor at -1.
  st.cursor = std::max(st.cursor, 0);
  return !close;
}

// Carries out one key and returns true when the page should close. HostAdd, HostRemove and
// HostMove ask the guard themselves; pinning and reordering are asked for here.
bool GatewayUI::HostViewAct(HostViewState& st, const std::vector<HostRow>& rows, unsigned char key) {
  BoxPref* box = BoxByID(st.boxID);
  const std::string label = box->DisplayName();
  if (key == 'i' || key == 'J' || key == 'K') {
    if (base::Error refused = Guard("reorder the ssh hosts of " + label)) {
      st.message = refused.Text();
      return false;
    }
  }
  const bool any = !rows.empty();
  // The cursor was clamped to the rows before painting, so it is a valid index whenever there are
  // any.
  const std::string alias = any ? rows[static_cast<std::size_t>(st.cursor)].Alias : std::string();
  switch (key) {
    // Enter closes the page even on an empty list, where HostViewPick chooses nothing.
    case '\r':
    case '\n': HostViewPick(st, rows); return true;
    case 'q': return true;
    case 'j': st.cursor = std::min(st.cursor + 1, static_cast<int>(rows.size()) - 1); return false;
    case 'k': st.cursor -= 1; return false;
    // The cursor takes the index MoveHost returns and so stays on the host being moved.
    case 'J': st.cursor = MoveHost(st.boxID, st.cursor, +1); return false;
    case 'K': st.cursor = MoveHost(st.boxID, st.cursor, -1); return false;
    case 'a': st.message = HostAdd(st.boxID); return false;
    case 'i':
      if (any) {
        box->PinnedHost = alias;
        (void)SaveConfig();
        st.message = "pinned " + alias;
      }
      return false;
    case 'm': return HostViewMove(st, rows);
    case 'x':
      st.message = any ? HostRemove(st.boxID, alias) : std::string(kNoHostsOnBox);
      return false;
    default: return false;
  }
}

// Choosing a host pins it, so the pick lasts in the saved configuration; pickVia then makes the
// picker's result an ssh route.
void GatewayUI::HostViewPick(HostViewState& st, const std::vector<HostRow>& rows) {
  BoxPref* box = BoxByID(st.boxID);
  if (rows.empty() || box == nullptr) return;
  box->PinnedHost = rows[static_cast<std::size_t>(st.cursor)].Alias;
  (void)SaveConfig();
  RememberFocus();
  pickVia = kSSH;
  chosen = true;
}

int GatewayUI::MoveHost(const std::string& box_id, int index, int step) {
  BoxPref* box = BoxByID(box_id);
  if (box == nullptr) return index;
  const int n = static_cast<int>(box->SSHHosts.size());
  // A move past either end changes nothing and skips the save: of three hosts, index 2 with step
  // +1 would be 3, so 2 comes back.
  if (index < 0 || index >= n || index + step < 0 || index + step >= n) return index;
  std::swap(box->SSHHosts[static_cast<std::size_t>(index)], box->SSHHosts[static_cast<std::size_t>(index + step)]);
  (void)SaveConfig();
  return index + step;
}

// ---- adding, removing and moving hosts

std::string GatewayUI::HostAdd(const std::string& box_id) {
  // The caller must pass the ID of an existing box, as the result is used unchecked.
  const BoxPref* box = BoxByID(box_id);
  const std::string label = box->DisplayName();
  if (base::Error refused = Guard("add an ssh host to " + label)) return refused.Text();
  // A cancelled or empty prompt returns no message, which puts the standing hint back on the page.
  const box_prompter::PromptText typed = AskInput("add ssh host to " + label, std::string(kSSHSpellingHint), "");
  if (!typed.ok || typed.text.empty()) return "";
  // Remembers which boxes existed, so that boxes created by the add can be told apart later.
  std::set<std::string> before;
  for (const auto& [id, b] : cfg->BoxSet) before.insert(id);
  // The add keeps its save until the host is on this box.
  Config next = *cfg;
  auto confirm = [this](const std::string& question) { return Guard(question); };
  // Works on the copy with a save that does nothing, so a failed add leaves the live configuration
  // as it was.
  if (base::Error err = ssh_routes::SSHAddSpelling(next, SSHPath(), typed.text, "",
                                            [](Config&) { return base::Error(); }, confirm)) {
    return err.Text();
  }
  *cfg = std::move(next);
  ReloadSSH();
  base::Result<ssh_config::Spelling> s = ssh_config::ParseSpelling(typed.text);
  // The add has already changed the live configuration by now, so this exit and the failed attach
  // below still save it.
  if (!s.ok()) {
    (void)SaveConfig();
    return "";
  }
  if (base::Error err = cfg->AttachHost(box_id, s->host)) {
    (void)SaveConfig();
    return err.Text();
  }
  if (!s->user.empty()) {
    // The typed user belongs with the host on this box, not on a box the
    // add made for the host alone.
    (void)cfg->AddGatewayUser(s->host, s->user);
    std::vector<std::string> strays;
    for (const auto& [id, b] : cfg->BoxSet) {
      // A stray is a box that is new since the add and has no route left once its host was
      // attached here; boxes that existed before are kept even without routes.
      if (before.count(id) == 0 && b.RouteKeys().empty()) strays.push_back(id);
    }
    // Removal waits until the scan is over, since erasing from the set while looping over it could
    // invalidate the iteration.
    for (const std::string& id : strays) cfg->RemoveBox(id);
  }
  (void)SaveConfig();
  return "added " + s->host;
}

// Works by alias, so the host leaves the boxes that list it, not just the one on the page. Returns
// the line to show, empty when the person declines.
std::string GatewayUI::HostRemove(const std::string& box_id, const std::string& alias) {
  (void)box_id;
  if (base::Error refused = Guard("remove ssh host " + alias)) return refused.Text();
  list_frame::FrameBox danger;
  danger.title_text = "remove ssh host " + alias;
  danger.panel_lines.push_back(Dim("and delete its stanza — nothing on the host is touched"));
  danger.bottom_label = view_style::Key("remove", "y") + " · " + view_style::Key("keep", "esc");
  danger.tone = list_frame::kAlert;
  if (!AskDanger(danger)) return "";
  // Asked before the stanza is deleted, so a refused removal leaves the ssh configuration file
  // untouched.
  if (base::Error refusal = cfg->HostRemovalRefusal(alias)) {
    return base::strings::Join(ssh_routes::HostRemovalRefusalLines(refusal), "; ");
  }
  std::string note;
  if (base::Error err = ssh_config::Remove(SSHPath(), alias)) {
    // A host without a stanza can still be dropped from its boxes, with a note saying so. Other
    // errors stop here, before the configuration changes.
    if (!base::Is(err, ssh_config::ErrNoSuchHost)) return err.Text();
    note = base::Sprintf("no ssh_config stanza for %s — removed it from its boxes", alias);
  }
  base::Result<client_config::HostRemoval> removal = cfg->RemoveHost(alias);
  if (!removal.ok()) return removal.error().Text();
  std::vector<std::string> routeless;
  for (const BoxPref* b : removal->Routeless) routeless.push_back(ssh_routes::RoutelessNote(*b));
  (void)SaveConfig();
  ReloadSSH();
  enterGuardTripped = true;
  return RemovedHostMessage(alias, routeless, note);
}

bool GatewayUI::HostViewMove(HostViewState& st, const std::vector<HostRow>& rows) {
  if (rows.empty()) {
    st.message = std::string(kNoHostsOnBox);
    return false;
  }
  st.message = HostMove(st.boxID, rows[static_cast<std::size_t>(st.cursor)].Alias);
  // Closes the page when its box no longer exists after the move.
  return st.boxID.empty() || BoxByID(st.boxID) == nullptr;
}

std::string GatewayUI::HostMove(const std::string& box_id, const std::string& alias) {
  if (base::Error refused = Guard("move ssh host " + alias)) return refused.Text();
  const box_prompter::PromptText typed =
      AskInput("move to box", "e.g. home-server — a new name makes a new box", "");
  if (!typed.ok || typed.text.empty()) return "";
  // Stays empty when the target already existed, so the cleanup after a failed attach can only
  // remove a box made by this call.
  std::string made;
  BoxPref* target = BoxLabelled(typed.text);
  if (target == nullptr) {
    target = cfg->NewBox(typed.text);
    made = target->ID;
  }
  if (target->ID == box_id) return alias + " is already in " + typed.text;
  if (base::Error err = cfg->AttachHost(target->ID, alias)) {
    // A box made for the move goes with it when the move fails.
    if (!made.empty()) cfg->RemoveBox(made);
    return err.Text();
  }
  (void)SaveConfig();
  return "moved " + alias + " to " + typed.text;
}

}  // namespace vantel::app::box_picker
