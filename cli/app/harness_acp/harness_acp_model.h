// The live model of one shown ACP harness: its transcript folded into turns
// (the agent's text and tool calls inside them), tool calls by id, permission
// cards, the prompts this client sent, and the view's selection and expanded
// rows. Pure: nothing here blocks or does input or output; the view that
// owns the model runs every operation under its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/timefmt.h"
#include "cli/app/harness_acp/harness_acp_permission.h"
#include "cli/internal/harnesses/acp_transcript/acp_transcript.h"
#include "core/protocol/harness_permission.h"
#include "core/protocol/notice.h"

namespace vantel::app::harness_acp {

// The permission members of a record, beside the common ones.
struct PermissionMembers {
  std::string permission;  // the request id
  std::string tool;
  std::string tool_call;
  std::string title;
  std::vector<protocol::PermissionOption> options;
  std::string deadline_at;
  std::string outcome;  // answer: "selected" or another word
  std::string option;   // answer: the chosen option id
  std::string by;       // answer: who answered
};
VANTEL_JSON(PermissionMembers, (permission, "permission", base::json::omitempty),
            (tool, "tool", base::json::omitempty), (tool_call, "tool_call", base::json::omitempty),
            (title, "title", base::json::omitempty), (options, "options", base::json::omitempty),
            (deadline_at, "deadline_at", base::json::omitempty), (outcome, "outcome", base::json::omitempty),
            (option, "option", base::json::omitempty), (by, "by", base::json::omitempty))

// One record of the view: the common members and, for the permission kinds,
// the permission ones.
struct ViewRecord {
  acp_transcript::ACPRecord common;
  PermissionMembers perm;
};

struct Tool {
  std::string id, title, status, command, output;
  std::optional<int64_t> exit;
  base::Time start;  // its tool_call record
  base::Time end;    // the update that completed or failed it; zero while it runs
};

// Agent text when tool is null, else a tool row.
struct Entry {
  base::Time at;
  std::string text;
  std::shared_ptr<Tool> tool;
};

struct Turn {
  int64_t n = 0;         // 0: a placeholder
  std::string msg;       // the message that started it; empty for a placeholder
  std::string who;       // "you", or "<sender> (<class>)"
  std::string prompt;    // as shown
  base::Time start, end;
  std::string state, stop, reason;
  bool ended = false;
  std::vector<Entry> entries;
  std::vector<std::string> cards;  // ids of its cards, in order of creation
};

// A prompt this client sent.
struct Sent {
  std::string id;     // the message id the daemon gave it
  std::string body;
  std::string state;  // "queued", "delivered", "acked", "refused", "expired", …
  std::string reason;
  base::Time at, state_at;
};

// Who gave a prompt and what is shown of it.
struct PromptFrom {
  std::string who;
  std::string body;
};

// A tool's output found in its raw output: the text and its exit code.
struct ToolOut {
  std::string text;
  std::optional<int64_t> exit;
};

// TimeOf of the text, the last text's time kept: the lines of a stream
// come stamped to the second, so most repeat the one before.
class TimeCache {
 public:
  base::Time Of(std::string_view text);

 private:
  std::string text_;
  base::Time time_;
};

class Model {
 public:
  explicit Model(std::string agent) : agent(std::move(agent)) {}
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  Model(Model&&) = default;
  Model& operator=(Model&&) = default;

  // A replay frame: its first 8 bytes (when it has 8) are the big-endian
  // line number it starts at; the partial line is dropped, reconnecting
  // ends, and the rest is fed.
  void Replay(std::string_view payload);
  // Live bytes: folds every whole line and returns how many there were.
  int64_t Feed(std::string_view bytes);
  // Folds one line (gap lines, empty and undecodable ones do nothing).
  void Apply(std::string_view line);
  // Folds a harness.turn notice; other topics do nothing.
  void Notice(const protocol::Notice& n);
  // A prompt this client sent: state the daemon's answer ("queued" when none;
  // "delivered" is "queued" while no turn is open).
  void AddSent(std::string id, std::string body, std::string state, base::Time now);

  // The last turn, a placeholder appended first when there are none.
  Turn& LastTurn();
  // The last turn when it is not ended, else null; nothing is appended.
  Turn* OpenTurn();
  const Turn* OpenTurn() const;
  // A turn runs: the open turn came from a message, or the last notice said
  // running. RunningSince: that turn's start, else the notice's time.
  bool Running() const;
  base::Time RunningSince() const;
  // The first sent prompt of that id (a non-empty id only), or null.
  Sent* SentByID(std::string_view id);
  const Sent* SentByID(std::string_view id) const;
  // Whether some turn came from the message of that id (empty matches empty).
  bool IsTurnMessage(std::string_view id) const;

  // "running · permission", or "running MM:SS"|"idle"[ · queued N] · wakeable.
  std::string Chips(base::Time now) const;
  // The composer target's focus line for the harness name.
  std::string FocusText(std::string_view name, base::Time now, bool plain) const;
  // Ctrl+O: flips the selected tool row (the last one when none is); false
  // when there are no tool rows.
  bool ToggleSelected();
  // Ctrl+O, ESC[A and ESC[B on the tool rows; true when the key was taken.
  bool NavKey(std::string_view key);
  // The tools of all tool entries, in transcript order.
  std::vector<const Tool*> ToolRows() const;

  // Permission cards (harness_acp_permission.cc).
  // The card of the request id, made in the turn of the message id at `at`.
  Card& CardFor(const std::string& id, std::string_view turn_msg, base::Time at);
  void RequestRecord(base::Time at, const ViewRecord& rec);
  void AnswerRecord(base::Time at, const ViewRecord& rec);
  // A request message this attach holds: its card turns live.
  void OfferRequest(base::Time at, const protocol::PermissionRequest& req);
  // The first live (pending and live) or pending card in turn order, or null.
  const Card* LiveCard(base::Time now) const;
  const Card* PendingCard(base::Time now) const;
  // One key chunk on the live card.
  KeyResult CardKey(std::string_view key, base::Time now);
  // This client's reply went out: the card of reply.card, if any, records it.
  void ReplySent(const Reply& reply, base::Time now);

  std::string agent;
  std::vector<Turn> turns;
  std::map<std::string, std::shared_ptr<Tool>> tools;
  std::map<std::string, Card> cards;
  // Cards whose asking turn was not read yet (the request message can come
  // before the stream's turn line), by that turn's message id: they wait in
  // the last turn and move to their own when it starts.
  std::map<std::string, std::vector<std::string>> early_cards;
  std::vector<Sent> sent;
  int64_t offset = 0;
  std::string pending;
  std::string notice_state;
  base::Time notice_at;
  int64_t sel = -1;
  std::map<std::string, bool> expanded;
  bool esc_armed = false;
  bool reconnecting = false;

 private:
  void StartTurn(base::Time at, const acp_transcript::ACPRecord& rec);
  void EndTurn(base::Time at, const acp_transcript::ACPRecord& rec);
  void Update(base::Time at, const acp_transcript::ACPSessionUpdate& u);
  PromptFrom PromptSender(std::string_view message, std::string_view prompt) const;

  // The times of the records folded: a streaming turn stamps many lines
  // alike.
  TimeCache at_;
};

// The sender and class of a "vantel message … from <sender> (<class>, …)" head.
std::pair<std::string, std::string> PromptHeadFrom(std::string_view head);
// A string, or a list of strings joined by blanks; else empty.
std::string StringOrWords(std::string_view raw);
// The command of a tool's raw input (command or cmd), else empty.
std::string ToolCommand(std::string_view raw);
// The output of a tool's raw output, when one is found.
std::optional<ToolOut> ToolOutput(std::string_view raw);
// An RFC 3339 time, or the zero time.
base::Time TimeOf(std::string_view text);

}  // namespace vantel::app::harness_acp
