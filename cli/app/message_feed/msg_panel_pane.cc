// The side panel's pane: entering and leaving the alternate screen, the
// paint of every row, the key reading, the tab keys, the card keys and the
// compose line.
#include "cli/app/message_feed/msg_panel_pane.h"
#include "cli/app/glow_area/glow_area.h"

#include <algorithm>
#include <optional>

#include "base/base64.h"
#include "base/format.h"
#include "base/select.h"
#include "base/utf8.h"
#include "cli/app/attach/attach_features.h"
#include "cli/app/attach/attach_output.h"
#include "cli/app/attach/attach_repaint.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/attach/attach_stream.h"
#include "cli/app/attach/attach_refresh.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/app/attach/composer_status.h"
#include "cli/app/dock/dock.h"
#include "cli/app/attach_ends/attach_verdict.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/composer/room_watch.h"
#include "cli/app/composer/write_role.h"
#include "cli/app/message_feed/message_feed.h"
#include "cli/app/messages/endpoint_names.h"
#include "cli/app/messages/msg_panel_model.h"
#include "cli/internal/composing/cmd_parse/cmd_parse.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"
#include "cli/internal/messages/message_client/errors.h"
#include "cli/internal/keys/pasteboard/pasteboard.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/terminal/term_out/term_out.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"
#include "cli/internal/sessions/viewer_io/viewer_io.h"
#include "cli/internal/sessions/write_gate/write_gate.h"
#include "cli/internal/messages/chat_text/chat_text.h"

namespace vantel::app::message_feed {
namespace {

namespace mm = messages;
using session::Pulse;

constexpr unsigned char kEsc = 0x1b;
// Closes the pane while the list has the keys; in the compose line it only clears the text.
constexpr unsigned char kCtrlC = 0x03;
// Moves the keys from the list to the compose line; Tab on an empty compose line moves them back.
constexpr unsigned char kCtrlBracket = 0x1d;
constexpr unsigned char kTab = 0x09;
constexpr std::string_view kUp = "\x1b[A";
constexpr std::string_view kDown = "\x1b[B";
// Rows under the panel: a rule and the compose line.
constexpr int kComposeRows = 2;

// Copies the session's current credentials into the route's own type. Without credentials the
// result is an empty state, not a failure.
route::AuthState RouteAuth(AttachSession& s) {
  const std::shared_ptr<const client_auth::AuthState> a = attach::CurrentAuth(s);
  if (!a) return {};
  return route::AuthState{.user = a->user, .signers = a->signers, .origin = a->origin};
}

// The real terminal and daemon steps. ScopedPaneSteps also takes from here whatever a caller
// leaves unset.
PaneSteps DefaultPaneSteps() {
  PaneSteps steps;
  steps.term_size = [](AttachSession& s) {
    const session::WireSize size = attach::LocalTerminalSize(s);
    // Each dimension falls back separately: a reported size of 100 by 0 becomes 100 by 24.
    return std::pair<int, int>{size.cols > 0 ? size.cols : 80, size.rows > 0 ? size.rows : 24};
  };
  steps.repaint = [](AttachSession& s) {
    if (!attach::CanRepaint(s)) return;
    // The shared pointer keeps the connection alive for the length of the request, even if the
    // session moves to another one meanwhile.
    if (std::shared_ptr<attach::WriteBoundConn> conn = attach::CurrentConn(s)) {
      if (attach::RequestRepaintFrom(s, *conn, /*five_screens=*/false)) attach::CloseConn(s);
    }
  };
  // Asks the daemon for the history, so it must be called with no message lock held. LoadTab
  // releases the chat lock before it.
  steps.load_chat = [](AttachSession& s) {
    const route::AuthState creds = RouteAuth(s);
    const std::string socket = s.args.socket;
    return viewer_io::ChatHistory([&] { return route::ExchangeSteps().openControl(socket, creds); }, s.args.sid, 0,
                                  0);
  };
  steps.send_chat = [](AttachSession& s, std::string_view text) { return composer::chatSendFromComposer(s, text); };
  return steps;
}

struct PanelState {
  bool open = false;
  int tab = mm::kInboxTab;
  bool focus = true;
};

// One consistent copy of the three fields, possibly stale as soon as it is returned. It takes the
// panel lock itself, so callers must have released that lock.
PanelState State(AttachSession& s) {
  std::lock_guard lock(s.messages.mpanel.mu);
  return {s.messages.mpanel.open, s.messages.mpanel.tab, s.messages.mpanel.focus};
}

// A nested session counts as not viewing, whatever the write gate says.
bool Viewing(AttachSession& s) {
  return s.wgate.state() != write_gate::State::kWriting && !s.nested_active.load();
}

// The offsets are kept per tab, index 0 for the inbox and 1 for the chat, so each tab keeps its
// own scroll position while the pane is open.
mm::PanelView ViewOf(AttachSession& s) {
  mm::PanelView v;
  {
    std::lock_guard lock(s.messages.mpanel.mu);
    v.tab = s.messages.mpanel.tab;
    v.focus = s.messages.mpanel.focus;
    v.offset = s.messages.mpanel.offsets[v.tab == mm::kChatTab ? 1 : 0];
  }
  v.viewing = Viewing(s);
  return v;
}

// The height left for the panel above the compose rows. A 24-row terminal gives 22; with one or
// two rows the result is held at 1, so the layout never gets a zero or negative height.
std::pair<int, int> PaneSize(AttachSession& s) {
  const auto [cols, rows] = ActivePaneSteps().term_size(s);
  return {cols, std::max(rows - kComposeRows, 1)};
}

// Gathers desk, chat and view for the layout. ViewOf takes the panel lock, so this must not be
// called while holding it.
msg_panel::Model Model(AttachSession& s) {
  return mm::PanelModel(s.messages.mdesk, s.messages.csplit, ViewOf(s), base::Time::Now());
}

// The compose line under the panel: a rule and "❯ " with the line.
std::string ComposeRows(AttachSession& s, int cols, int first_row) {
  std::string line;
  bool focus = true;
  {
    std::lock_guard lock(s.messages.mpanel.mu);
    line = s.messages.mpanel.line;
    focus = s.messages.mpanel.focus;
  }
  const std::string shown = display_text::Clean(line);
  std::string rule;
  for (int i = 0; i < cols; ++i) rule += "─";
  // The colour tells where the keys go: grey while the list has them, blue while the compose line
  // does.
  const std::string style = focus ? "\x1b[38;2;116;120;128m" : "\x1b[38;2;99;165;230m";
  std::string out = base::Sprintf("\x1b[%d;1H\x1b[2K%s%s\x1b[0m", first_row, style, rule);
  out += base::Sprintf("\x1b[%d;1H\x1b[2K%s❯ \x1b[0m%s", first_row + 1, style, shown);
  return out;
}

// Each row is addressed absolutely and cleared by itself, so a new frame replaces the old one
// without blanking the screen first. PanelLines may also store a corrected scroll offset, so
// making a frame is not purely a read.
std::string Frame(AttachSession& s) {
  const auto [cols, rows] = ActivePaneSteps().term_size(s);
  const auto [w, h] = PaneSize(s);
  const std::vector<std::string> lines = PanelLines(s, w, h);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += base::Sprintf("\x1b[%d;1H\x1b[2K%s", i + 1, lines[i]);
  // On a one-row terminal the panel takes that row and the compose line is left out.
  if (rows > h) out += ComposeRows(s, cols, h + 1);
  // The compose rows are written last, which leaves the cursor right after the typed text. It is
  // shown only while that line has the keys.
  out += State(s).focus ? "\x1b[?25l" : "\x1b[?25h";
  return out;
}

// True gives the keys to the list, false to the compose line.
void SetFocus(AttachSession& s, bool focus) {
  std::lock_guard lock(s.messages.mpanel.mu);
  s.messages.mpanel.focus = focus;
}

// Fetches what a tab shows before it comes up. The chat is fetched only while its loaded flag is
// unset; the inbox history is folded in on each call.
void LoadTab(AttachSession& s, int tab) {
  if (tab == mm::kChatTab) {
    bool loaded = false;
    {
      std::lock_guard lock(s.messages.csplit.mu);
      s.messages.csplit.notices.Clear();
      loaded = s.messages.csplit.loaded;
    }
    // The chat lock was released above because load_chat may wait on the network; it is taken
    // again only to store the result.
    if (loaded) return;
    base::Result<std::vector<protocol::ChatMessage>> got = ActivePaneSteps().load_chat(s);
    std::lock_guard lock(s.messages.csplit.mu);
    if (got.ok()) {
      s.messages.csplit.LoadedLocked(std::move(*got), "");
    } else {
      // A failed load is stored as well, as an empty list with the error's explanation, so the tab
      // has something to show.
      s.messages.csplit.LoadedLocked({}, chat_text::ExplainChatError(got.error()));
    }
    return;
  }
  LoadInboxHistory(s);
}

// The tab's content is loaded before the tab is changed, so a paint by another thread during the
// load still shows the old tab. No panel lock is held across the load.
void SwitchTab(AttachSession& s, int tab) {
  LoadTab(s, tab);
  {
    std::lock_guard lock(s.messages.mpanel.mu);
    s.messages.mpanel.tab = tab;
  }
  PublishCounts(s);
  PaintFullPanel(s);
}

// An arrow key either scrolls within the selected item or moves the selection; msg_panel::Step
// decides which. A plain scroll stores the new offset and repaints, while a move first changes the
// selection under that tab's lock.
void StepPane(AttachSession& s, int tab, int delta) {
  const auto [w, h] = PaneSize(s);
  const msg_panel::StepResult step = msg_panel::Step(w, h, delta, Model(s));
  int offset = step.offset;
  if (step.move) {
    bool moved = false;
    if (tab == mm::kChatTab) {
      std::lock_guard lock(s.messages.csplit.mu);
      moved = s.messages.csplit.MoveLocked(delta);
    } else {
      std::lock_guard lock(s.messages.mdesk.mu);
      const int n = static_cast<int>(s.messages.mdesk.ItemsLocked().size());
      if (n > 0) {
        // The stored selection may lie beyond a list that has shrunk, so it is clamped before the
        // step. With three items and sel 2, a step down gives 3, clamped back to 2: nothing moved,
        // and the caller returns without a paint.
        const int was = std::clamp(s.messages.mdesk.sel, 0, n - 1);
        s.messages.mdesk.sel = std::clamp(was + delta, 0, n - 1);
        moved = s.messages.mdesk.sel != was;
      }
    }
    if (!moved) return;
    {
      std::lock_guard lock(s.messages.mpanel.mu);
      // Stored before Enter is called, because Model reads the offset back through ViewOf. Enter
      // then works from the new selection and this offset together.
      s.messages.mpanel.offsets[tab == mm::kChatTab ? 1 : 0] = step.offset;
    }
    offset = msg_panel::Enter(w, h, delta, Model(s));
  }
  {
    std::lock_guard lock(s.messages.mpanel.mu);
    s.messages.mpanel.offsets[tab == mm::kChatTab ? 1 : 0] = offset;
  }
  PaintFullPanel(s);
}

// A message or draft id puts the text on that card; the empty id is the inbox's own status, tied
// to no card.
void SetStatus(AttachSession& s, const std::string& id, const std::string& text) {
  std::lock_guard lock(s.messages.mdesk.mu);
  s.messages.mdesk.status[id] = text;
}

// What the pane shows as feedback: the chat tab's status or the inbox's.
void PaneStatus(AttachSession& s, const std::string& text) {
  // With the pane closed there is no place for the text, so it is dropped.
  if (!State(s).open) return;
  if (State(s).tab == mm::kChatTab) {
    // A line sent shows itself in the chat; it takes away what an earlier
    // key or send left in the status row, which is about that key.
    std::lock_guard lock(s.messages.csplit.mu);
    s.messages.csplit.status = text == "chat sent" ? std::string() : text;
  } else if (text != "chat sent") {
    SetStatus(s, "", text);
  }
}

// --- the cards ---------------------------------------------------------------

std::string TakeHandover(AttachSession& s) {
  // Read and cleared in one step, so of two submits only the first gets the id and one message is
  // not handed over twice.
  std::lock_guard lock(s.messages.mdesk.mu);
  return std::exchange(s.messages.mdesk.handover, std::string());
}

// The hand-over line goes into the composer, to be edited and sent; Enter
// hands the message over, then types the line.
void HandOverToHarness(AttachSession& s, const protocol::Message& m) {
  // Reached from the end of ClosePanel, when the normal screen is back. Nothing is sent to the
  // daemon yet: the id waits in the desk until a line is submitted.
  const std::string line = mm::HandoverLine(m);
  attach::ForceComposer(s);
  {
    // The key filter and the drawn composer hold the line separately. Both are set to the same
    // text, or the next key would edit something other than what is shown.
    std::lock_guard lock(s.keys.filterMu);
    s.keys.filter.SetLine(line);
  }
  {
    std::lock_guard lock(s.messages.mdesk.mu);
    s.messages.mdesk.handover = m.id;
  }
  attach::setComposerNotice(s, "! edit, then ⏎ hands message " + mm::ShortID(m.id) +
                                   " to the harness — it may reply to it once, within 10 minutes");
  attach::setComposer(s, true, line, static_cast<int>(line.size()));
  attach::drawComposerLine(s, line);
}

// Before a composed line is typed: a pending hand-over goes first; when it
// fails the line goes back into the composer, unsent.
std::optional<std::string> HandOverFirst(AttachSession& s, const std::string& line) {
  // No value means the line may go on to be typed. A returned text is the reason it must not, and
  // by then the line is back in the composer.
  const std::string id = TakeHandover(s);
  if (id.empty()) return std::nullopt;
  if (base::Error err = DeskClient(s)->Handover(id)) {
    attach::ForceComposer(s);
    {
      std::lock_guard lock(s.keys.filterMu);
      s.keys.filter.SetLine(line);
    }
    attach::setComposer(s, true, line, static_cast<int>(line.size()));
    attach::drawComposerLine(s, line);
    return mm::CardError("hand over", err.Text());
  }
  return std::nullopt;
}

// The daemon is asked first and the desk changes only on success. After a failure the card keeps
// its state and carries the error.
void AckMessage(AttachSession& s, const std::string& id) {
  if (base::Error err = DeskClient(s)->Ack(id)) {
    SetStatus(s, id, mm::CardError("ack", err.Text()));
    PaintFullPanel(s);
    return;
  }
  {
    std::lock_guard lock(s.messages.mdesk.mu);
    s.messages.mdesk.RetireLocked(id, true);
    s.messages.mdesk.status[""] = "✓ acked";
  }
  CardChanged(s);
  attach::showStatusOnce(s, "✓ acked");
}

// Hiding makes no daemon call here, only a change to the desk. When the last card goes, the pane
// closes instead of showing an empty list.
void HideMessage(AttachSession& s, const protocol::Message& m, bool unread) {
  int left = 0;
  {
    std::lock_guard lock(s.messages.mdesk.mu);
    const std::string note = mm::HiddenNote(m, unread);
    s.messages.mdesk.HideLocked(m.id);
    // The note goes under the empty id because the message's own card has just left. note_once
    // lets it stand until the next inbox key, which clears it.
    s.messages.mdesk.status[""] = note;
    s.messages.mdesk.note_once = true;
    left = static_cast<int>(s.messages.mdesk.ItemsLocked().size());
  }
  PublishCounts(s);
  if (left > 0) {
    PaintFullPanel(s);
  } else {
    ClosePanel(s);
  }
}

// Opens the input on a card, for a reply or for editing a draft. While editing is set, InboxKey
// passes its keys to EditCardInput unless the session is only viewing.
void StartCardInput(AttachSession& s, const std::string& id, const std::string& text) {
  {
    std::lock_guard lock(s.messages.mdesk.mu);
    mm::Desk& d = s.messages.mdesk;
    d.editing = true;
    d.edit_id = id;
    d.input.clear();
    // The text is held as code points, not bytes, so cursor steps and deletions work on whole
    // characters.
    base::utf8::ForEachRune(text, [&](char32_t r, size_t, size_t) { d.input.push_back(r); });
    d.cur = static_cast<int>(d.input.size());
  }
  PaintFullPanel(s);
}

// Sends with no lock held. The message is marked as replied only on success, but success and
// failure alike end as a status on its card.
void ReplyTo(AttachSession& s, const protocol::Message& m, const std::string& body) {
  base::Result<protocol::MessageSendResponse> sent = DeskClient(s)->Send(mm::ReplyRequest(m, body));
  std::string text;
  if (sent.ok()) {
    std::lock_guard lock(s.messages.mdesk.mu);
    s.messages.mdesk.replied.insert(m.id);
    text = "✓ replied as you · human · via ui";
  } else {
    text = mm::CardError("reply", sent.error().Text());
  }
  SetStatus(s, m.id, text);
  PaintFullPanel(s);
}

void EditCardInput(AttachSession& s, std::string_view keys) {
  // A lone Escape gives up the input; what was typed is discarded.
  if (keys == "\x1b") {
    {
      std::lock_guard lock(s.messages.mdesk.mu);
      s.messages.mdesk.CloseInputLocked();
    }
    PaintFullPanel(s);
    return;
  }
  bool enter = false;
  std::string text, id;
  std::optional<mm::DeskItem> item;
  protocol::Message msg;
  bool is_draft = false;
  {
    std::lock_guard lock(s.messages.mdesk.mu);
    mm::Desk& d = s.messages.mdesk;
    base::utf8::ForEachRune(keys, [&](char32_t r, size_t, size_t) {
      // Everything after the first Enter in the same chunk is ignored, so one chunk submits at
      // most one text.
      if (enter) return;
      if (r == '\r' || r == '\n') {
        enter = true;
      } else if (r == 0x7f || r == 0x08) {
        // Removes the character before the cursor: with cur at 3, index 2 is erased and cur
        // becomes 2. At 0 nothing happens.
        if (d.cur > 0) d.input.erase(static_cast<size_t>(--d.cur), 1);
      } else if (r >= 0x20) {
        d.input.insert(static_cast<size_t>(d.cur++), 1, r);
      }
    });
    for (char32_t r : d.input) base::utf8::AppendRune(text, r);
    const size_t a = text.find_first_not_of(" \t");
    // Trims blanks at both ends. For "  ok " the first kept index is 2 and the last is 3, giving
    // substr(2, 2), "ok"; a line of blanks becomes empty.
    text = a == std::string::npos ? "" : text.substr(a, text.find_last_not_of(" \t") - a + 1);
    id = d.edit_id;
    if (enter) {
      d.CloseInputLocked();
      // The item is looked up again because it may have left the desk while the user typed. Its
      // pointers lead into the desk, so the message is copied before the lock is released.
      item = d.ItemLocked(id);
      if (item) {
        is_draft = item->draft != nullptr;
        if (!is_draft) msg = *item->msg;
      }
    }
  }
  // Enter on an empty text closes the input and sends nothing. Without Enter this is just the
  // repaint after an edit.
  if (!enter || text.empty()) {
    PaintFullPanel(s);
    return;
  }
  if (!item) {
    PaintFullPanel(s);
    attach::showStatusOnce(s, "! not sent: " + mm::ShortID(id) + " left the card while you typed");
    return;
  }
  if (is_draft) {
    // The edited text replaces the draft's body, and the draft goes out as a human message.
    SendDraftAs(s, id, "human", &text);
  } else {
    ReplyTo(s, msg, text);
  }
}

// The item's msg must be set and outlive the call; InboxKey points it at its own copy. A break in
// the switch ends in a repaint, while cases that paint or close the pane themselves return.
void MessageCardKey(AttachSession& s, std::string_view keys, const mm::DeskItem& item) {
  const protocol::Message m = *item.msg;
  if (keys.size() != 1) {
    PaintFullPanel(s);
    return;
  }
  switch (keys[0]) {
    case 'a':
      if (item.acked) break;
      AckMessage(s, m.id);
      return;
    case 'h':
      HideMessage(s, m, !item.read);
      return;
    case 'm':
      if (!item.read) {
        std::lock_guard lock(s.messages.mdesk.mu);
        s.messages.mdesk.marked.insert(m.id);
        // Marking as read retires the card without the acked flag and without a daemon call,
        // unlike the 'a' key.
        s.messages.mdesk.RetireLocked(m.id, false);
      }
      CardChanged(s);
      return;
    case 'r':
      StartCardInput(s, m.id, "");
      return;
    case 'c':
      SetStatus(s, m.id, CopyText(s, m.body));
      break;
    case 'k':
      if (s.messages.mdesk.harness.load()) {
        {
          std::lock_guard lock(s.messages.mpanel.mu);
          // The message is parked in the panel state for ClosePanel, which leaves the alternate
          // screen first and then puts the hand-over line into the composer.
          s.messages.mpanel.handover = m;
        }
        ClosePanel(s);
        return;
      }
      break;
    default:
      break;
  }
  PaintFullPanel(s);
}

void DraftCardKey(AttachSession& s, std::string_view keys, const protocol::MessageDraft& d) {
  if (keys.size() != 1) return;
  switch (keys[0]) {
    case 'y':
      // Both 'y' and 'g' pass a null body, so the draft goes out with its own text; they differ
      // only in the sender's role.
      SendDraftAs(s, d.id, "human", nullptr);
      return;
    case 'g':
      SendDraftAs(s, d.id, "agent", nullptr);
      return;
    case 'e':
      // The input starts from the cleaned body, so pressing Enter without a change sends that
      // cleaned text, not the draft's raw one.
      StartCardInput(s, d.id, display_text::Clean(d.body));
      return;
    case 'n':
      // The draft is settled on this screen only after the daemon accepted the discard. On failure
      // it keeps its card, with the error on it.
      if (base::Error err = DeskClient(s)->Discard(d.id)) {
        SetStatus(s, d.id, mm::CardError("drop", err.Text()));
        PaintFullPanel(s);
        return;
      }
      SettleDraft(s, d.id, "✓ dropped — the harness was told: not sent: dropped by the user");
      return;
    case 'c':
      SetStatus(s, d.id, CopyText(s, d.body));
      PaintFullPanel(s);
      return;
    default:
      return;
  }
}

// --- the tabs -----------------------------------------------------------------

void InboxKey(AttachSession& s, std::string_view keys) {
  const bool viewing = Viewing(s);
  bool editing = false;
  {
    std::lock_guard lock(s.messages.mdesk.mu);
    editing = s.messages.mdesk.editing;
    // A one-time note has been seen by the time another key arrives, so it is removed before that
    // key is handled.
    if (s.messages.mdesk.note_once) {
      s.messages.mdesk.status.erase("");
      s.messages.mdesk.note_once = false;
    }
  }
  // If the session falls back to viewing during an edit, the keys stop reaching the input and act
  // as viewing keys.
  if (editing && !viewing) {
    EditCardInput(s, keys);
    return;
  }
  if (keys == "\x1b" || keys == "q") {
    ClosePanel(s);
    return;
  }
  if (keys == kUp || keys == kDown) {
    StepPane(s, mm::kInboxTab, keys == kUp ? -1 : 1);
    return;
  }
  std::optional<mm::DeskItem> item;
  protocol::Message msg;
  protocol::MessageDraft draft;
  {
    std::lock_guard lock(s.messages.mdesk.mu);
    if (auto cur = s.messages.mdesk.CurrentLocked()) {
      item = cur->item;
      // The item points into the desk, which other threads may change once the lock is released,
      // so the message or draft is copied here.
      if (item->msg != nullptr) msg = *item->msg;
      if (item->draft != nullptr) draft = *item->draft;
    }
  }
  if (!item) return;
  const bool is_draft = item->draft != nullptr;
  // A viewer can copy the selected text but not act on a card.
  if (viewing) {
    if (keys == "c") {
      SetStatus(s, is_draft ? draft.id : msg.id, CopyText(s, is_draft ? draft.body : msg.body));
      CardChanged(s);
    }
    return;
  }
  mm::DeskItem copy = *item;
  // The copied item is pointed at the local values, so the card handlers no longer depend on the
  // desk's storage. After the lock is gone the old pointers are only compared with null.
  copy.msg = is_draft ? nullptr : &msg;
  copy.draft = is_draft ? &draft : nullptr;
  if (is_draft) {
    DraftCardKey(s, keys, draft);
  } else {
    MessageCardKey(s, keys, copy);
  }
}

// Returns a copy, so the caller needs no lock. A selection outside the list, as with an empty
// chat, gives no value.
std::optional<protocol::ChatMessage> SelectedChat(AttachSession& s) {
  std::lock_guard lock(s.messages.csplit.mu);
  const auto& c = s.messages.csplit;
  if (c.sel < 0 || c.sel >= static_cast<int>(c.msgs.size())) return std::nullopt;
  return c.msgs[static_cast<size_t>(c.sel)];
}

void SetChatStatus(AttachSession& s, std::string text) {
  std::lock_guard lock(s.messages.csplit.mu);
  s.messages.csplit.status = std::move(text);
}

// A character that can begin a typed line: printable, not a control byte or
// the start of a key sequence.
bool StartsChatLine(std::string_view keys) {
  if (keys.empty()) return false;
  const unsigned char b = static_cast<unsigned char>(keys[0]);
  // Bytes from 0x80 up count too, so a line can begin with a character outside ASCII.
  return b >= 0x20 && b != 0x7f;
}

void ComposeInPane(AttachSession& s, std::string_view keys);

bool ChatIsEmpty(AttachSession& s) {
  std::lock_guard lock(s.messages.csplit.mu);
  return s.messages.csplit.msgs.empty();
}

void ChatKey(AttachSession& s, std::string_view keys) {
  // Checked before the test for typed text, so a chat line beginning with q has to be started from
  // the compose line.
  if (keys == "\x1b" || keys == "q") {
    ClosePanel(s);
    return;
  }
  if (keys == kUp || keys == kDown) {
    StepPane(s, mm::kChatTab, keys == kUp ? -1 : 1);
    return;
  }
  const bool viewing = Viewing(s);
  // Which letter acts on the list depends on the role: 'c' copies while viewing, 'p' pastes
  // otherwise. The other one begins a chat line, so a viewer's 'p' is typed text.
  const bool list_key = (viewing && keys == "c") || (!viewing && keys == "p");
  if (StartsChatLine(keys) && (!list_key || ChatIsEmpty(s))) {
    // The list has no use for the character (or nothing to act on): it is
    // the first of a chat line, as the empty chat's text says, and what is
    // typed after it follows it into the compose line.
    SetFocus(s, false);
    ComposeInPane(s, keys);
    return;
  }
  if (viewing && keys == "c") {
    const std::optional<protocol::ChatMessage> m = SelectedChat(s);
    SetChatStatus(s, m ? CopyText(s, display_text::Clean(m->text)) : "nothing to copy");
  } else if (!viewing && keys == "p") {
    const std::optional<protocol::ChatMessage> m = SelectedChat(s);
    if (!m) {
      SetChatStatus(s, "nothing to paste");
    } else {
      const attach::AttachFeatures& f = attach::ActiveAttachFeatures();
      // The feature hook may be unset; the paste is then made without bracketed-paste markers.
      const bool bracketed = f.remoteUnderstandsPasteMarkers && f.remoteUnderstandsPasteMarkers(s);
      const mm::Paste p = mm::PasteLine(*m, attach::IsConnected(s), true, bracketed);
      // A refusal text means nothing is sent, and it becomes the status in place of the success
      // text.
      if (p.refusal.empty()) attach::SendInput(s, p.bytes);
      SetChatStatus(s, p.refusal.empty() ? p.done : p.refusal);
    }
  } else {
    return;
  }
  PaintFullPanel(s);
}

// --- the compose line ---------------------------------------------------------

void SetPaneLine(AttachSession& s, std::string line) {
  std::lock_guard lock(s.messages.mpanel.mu);
  s.messages.mpanel.line = std::move(line);
}

// Sends a plain line from the inbox tab to the session. Three cases: not connected keeps the line
// in the pane, writing submits it with the pane still open, and viewing closes the pane first.
void PaneSendToSession(AttachSession& s, const std::string& line) {
  if (!attach::IsConnected(s)) {
    SetPaneLine(s, line);
    PaneStatus(s, "not connected — the line is kept");
    return;
  }
  if (s.wgate.state() == write_gate::State::kWriting) {
    composer::onComposerSubmit(s, line);
    // A pending hand-over goes before the line, so the message is handed over before the harness
    // sees what was typed. If it fails, the line returns to the pane and is not submitted.
    if (const std::string id = TakeHandover(s); !id.empty()) {
      if (base::Error err = DeskClient(s)->Handover(id)) {
        SetPaneLine(s, line);
        PaneStatus(s, mm::CardError("hand over", err.Text()));
        return;
      }
    }
    composer::submitText(s, line);
    return;
  }
  // Viewing: the pane closes and the composer keeps the line until write is
  // taken.
  {
    std::lock_guard lock(s.messages.mpanel.mu);
    s.messages.mpanel.line = line;
  }
  ClosePanel(s);
  composer::submitText(s, line);
}

// Handles one submitted line, already taken out of the compose line. Blank lines are ignored; a
// recognised command is carried out, and other text goes to the chat or the session, depending on
// the tab.
void PaneSubmit(AttachSession& s, const std::string& line) {
  if (line.find_first_not_of(" \t") == std::string::npos) return;
  base::Result<cmd_parse::Parsed> p = cmd_parse::Parse(line);
  const int tab = State(s).tab;
  if (p.ok() && p->kind != cmd_parse::KindNone) {
    // /inbox and a bare /chat act as toggles: the command for the tab already shown closes the
    // pane, the other one switches.
    if (p->kind == cmd_parse::KindInbox || (p->kind == cmd_parse::KindChat && p->arg.empty())) {
      const int want = p->kind == cmd_parse::KindInbox ? mm::kInboxTab : mm::kChatTab;
      if (want == tab) {
        ClosePanel(s);
      } else {
        SwitchTab(s, want);
      }
      return;
    }
    if (p->kind == cmd_parse::KindMessage) {
      PaneStatus(s, mm::ComposedMessage(s.messages.mdesk, p->arg));
      return;
    }
    if (p->kind == cmd_parse::KindChat) {
      PaneStatus(s, ActivePaneSteps().send_chat(s, p->arg));
      return;
    }
    {
      std::lock_guard lock(s.messages.mpanel.mu);
      // Other commands need the normal screen. The line is kept here until TogglePanelTab has left
      // its key loop, and is run there.
      s.messages.mpanel.pending = line;
    }
    ClosePanel(s);
    return;
  }
  if (tab == mm::kChatTab) {
    PaneStatus(s, ActivePaneSteps().send_chat(s, line));
  } else {
    PaneSendToSession(s, line);
  }
}

void ComposeInPane(AttachSession& s, std::string_view keys) {
  // Escape works in two stages: with text in the line it clears the text, and on an empty line it
  // closes the pane.
  if (keys == "\x1b") {
    bool empty = false;
    {
      std::lock_guard lock(s.messages.mpanel.mu);
      empty = s.messages.mpanel.line.empty();
      s.messages.mpanel.line.clear();
    }
    if (empty) {
      ClosePanel(s);
      return;
    }
    PaintFullPanel(s);
    return;
  }
  // Finished lines are collected under the panel lock and submitted after it is released, because
  // PaneSubmit takes that lock itself and may call the daemon.
  std::vector<std::string> submitted;
  bool back_to_list = false;
  {
    std::lock_guard lock(s.messages.mpanel.mu);
    std::string& line = s.messages.mpanel.line;
    for (size_t i = 0; i < keys.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(keys[i]);
      if (b == '\r' || b == '\n') {
        submitted.push_back(std::exchange(line, std::string()));
      } else if (b == kCtrlC) {
        line.clear();
      } else if (b == kTab) {
        // Tab returns to the list only from an empty line; with text in it the key does nothing,
        // so nothing typed is lost.
        if (line.empty()) back_to_list = true;
      } else if (b == 0x7f || b == 0x08) {
        // Takes off the bytes of the whole last character: an "é" in UTF-8 loses two bytes at
        // once.
        if (!line.empty()) line.erase(line.size() - base::utf8::DecodeLastRune(line).size);
      } else if (b == kEsc) {
        // A sequence (an arrow, a function key) edits nothing here.
        while (i + 1 < keys.size() && !(keys[i + 1] >= 0x40 && keys[i + 1] <= 0x7e && keys[i] != kEsc)) ++i;
        // The scan stops one byte short of the sequence's final byte, and this steps onto it. For
        // ESC [ 3 ~ it stops at the 3, and ~ is then skipped too instead of being typed.
        if (i + 1 < keys.size()) ++i;
      } else if (b >= 0x20) {
        line += static_cast<char>(b);
      }
    }
    if (back_to_list) s.messages.mpanel.focus = true;
  }
  for (const std::string& line : submitted) {
    // An earlier line may have closed the pane, with a command for instance; the lines after it
    // are then not submitted.
    if (!State(s).open) break;
    PaneSubmit(s, line);
  }
  // Paints nothing if a submitted line closed the pane, since PaintFullPanel checks that itself.
  PaintFullPanel(s);
}

// --- the key reading ------------------------------------------------------------

// The write role's events that reach the pane: a role sync is applied at
// once (a change of role closes the pane); the rest wait in `held` until
// the pane closes.
void PaneRoomEvent(AttachSession& s, const composer::roomEvent& ev, std::vector<composer::roomEvent>& held) {
  if (ev.kind == composer::kRoomRoleSync && s.take.role) {
    (void)s.take.role->handleLocalRoomEvent(ev);
    return;
  }
  held.push_back(ev);
}

// The held events go back to the key loop's queue, in order, without
// waiting: one the full queue cannot take is dropped.
void RepostRoomEvents(AttachSession& s, std::vector<composer::roomEvent>& held) {
  // Without a write role there is no queue to post to, and the held events are just cleared.
  if (s.take.role) {
    for (composer::roomEvent& ev : held) (void)s.take.role->tryPost(std::move(ev));
  }
  held.clear();
}

// Gives the next input byte, waiting if there is none. While it waits, the session's end and the
// role's events are served as well. No value means the input or session ended, or the pane was
// closed during the wait.
std::optional<unsigned char> NextPaneByte(AttachSession& s, terminal_io::KeySource& keys,
                                          std::vector<composer::roomEvent>& held) {
  std::string& pending = keys.Pending();
  while (pending.empty()) {
    bool ended = false;
    base::Select sel;
    sel.OnRecv(keys.Chunks(), [&](std::optional<std::string> c) {
      if (!c) {
        ended = true;
      } else {
        // A chunk may hold many bytes. What is not consumed stays in the source's pending buffer,
        // for the next call or for whoever reads the keys after the pane.
        pending += *c;
      }
    });
    sel.OnRecv(s.run.done, [&](std::optional<Pulse>) { ended = true; });
    if (s.take.role) {
      sel.OnRecv(s.take.role->events(), [&](std::optional<composer::roomEvent> ev) {
        if (ev) PaneRoomEvent(s, *ev, held);
      });
    }
    (void)sel.Wait();
    // A role change closed the pane meanwhile.
    if (ended || !State(s).open) return std::nullopt;
  }
  const unsigned char b = static_cast<unsigned char>(pending.front());
  pending.erase(0, 1);
  return b;
}

// The pane's own key loop, run on the caller's thread until the pane closes. Bytes for the compose
// line are passed on in chunks, those for the list one key at a time.
void ConsumePaneKeys(AttachSession& s) {
  terminal_io::KeySource& keys = s.args.keys != nullptr ? *s.args.keys : terminal_io::Stdin();
  key_parse::ArrowReader arrows;
  std::vector<composer::roomEvent> held;
  // The destructor posts the held events back on every way out of the loop, including the early
  // return.
  struct Repost {
    AttachSession& s;
    std::vector<composer::roomEvent>& held;
    ~Repost() { RepostRoomEvents(s, held); }
  } repost{s, held};
  while (State(s).open) {
    const std::optional<unsigned char> next = NextPaneByte(s, keys, held);
    // With the compose line focused, Ctrl-C falls through to PaneInput and clears the text instead
    // of closing the pane.
    if (!next || (*next == kCtrlC && State(s).focus)) {
      ClosePanel(s);
      return;
    }
    const unsigned char b = *next;
    if (!State(s).focus) {
      // The compose line takes the bytes up to a Tab or a line end: either
      // can move the focus to the list or close the pane, and what was typed
      // after it belongs to whoever has the keys then.
      std::string chunk(1, static_cast<char>(b));
      if (b != kTab && b != '\r' && b != '\n') {
        std::string& rest = keys.Pending();
        const size_t cut = rest.find_first_of("\t\r\n");
        // The line end is included in the chunk. With 'h' read and "i\r/inbox\r" pending, cut is 1
        // and n is 2: the chunk is "hi\r", and "/inbox\r" waits until the effect of the first line
        // is known.
        const size_t n = cut == std::string::npos ? rest.size() : cut + 1;
        chunk += rest.substr(0, n);
        rest.erase(0, n);
      }
      PaneInput(s, chunk);
      continue;
    }
    // An Escape byte with nothing pending is taken as the Escape key. With more bytes behind it,
    // it may begin an arrow sequence and goes to the reader.
    if (b == kEsc && keys.Pending().empty() && !arrows.InSequence()) {
      PaneInput(s, "\x1b");
      continue;
    }
    switch (arrows.Feed(b)) {
      case key_parse::ArrowUp:
        PaneInput(s, kUp);
        break;
      case key_parse::ArrowDown:
        PaneInput(s, kDown);
        break;
      case key_parse::ArrowPlain: {
        std::string rune(1, static_cast<char>(b));
        // The lead byte tells the length of the UTF-8 character: 0xE2 asks for three bytes, 0xC3
        // for two. The handlers thus get a whole character per call, even if its bytes arrive in
        // separate chunks.
        const size_t want = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
        while (rune.size() < want) {
          const std::optional<unsigned char> more = NextPaneByte(s, keys, held);
          if (!more || (*more & 0xc0) != 0x80) break;
          rune += static_cast<char>(*more);
        }
        PaneInput(s, rune);
        break;
      }
      // The reader is still inside a sequence or has found one without a use here, so no key is
      // passed on.
      default:
        break;
    }
  }
}

void EnterPane(AttachSession& s, int tab) {
  (void)glow_area::TakeGlow(s);
  // Loaded before the pane is marked open, so the first frame already has its content and the
  // normal screen stays up during the daemon call.
  LoadTab(s, tab);
  {
    std::lock_guard lock(s.messages.mpanel.mu);
    auto& p = s.messages.mpanel;
    p.open = true;
    p.tab = tab;
    p.focus = true;
    // Clears what an earlier pane may have left, so that an old hand-over or command cannot run
    // when this one closes.
    p.handover.reset();
    p.pending.clear();
    p.offsets[0] = p.offsets[1] = 0;
  }
  PublishCounts(s);
  // Set before the screen is switched; ChatArrived, for one, raises no glow while it is set.
  s.pager_open.store(true);
  dock::yieldDockRegion(s);
  {
    // The lock covers only the switch to the alternate screen and must be released before
    // PaintFullPanel, which takes it again.
    std::lock_guard lock(s.stdout_mu);
    attach::WriteThrough(s, "\x1b[?1049h\x1b[?25l");
  }
  PaintFullPanel(s);
}

session::Composed ComposedInbox(AttachSession& s, const std::string&) {
  // When this opens the pane, it returns only after the pane has closed again, because
  // TogglePanelTab runs the key loop itself.
  TogglePanelTab(s, mm::kInboxTab);
  return {};
}

session::Composed ComposedMessage(AttachSession& s, const std::string& args) {
  return {session::kActionNone, mm::ComposedMessage(s.messages.mdesk, args)};
}

}  // namespace

PaneSteps& ActivePaneSteps() {
  // One set for the whole process, made on first use.
  static PaneSteps steps = DefaultPaneSteps();
  return steps;
}
// Unset steps are filled with the defaults because the pane calls each step without checking it. A
// test can thus replace just the one it needs.
ScopedPaneSteps::ScopedPaneSteps(PaneSteps steps) : saved_(ActivePaneSteps()) {
  PaneSteps d = DefaultPaneSteps();
  if (!steps.term_size) steps.term_size = d.term_size;
  if (!steps.repaint) steps.repaint = d.repaint;
  if (!steps.load_chat) steps.load_chat = d.load_chat;
  if (!steps.send_chat) steps.send_chat = d.send_chat;
  ActivePaneSteps() = std::move(steps);
}
ScopedPaneSteps::~ScopedPaneSteps() { ActivePaneSteps() = std::move(saved_); }

// Opens the pane, switches its tab, or closes it if that tab is already shown. Only the opening
// call runs the key loop; a call made while the pane is open changes the state and returns to the
// loop already running.
void TogglePanelTab(AttachSession& s, int tab) {
  const PanelState st = State(s);
  if (st.open && st.tab == tab) {
    ClosePanel(s);
    return;
  }
  if (st.open) {
    SwitchTab(s, tab);
    return;
  }
  EnterPane(s, tab);
  ConsumePaneKeys(s);
  std::string pending;
  {
    std::lock_guard lock(s.messages.mpanel.mu);
    // Taken out under the lock and run after it is released, since the command may well open the
    // pane again.
    pending = std::exchange(s.messages.mpanel.pending, std::string());
  }
  // A command typed in the pane runs now that the screen is back.
  if (!pending.empty()) attach::ActiveAttachFeatures().runCommandLine(s, pending);
}

// May be called more than once: only the call that finds the pane open restores the screen.
void ClosePanel(AttachSession& s) {
  bool was_open = false;
  std::optional<protocol::Message> handover;
  {
    // The write lock comes before the panel lock, the same order as in a paint. As PaintFullPanel
    // checks the open flag under the write lock, no frame can be written once this block has
    // cleared it.
    std::lock_guard out(s.stdout_mu);
    std::lock_guard lock(s.messages.mpanel.mu);
    auto& p = s.messages.mpanel;
    was_open = p.open;
    handover = std::move(p.handover);
    p.handover.reset();
    p.open = false;
    p.focus = true;
    p.line.clear();
  }
  if (!was_open) return;
  {
    std::lock_guard lock(s.messages.csplit.mu);
    s.messages.csplit.ForgetLocked();
  }
  {
    // An unfinished reply or edit ends with the pane, so the next opening starts with the card
    // keys.
    std::lock_guard lock(s.messages.mdesk.mu);
    s.messages.mdesk.CloseInputLocked();
    s.messages.mdesk.status.erase("");
  }
  PublishCounts(s);
  // The order is needed: leave the alternate screen, have the session's content repainted, then
  // draw the hand-over line, which would otherwise go to the wrong screen or be painted over.
  attach_ends::LeaveModalScreen(s, "\x1b[?1049l", /*restore=*/true);
  ActivePaneSteps().repaint(s);
  if (handover) HandOverToHarness(s, *handover);
}

void PaintFullPanel(AttachSession& s) {
  // The frame is made under the write lock: the key thread and an arriving
  // chat line both paint, and a frame read from the state before the other's
  // change must not be written after it (a status a send had taken away came
  // back with the line the send echoed).
  std::lock_guard out(s.stdout_mu);
  if (!State(s).open) return;
  attach::WriteThrough(s, Frame(s));
}

// False while output is suppressed or a nested session is active, even if the pane is open.
bool PaneTakesRoomEvents(AttachSession& s) {
  return State(s).open && !s.suppress.load() && !s.nested_active.load();
}

bool PaneStatusOnce(AttachSession& s, std::string_view text) {
  // The result tells the caller whether the pane took the text; on false it has to be shown
  // elsewhere.
  if (!PaneTakesRoomEvents(s)) return false;
  PaneStatus(s, std::string(text));
  PaintFullPanel(s);
  return true;
}

void ChatArrived(AttachSession& s, const protocol::ChatMessage& m) {
  const PanelState st = State(s);
  {
    std::lock_guard lock(s.messages.csplit.mu);
    // The flag says whether the line arrived while the chat tab was on screen, which decides how
    // the chat records it.
    s.messages.csplit.ArrivedLocked(m, st.open && st.tab == mm::kChatTab);
  }
  PublishCounts(s);
  if (st.open) {
    PaintFullPanel(s);
    return;
  }
  // The glow belongs to the normal screen, so it is left out when something else covers it. The
  // line is already recorded and counted by then.
  if (s.suppress.load() || s.pager_open.load() || s.nested_active.load()) return;
  ActiveFeedSteps().glow_arrived(s, "chat", mm::PanelMsg(m).sender, "/chat");
}

std::vector<std::string> PanelLines(AttachSession& s, int width, int height) {
  // Built before the panel lock is taken, because ViewOf needs that lock itself.
  const msg_panel::Model model = Model(s);
  const msg_panel::Frame f = msg_panel::Layout(width, height, model);
  std::lock_guard lock(s.messages.mpanel.mu);
  // The layout may correct the offset. If the model was made at 40 and the layout settles on 12,
  // then 12 is stored only if the kept value is still 40.
  int& kept = s.messages.mpanel.offsets[model.tab == mm::kChatTab ? 1 : 0];
  // A key's scroll made meanwhile is not undone by this paint.
  if (kept == model.offset) kept = f.offset;
  return f.rows;
}

// Takes one key for the list, or a chunk of bytes for the compose line, which gets everything
// while it has the focus, Tab and Escape included.
void PaneInput(AttachSession& s, std::string_view keys) {
  const PanelState st = State(s);
  if (!st.focus) {
    ComposeInPane(s, keys);
    return;
  }
  if (keys.size() == 1 && static_cast<unsigned char>(keys[0]) == kCtrlBracket) {
    SetFocus(s, false);
    PaintFullPanel(s);
    return;
  }
  // During a nested session the list's keys are ignored, but Ctrl-] above still reaches the
  // compose line.
  if (s.nested_active.load()) return;
  if (keys == "\t") {
    SwitchTab(s, st.tab == mm::kChatTab ? mm::kInboxTab : mm::kChatTab);
    return;
  }
  if (st.tab == mm::kChatTab) {
    ChatKey(s, keys);
  } else {
    InboxKey(s, keys);
  }
}

// Tries the pasteboard first. Only an "unsupported" answer falls back to the terminal's OSC 52
// sequence; another error is reported at once.
std::string CopyText(AttachSession& s, const std::string& text) {
  if (s.board) {
    base::Error err = s.board->Write(text);
    if (!err) return "✓ copied";
    if (!base::Is(err, pasteboard::kUnsupported)) return "✗ copy: " + display_text::Clean(err.Text());
  }
  // Held so the sequence cannot land in the middle of a frame being written; callers must
  // therefore not hold it. The text is sent as base64, so control bytes in it cannot end the
  // sequence early.
  std::lock_guard out(s.stdout_mu);
  if (base::Error err = term_out::Write(s.out.out_fd, "\x1b]52;c;" + base::base64::Encode(text) + "\a"))
    return "✗ copy: " + display_text::Clean(err.Text());
  return "✓ copied (OSC 52)";
}

void InstallMessageCommands() {
  composer::ProcessComposedHooks()[session::kActionMessage] = ComposedMessage;
  composer::ProcessComposedHooks()[session::kActionInbox] = ComposedInbox;
  composer::ChatArrivedHook() = ChatArrived;
  // Lines sent from the normal composer get the hand-over check through this hook.
  // PaneSendToSession has already taken the pending id before it submits, so the hook finds none
  // there.
  composer::BeforeSubmitTextHook() = HandOverFirst;
}

void WireMessages(const std::shared_ptr<AttachSession>& s) {
  // A bare /chat toggles the chat tab; with text it is the chat command.
  session::ComposedHook chat = s->dispatch.hooks[session::kActionChat];
  // The earlier hook is captured by value and still serves /chat with text. The session comes in
  // as an argument and is not captured, so the hook it stores does not keep it alive.
  s->dispatch.hooks[session::kActionChat] = [chat](AttachSession& a, const std::string& arg) {
    if (arg.empty()) {
      TogglePanelTab(a, mm::kChatTab);
      return session::Composed{};
    }
    return chat ? chat(a, arg) : session::Composed{session::kActionNone, composer::chatSendFromComposer(a, arg)};
  };
}

}  // namespace vantel::app::message_feed
