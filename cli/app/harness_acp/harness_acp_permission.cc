/*
 * Folds permission requests and answers into one card per request id, and turns keys on a card
 * into replies. Records and request messages can come in either order: each finds or makes its
 * card through CardFor, which also lists a new card in a turn, and those lists fix which card gets
 * the keys first. CardKey only builds a reply; once it is sent, ReplySent must be called to give
 * the card an outcome, or it stays pending and keeps taking the keys.
 */
#include "cli/app/harness_acp/harness_acp_permission.h"

#include "cli/app/harness_acp/harness_acp_model.h"
#include "core/protocol/address.h"

namespace vantel::app::harness_acp {

std::string Card::State(base::Time now) const {
  if (only_answer) return "refused";
  if (!outcome.empty()) return outcome;
  // The deadline itself is already too late: for 10:01:00, 10:00:59 is still pending and 10:01:00
  // is expired.
  if (deadline.IsZero() || now.Before(deadline)) return "";
  return "expired";
}

base::Result<protocol::MessageSendRequest> ReplyMessage(std::string_view harness_ref, const Reply& reply) {
  VANTEL_ASSIGN_OR_RETURN(std::string body, protocol::Body(reply.reply));
  protocol::Address to;
  to.tag = std::string(protocol::kTagHarness);
  to.name = std::string(harness_ref);
  return protocol::MessageSendRequest{.to = to.String(), .body = std::move(body), .thread = reply.reply.id};
}

Card& Model::CardFor(const std::string& id, std::string_view turn_msg, base::Time at) {
  if (auto it = cards.find(id); it != cards.end()) return it->second;
  Card& card = cards[id];
  card.id = id;
  card.title = id;
  card.at = at;
  Turn* turn = nullptr;
  if (!turn_msg.empty()) {
    for (auto it = turns.rbegin(); it != turns.rend(); ++it) {
      if (it->msg == turn_msg) {
        turn = &*it;
        break;
      }
    }
  }
  if (!turn) {
    turn = &LastTurn();
    // Without a message id there is no turn to wait for, so the card simply stays in the last one.
    if (!turn_msg.empty()) early_cards[std::string(turn_msg)].push_back(id);
  }
  turn->cards.push_back(id);
  return card;
}

void Model::RequestRecord(base::Time at, const ViewRecord& rec) {
  const PermissionMembers& p = rec.perm;
  if (p.permission.empty()) return;
  Card& card = CardFor(p.permission, rec.common.message, at);
  // The record overwrites what a request message filled in, but leaves live and at as they were.
  card.tool = p.tool;
  card.tool_call = p.tool_call;
  card.title = p.title.empty() ? p.permission : p.title;
  card.options = p.options;
  card.deadline = TimeOf(p.deadline_at);
  card.only_answer = false;
}

void Model::AnswerRecord(base::Time at, const ViewRecord& rec) {
  const PermissionMembers& p = rec.perm;
  if (p.permission.empty()) return;
  // Must be read before CardFor, which adds a missing card and would make every answer look like
  // one with a known request.
  const bool existed = cards.contains(p.permission);
  Card& card = CardFor(p.permission, rec.common.message, at);
  if (!existed) card.only_answer = true;
  card.recorded = true;
  card.option = p.option;
  card.by = p.by;
  card.reason = rec.common.reason;
  card.answered_at = at;
  const std::string& reason = rec.common.reason;
  if (reason == "reply") {
    card.outcome = "answered";
  } else if (reason == "refused") {
    card.outcome = "refused";
  } else if (reason == "deadline") {
    card.outcome = "expired";
  } else {
    card.outcome = p.outcome == "selected" ? "answered" : "cancelled";
  }
}

void Model::OfferRequest(base::Time at, const protocol::PermissionRequest& req) {
  Card& card = CardFor(req.id, req.turn, at);
  card.live = true;
  // Fills only gaps, so values from the transcript win whichever comes first; a title equal to the
  // id counts as none.
  if (card.tool.empty()) card.tool = req.tool;
  if (card.title.empty() || card.title == card.id) card.title = req.title.empty() ? req.id : req.title;
  if (card.options.empty()) card.options = req.options;
  if (card.deadline.IsZero()) card.deadline = TimeOf(req.deadline_at);
}

namespace {

template <class M, class Pred>
auto FirstCard(M& m, Pred pred) -> decltype(&m.cards.begin()->second) {
  for (auto& turn : m.turns) {
    for (const std::string& id : turn.cards) {
      auto it = m.cards.find(id);
      if (it != m.cards.end() && pred(it->second)) return &it->second;
    }
  }
  return nullptr;
}

}  // namespace

const Card* Model::LiveCard(base::Time now) const {
  return FirstCard(*this, [&](const Card& c) { return c.live && c.Pending(now); });
}

const Card* Model::PendingCard(base::Time now) const {
  return FirstCard(*this, [&](const Card& c) { return c.Pending(now); });
}

KeyResult Model::CardKey(std::string_view key, base::Time now) {
  const Card* card = LiveCard(now);
  // Taken and cleared before any return, so an Esc counts for just the next key, even when no card
  // is live by then.
  const bool armed = esc_armed;
  esc_armed = false;
  if (!card) return {};
  KeyResult r;
  r.reply.card = card->id;
  r.reply.reply.type = std::string(protocol::kPermissionReplyType);
  r.reply.reply.id = card->id;
  if (key == "\x1br" || (armed && key == "r")) {
    r.reply.reply.refused = true;
    r.send = r.handled = true;
    return r;
  }
  if (key == "\x1b") {
    esc_armed = true;
    r.handled = true;
    return r;
  }
  // A key after Esc that neither refuses nor repeats the Esc is swallowed, so a digit there picks
  // no option.
  if (armed) {
    r.handled = true;
    return r;
  }
  if (key.size() == 1 && key[0] >= '1' && key[0] <= '9') {
    r.handled = true;
    // With two options, 2 gives index 1 and is sent, while 3 gives index 2 and is taken without a
    // reply.
    const size_t i = static_cast<size_t>(key[0] - '1');
    if (i < card->options.size()) {
      r.reply.reply.option = card->options[i].id;
      r.send = true;
    }
    return r;
  }
  return {};
}

void Model::ReplySent(const Reply& reply, base::Time now) {
  auto it = cards.find(reply.card);
  if (it == cards.end()) return;
  Card& card = it->second;
  card.sent_reply = true;
  card.sent_at = now;
  card.sent_option = reply.reply.option;
  card.sent_refused = reply.reply.refused;
  // A recorded answer has the last word: the reply is noted in the sent fields, but the outcome
  // and option stay the record's.
  if (card.recorded) return;
  card.answered_at = now;
  card.outcome = reply.reply.refused ? "refused" : "answered";
  card.option = reply.reply.refused ? "" : reply.reply.option;
}

}  // namespace vantel::app::harness_acp
