/*
 * Builds what the side panel shows for one paint by copying desk and chat state into a
 * msg_panel::Model. PanelModel fills the shown tab through ChatPart or InboxPart, then reads both
 * tab counts, and finally sets the key legends, which depend on what the tab part left in the
 * model. Locks are taken one after another and released in between, so a count can be newer than
 * the list beside it. The item builders work on their arguments alone and take no lock.
 */
#include "cli/app/messages/msg_panel_model.h"

#include "cli/app/messages/endpoint_names.h"
#include "cli/internal/screen_text/display_text/display_text.h"

namespace vantel::app::messages {
namespace {

using msg_panel::Key;
using msg_panel::Mark;

const char* TabName(int tab) { return tab == kChatTab ? "chat" : "inbox"; }

// Copies the room chat into one group without a title while chat.mu is held, so the model stays
// valid after the lock is released. Nothing is marked as selected while the list lacks the
// keyboard.
void ChatPart(ChatSplit& chat, const PanelView& view, msg_panel::Model& m) {
  std::lock_guard lock(chat.mu);
  m.tab = kChatTab;
  m.empty = "no messages yet — type to send one";
  m.status = chat.status;
  msg_panel::Group g;
  for (const auto& line : chat.msgs) g.items.push_back(ChatItem(line));
  m.groups = {std::move(g)};
  m.selected = view.focus ? chat.sel : -1;
  m.spaced = false;
  // A viewing device cannot write, so it is offered copy where others get paste.
  if (view.viewing) {
    m.keys = {{"↑↓", "select", 0}, {"c", "copy", 0}};
  } else {
    m.keys = {{"↑↓", "scroll", 0}, {"p", "paste", 0}};
  }
}

// The groups must keep the order of ItemsLocked: drafts, unread, read. The selection is one index
// running across all three, so with one draft and two unread messages, index 2 is the second
// unread one.
void InboxPart(Desk& desk, const PanelView& view, base::Time now, msg_panel::Model& m) {
  std::lock_guard lock(desk.mu);
  m.tab = kInboxTab;
  m.selected = -1;
  m.spaced = true;
  m.empty = "no messages to this session";
  m.status = desk.StatusLocked("");
  msg_panel::Group drafts{"DRAFTS · " + std::to_string(desk.drafts.size()) + " open", {}};
  for (const auto& d : desk.drafts) drafts.items.push_back(DraftItem(now, d));
  msg_panel::Group unread{"UNREAD · " + std::to_string(desk.msgs.size()), {}};
  for (const auto& msg : desk.msgs)
    unread.items.push_back(MessageItem(Mark::kUnread, desk.replied.count(msg.id) > 0, now, msg));
  msg_panel::Group read{"READ · " + std::to_string(desk.read.size()), {}};
  for (const auto& r : desk.read)
    read.items.push_back(MessageItem(Mark::kRead, desk.replied.count(r.msg.id) > 0, now, r.msg));
  m.groups = {std::move(drafts), std::move(unread), std::move(read)};
  const auto current = desk.CurrentLocked();
  // On an empty desk the selection stays at -1 and there are no keys, but the inbox status line
  // set above is still shown.
  if (!current.has_value()) return;
  m.selected = current->index;
  // A status that belongs to the selected card replaces the inbox line. An empty one leaves it
  // alone.
  if (std::string s = desk.StatusLocked(current->item.ID()); !s.empty()) m.status = std::move(s);
  // The item points at desk data, so whatever the model needs from it is copied before the lock
  // goes.
  const DeskItem& item = current->item;
  // Tested before editing, so a viewing device gets no input line even if the desk has one open.
  if (view.viewing) {
    m.keys = {{"↑↓", "select", 0}, {"c", "copy", 0}};
  } else if (desk.editing) {
    m.has_input = true;
    m.input.text = desk.input;
    m.input.cur = desk.cur;
    m.input.tail = "  as you";
    // A draft goes to its own recipient, while a reply goes back to the sender of the message.
    if (item.draft != nullptr) {
      m.input.lead = "edit draft to ";
      m.input.target = EndpointName(item.draft->to.address);
    } else {
      m.input.lead = "reply to ";
      m.input.target = EndpointName(item.msg->from.address);
    }
    m.keys = {{"⏎", "send", 0}, {"esc", "cancel", 0}};
  } else if (item.draft != nullptr) {
    m.keys = {{"↑↓", "select", 1}, {"y", "send as me", 0}, {"g", "send as agent", 0}, {"e", "edit", 2}, {"n", "drop", 2}};
  } else {
    // Asking the harness is offered when a live one exists and is not already on show in place of
    // the session.
    m.keys = MessageKeys(item.read, item.acked, desk.harness.load() && !view.harness_shown);
  }
}

}  // namespace

// The legend drops what no longer applies: an acked message has no ack key and a read one no
// mark-read key. A message that is read but not acked gets select, ack, hide, reply and copy.
std::vector<Key> MessageKeys(bool read, bool acked, bool harness) {
  std::vector<Key> keys = {{"↑↓", "select", 0}};
  if (!acked) keys.push_back({"a", "ack", 0});
  keys.push_back({"h", "hide", 1});
  if (!read) keys.push_back({"m", "mark read", 2});
  keys.push_back({"r", "reply", 1});
  keys.push_back({"c", "copy", 1});
  if (harness) keys.push_back({"k", "ask harness", 3});
  return keys;
}

// With focus, the tab key is labelled with the other tab, so the inbox shows "chat". Without focus
// it carries the shown tab's own name and the condition that the line is empty.
std::vector<Key> PaneKeys(int tab, bool focus) {
  if (focus) return {{"tab", TabName(tab == kChatTab ? kInboxTab : kChatTab), 0}, {"ctrl+]", "compose", 0}, {"q/esc", "close", 0}};
  return {{"tab", std::string(TabName(tab)) + " (empty line)", 0}, {"esc", "close", 0}};
}

msg_panel::Item MessageItem(Mark mark, bool replied, base::Time now, const protocol::Message& m) {
  msg_panel::Item item;
  item.mark = mark;
  item.name = EndpointName(m.from.address);
  std::string meta;
  if (!m.klass.empty()) meta += display_text::Clean(m.klass) + " · ";
  meta += AgeOf(m.at, now);
  // A message outside any thread shows its own id, the same value a reply to it would use as
  // thread.
  meta += " · thread " + display_text::Clean(m.thread.empty() ? m.id : m.thread);
  if (!m.ref.empty()) meta += " · ref " + display_text::Clean(m.ref);
  if (replied) meta += " · replied";
  item.meta = std::move(meta);
  item.text = display_text::Clean(m.body);
  return item;
}

msg_panel::Item DraftItem(base::Time now, const protocol::MessageDraft& d) {
  msg_panel::Item item;
  item.mark = Mark::kDraft;
  // The full address is shown here, as in "draft → s:w2", while received messages show the shorter
  // endpoint name.
  item.name = "draft → " + display_text::Clean(d.to.address);
  item.meta = "as you · harness wants to send · " + ExpiresIn(d.expires_at, now) + " left";
  item.text = display_text::Clean(d.body);
  return item;
}

msg_panel::Item ChatItem(const protocol::ChatMessage& m) {
  const PanelLine line = PanelMsg(m);
  msg_panel::Item item;
  item.clock = line.clock;
  item.name = line.sender;
  item.text = line.paste ? line.text + " [paste]" : line.text;
  return item;
}

msg_panel::Model PanelModel(Desk& desk, ChatSplit& chat, const PanelView& view, base::Time now) {
  msg_panel::Model m;
  if (view.tab == kChatTab) {
    ChatPart(chat, view, m);
  } else {
    InboxPart(desk, view, now, m);
  }
  {
    // Read for either tab. The scope ends the desk lock before the chat lock is taken below, since
    // nesting them aborts in builds that check the lock order.
    std::lock_guard lock(desk.mu);
    m.inbox_count = desk.CountLocked();
  }
  {
    std::lock_guard lock(chat.mu);
    m.chat_count = chat.notices.Unread();
  }
  m.focus = view.focus;
  m.offset = view.offset;
  m.pane_keys = PaneKeys(view.tab, view.focus);
  // While an input line is open its own send and cancel keys stand alone. This has to follow the
  // assignment above, which would otherwise put the pane keys back.
  if (m.has_input && view.tab == kInboxTab) m.pane_keys.clear();
  if (!view.focus) m.keys.clear();
  return m;
}

}  // namespace vantel::app::messages
