// The text forms of the family's answers. Everything that came from the
// daemon is made safe to draw first.
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/tabwriter.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/messages/notify_common/notify_common.h"
#include "cli/verbs/message/message_internal.h"

namespace vantel::verbs::message {
namespace {

std::string Joined(const std::vector<std::string>& words) { return base::strings::Join(words, " "); }

}  // namespace

base::Error WriteColumns(base::Writer& out, const std::vector<std::vector<std::string>>& rows) {
  std::string text;
  for (const std::vector<std::string>& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) text += row[i] + (i + 1 < row.size() ? "\t" : "\n");
  }
  base::TabWriter tw(&out, 0, 0, 2, ' ', 0);
  VANTEL_TRY(tw.Write(text));
  return tw.Flush();
}

std::string OrDash(std::string_view text) {
  return text.empty() ? std::string(kEmDash) : display_text::Clean(text);
}

std::string FirstLine(std::string_view text) { return display_text::Clean(text.substr(0, text.find('\n'))); }

std::string ReceiptLine(const protocol::MessageReceipt& r) {
  std::vector<std::string> words = {OrDash(r.at), OrDash(r.state)};
  if (r.by) words.push_back("by " + display_text::Clean(r.by->address));
  if (!r.reason.empty()) words.push_back(display_text::Clean(r.reason));
  if (!r.via.empty()) words.push_back("via " + display_text::Clean(r.via));
  return Joined(words);
}

base::Error WriteLines(base::Writer& out, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) VANTEL_TRY(out.Write(line + "\n"));
  return {};
}

base::Error WriteStatus(base::Writer& out, std::string_view id, std::string_view state,
                        const std::vector<protocol::MessageReceipt>& receipts) {
  std::vector<std::string> lines = {OrDash(id) + " " + OrDash(state)};
  for (const protocol::MessageReceipt& r : receipts) lines.push_back("  " + ReceiptLine(r));
  return WriteLines(out, lines);
}

base::Error WriteInbox(base::Writer& out, const std::vector<protocol::MessageEntry>& entries) {
  std::vector<std::vector<std::string>> rows;
  for (const protocol::MessageEntry& e : entries) {
    const protocol::Message& m = e.message;
    rows.push_back({OrDash(m.id), OrDash(e.state), OrDash(m.at), OrDash(m.from.address),
                    m.ref.empty() ? std::string() : "ref=" + display_text::Clean(m.ref), FirstLine(m.body)});
  }
  return WriteColumns(out, rows);
}

base::Error WriteWatchEvent(base::Writer& out, const protocol::MessageWatchEvent& ev) {
  if (ev.message) {
    const protocol::Message& m = *ev.message;
    return out.Write(Joined({"message", OrDash(m.at), OrDash(m.id), OrDash(m.from.address), "->",
                             OrDash(m.to.address), FirstLine(m.body)}) +
                     "\n");
  }
  if (ev.receipt) return out.Write("receipt " + OrDash(ev.receipt->id) + " " + ReceiptLine(*ev.receipt) + "\n");
  return {};
}

std::string HistoryDetail(const protocol::HistoryEntry& e) {
  if (e.message) {
    const protocol::Message& m = *e.message;
    return Joined({OrDash(m.id), OrDash(m.from.address), "->", OrDash(m.to.address), FirstLine(m.body)});
  }
  if (e.notice) return notify_common::NoticeLine(*e.notice);
  if (e.receipt) return OrDash(e.receipt->id) + " " + ReceiptLine(*e.receipt);
  if (e.grant) return GrantLine(*e.grant);
  if (e.refusal) {
    const protocol::Refusal& r = *e.refusal;
    return Joined({OrDash(r.from.address), "->", OrDash(r.to), display_text::Clean(r.kind) + ":",
                   display_text::Clean(r.reason)});
  }
  return "-";
}

base::Error WriteHistory(base::Writer& out, const std::vector<protocol::HistoryEntry>& entries) {
  std::vector<std::string> lines;
  for (const protocol::HistoryEntry& e : entries) {
    lines.push_back(OrDash(e.at) + " " + display_text::Clean(e.type) + " " + HistoryDetail(e));
  }
  return WriteLines(out, lines);
}

std::string GrantLine(const protocol::Grant& g) {
  std::vector<std::string> words = {OrDash(g.id),
                                    OrDash(g.agent),
                                    "->",
                                    OrDash(g.target),
                                    display_text::Clean(base::strings::Join(g.kinds, ",")),
                                    "until",
                                    OrDash(g.until)};
  if (g.standing) words.push_back("standing");
  if (!g.used_at.empty()) words.push_back("used " + display_text::Clean(g.used_at));
  return Joined(words);
}

std::string LinkLine(const protocol::Link& l) {
  std::vector<std::string> words = {OrDash(l.kind), OrDash(l.from.address), "->", OrDash(l.to.address)};
  if (!l.role.empty()) words.push_back(display_text::Clean(l.role));
  if (l.count > 0) words.push_back("\xC3\x97" + std::to_string(l.count));
  words.push_back(OrDash(l.last_at.empty() ? l.at : l.last_at));
  return Joined(words);
}

std::string DecisionLine(const protocol::PolicyCheckResponse& r) {
  if (r.allowed) {
    std::string line = "allowed " + OrDash(r.rule);
    if (!r.grant.empty()) line += " grant " + display_text::Clean(r.grant);
    return line;
  }
  return "refused " + OrDash(r.rule) + ": " + display_text::Clean(r.reason);
}

}  // namespace vantel::verbs::message
