/*
 * Keeps one session's drafts, unread messages and read messages, and words the lines shown about
 * them. New messages enter msgs through AddLocked; RetireLocked moves them on to read, while
 * HideLocked drops them and remembers the id so that it is not taken in again. FoldHistory reduces
 * a log to items that FoldLocked can file into the same lists, and SyncDraftsLocked replaces the
 * drafts as a whole. The Locked methods take no lock themselves and rely on the caller holding the
 * desk's mutex.
 */
#include "cli/app/messages/message_desk.h"

#include <algorithm>
#include <unordered_map>

#include "base/timefmt.h"
#include "base/utf8.h"
#include "cli/app/messages/endpoint_names.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "core/protocol/address.h"

namespace vantel::app::messages {
namespace {

// Matches six ASCII characters only, so no byte of a multi-byte character counts as a blank.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Runs of white space as one blank, none at either end.
std::string Squeeze(std::string_view s) {
  std::string out;
  bool gap = false;
  for (char c : s) {
    if (IsSpace(c)) {
      gap = true;
      continue;
    }
    // The blank is written only when a further character follows and something precedes it, which
    // drops both ends: "  a \n b " becomes "a b".
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

}  // namespace

// The whole name must match, not a prefix; an address that does not parse belongs to no session.
bool IsThisSession(std::string_view sid, std::string_view address) {
  auto a = protocol::ParseAddress(address);
  return a.ok() && a->tag == protocol::kTagSession && a->name == sid;
}

std::vector<HistoryItem> FoldHistory(std::string_view sid, const std::vector<protocol::HistoryEntry>& entries) {
  std::vector<HistoryItem> items;
  // Maps an id to an index rather than a pointer, because items may reallocate as it grows.
  std::unordered_map<std::string, size_t> at;
  for (const auto& e : entries) {
    if (e.type == "message" && e.message.has_value()) {
      const protocol::Message& m = *e.message;
      if (!IsThisSession(sid, m.to.address) || m.kind != "text") continue;
      at[m.id] = items.size();
      items.push_back({m, "queued"});
    } else if (e.type == "receipt" && e.receipt.has_value()) {
      // Entries are applied in order, so the last receipt wins: queued, then delivered, then read
      // ends as "read". A receipt with no earlier message kept here is ignored.
      if (auto it = at.find(e.receipt->id); it != at.end()) items[it->second].state = e.receipt->state;
    }
  }
  return items;
}

// The order (drafts, unread, read) defines what the index sel refers to. The items point into the
// desk's own vectors, so they are good only until one of those changes; do not keep them past the
// lock.
std::vector<DeskItem> Desk::ItemsLocked() const {
  std::vector<DeskItem> items;
  items.reserve(drafts.size() + msgs.size() + read.size());
  for (const auto& d : drafts) items.push_back({nullptr, &d, false, false});
  for (const auto& m : msgs) items.push_back({&m, nullptr, false, false});
  for (const auto& r : read) items.push_back({&r.msg, nullptr, true, r.acked});
  return items;
}

std::optional<Current> Desk::CurrentLocked() {
  const std::vector<DeskItem> items = ItemsLocked();
  if (items.empty()) return std::nullopt;
  // While an input is open the selection follows its item, not its position: if a new draft pushes
  // the edited message from index 2 to 3, sel becomes 3.
  if (editing && !edit_id.empty()) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].ID() == edit_id) {
        sel = static_cast<int>(i);
        break;
      }
    }
  }
  // Brings sel back into range after the list has shrunk, and stores the result for later calls.
  sel = std::min(std::max(sel, 0), static_cast<int>(items.size()) - 1);
  return Current{items[sel], sel, static_cast<int>(items.size())};
}

std::optional<DeskItem> Desk::ItemLocked(std::string_view id) const {
  for (const auto& item : ItemsLocked())
    if (item.ID() == id) return item;
  return std::nullopt;
}

// Hidden ids count as held, which is what keeps a hidden message from returning. Drafts are not
// searched.
bool Desk::HoldsLocked(std::string_view id) const {
  if (hidden.count(std::string(id)) > 0) return true;
  for (const auto& m : msgs)
    if (m.id == id) return true;
  for (const auto& r : read)
    if (r.msg.id == id) return true;
  return false;
}

void Desk::RetireLocked(std::string_view id, bool acked) {
  for (auto& r : read) {
    if (r.msg.id == id) {
      // Once set, acked stays set, even if a later call passes false.
      r.acked = r.acked || acked;
      return;
    }
  }
  for (auto it = msgs.begin(); it != msgs.end(); ++it) {
    if (it->id == id) {
      // The message is moved out before its emptied slot is erased. The return is needed because
      // the erase invalidates the iterator.
      read.push_back({std::move(*it), acked});
      msgs.erase(it);
      return;
    }
  }
}

void Desk::CloseInputLocked() {
  editing = false;
  edit_id.clear();
  input.clear();
  cur = 0;
}

// Leaves read alone; HideLocked clears that itself. The id is used again after the erases, so it
// must not be a view into a message or draft that is removed here.
void Desk::ForgetLocked(std::string_view id) {
  std::erase_if(msgs, [&](const protocol::Message& m) { return m.id == id; });
  std::erase_if(drafts, [&](const protocol::MessageDraft& d) { return d.id == id; });
  status.erase(std::string(id));
  if (edit_id == id) CloseInputLocked();
}

void Desk::HideLocked(std::string_view id) {
  hidden.insert(std::string(id));
  ForgetLocked(id);
  std::erase_if(read, [&](const ReadMessage& r) { return r.msg.id == id; });
}

// A message already held keeps its place whatever state the history gives. States other than the
// four tested add nothing.
void Desk::FoldLocked(const HistoryItem& item) {
  const std::string& id = item.msg.id;
  if (item.state == "read" || item.state == "acked") {
    if (!HoldsLocked(id)) read.push_back({item.msg, item.state == "acked"});
  } else if (item.state == "queued" || item.state == "delivered") {
    // A marked id is filed as read although its history state is still queued or delivered.
    const bool is_marked = marked.count(id) > 0;
    if (!HoldsLocked(id) && !is_marked) {
      msgs.push_back(item.msg);
    } else if (is_marked && !HoldsLocked(id)) {
      read.push_back({item.msg, false});
    }
  }
}

std::string Desk::StatusLocked(std::string_view id) const {
  auto it = status.find(std::string(id));
  return it == status.end() ? "" : it->second;
}

bool Desk::AddLocked(const protocol::Message& m) {
  if (HoldsLocked(m.id)) return false;
  msgs.push_back(m);
  return true;
}

bool Desk::ReceiptLocked(const protocol::MessageReceipt& r) {
  if (r.state != "acked" && r.state != "expired" && r.state != "refused") return false;
  // Only unread messages react, so a true result means that msgs has lost an entry.
  const bool unread = std::any_of(msgs.begin(), msgs.end(), [&](const protocol::Message& m) { return m.id == r.id; });
  if (!unread) return false;
  if (r.state == "acked") {
    RetireLocked(r.id, true);
  } else {
    ForgetLocked(r.id);
  }
  return true;
}

DraftSync Desk::SyncDraftsLocked(std::string_view sid, const std::vector<protocol::MessageDraft>& list) {
  std::vector<protocol::MessageDraft> mine;
  for (const auto& d : list)
    if (IsThisSession(sid, d.from.address)) mine.push_back(d);
  DraftSync out;
  auto has = [](const std::vector<protocol::MessageDraft>& v, const std::string& id) {
    return std::any_of(v.begin(), v.end(), [&](const protocol::MessageDraft& d) { return d.id == id; });
  };
  for (const auto& d : mine)
    if (!has(drafts, d.id)) out.fresh.push_back(d);
  // A draft that vanished after being acted on is not reported as gone, though its removal still
  // sets changed.
  for (const auto& d : drafts)
    if (!has(mine, d.id) && acted.count(d.id) == 0) out.gone.push_back(d.id);
  // With no fresh ids the new list can only have lost some, so comparing sizes is enough: {a, b}
  // to {a} differs in size, {a, b} to {b, c} has c as fresh. This must run before drafts is
  // overwritten.
  out.changed = !out.fresh.empty() || mine.size() != drafts.size();
  drafts = std::move(mine);
  out.auto_agent = auto_agent;
  return out;
}

// A non-empty error decides alone; the state counts only when there is none. Other combinations
// give an empty line.
std::string DraftGoneLine(std::string_view id, const std::string& state, const std::string& error) {
  const std::string shortid = ShortID(id);
  if (error == "draft expired" || (error.empty() && state == "expired"))
    return "! draft " + shortid + " expired after 10 minutes — not sent";
  if (error == "not sent: dropped by the user" || (error.empty() && state == "refused"))
    return "! draft " + shortid + " expired after 10 minutes or was dropped elsewhere — not sent";
  return "";
}

std::string CardError(std::string_view operation, std::string_view error) {
  return "✗ " + std::string(operation) + ": " + display_text::Clean(error);
}

std::string MessageClock(std::string_view at) {
  auto t = base::ParseRFC3339(at);
  if (!t.ok()) return "";
  // The leading blank lets a caller append the result directly; an unreadable time then leaves no
  // stray blank.
  return " " + LocalClock(*t);
}

std::string HiddenNote(const protocol::Message& m, bool unread) {
  std::string note = "hidden on this screen: " + EndpointName(m.from.address) + MessageClock(m.at);
  if (unread) note += " · still unread for every other device";
  return note;
}

std::string HandoverLine(const protocol::Message& m) {
  // White space is squeezed before cleaning, so that a body's line breaks
  // and tabs read as blanks rather than as "?".
  std::string excerpt = display_text::Clean(Squeeze(m.body));
  if (base::utf8::RuneCount(excerpt) > 24) {
    size_t i = 0;
    // More than 24 runes are known to exist here, so the loop needs no end check.
    for (int n = 0; n < 24; ++n) i += base::utf8::DecodeRune(std::string_view(excerpt).substr(i)).size;
    excerpt = excerpt.substr(0, i) + "…";
  }
  return "Reply to message " + ShortID(m.id) + " from " + EndpointName(m.from.address) + " (\"" + excerpt +
         "\") with more detail, using message_reply";
}

protocol::MessageSendRequest ReplyRequest(const protocol::Message& m, std::string body) {
  protocol::MessageSendRequest req;
  req.to = m.from.address;
  req.body = std::move(body);
  req.ref = m.ref;
  // The first reply starts a thread under the original's id: for message "m1" without a thread it
  // is "m1", and later replies carry that on.
  req.thread = m.thread.empty() ? m.id : m.thread;
  return req;
}

// Takes desk.mu itself, just for the assignment. Extra blanks in the arguments do not matter;
// anything but the two exact phrases leaves the setting alone and returns the usage.
std::string ComposedMessage(Desk& desk, std::string_view args) {
  const std::string words = Squeeze(args);
  if (words == "auto-agent on" || words == "auto-agent off") {
    const bool on = words == "auto-agent on";
    {
      std::lock_guard lock(desk.mu);
      desk.auto_agent = on;
    }
    return on ? "✓ drafts from this session's harness now go out as agent messages · /message auto-agent off to undo"
              : "✓ drafts from this session's harness wait for your keypress again";
  }
  return "usage: /message auto-agent on|off — there is no auto-human: a human message always needs your keypress";
}

}  // namespace vantel::app::messages
