/*
 * Folds transcript lines and live notices into turns, their text and tool entries, and the states
 * of sent prompts. Bytes come in through Replay or Feed, are cut into lines, and Apply sends each
 * record to the step for its kind. Turn records and notices both move sent prompts, so a final
 * state is kept whichever arrives first. The status chips, the focus hint and the tool row
 * selection are worked out from that state on demand.
 */
#include "cli/app/harness_acp/harness_acp_model.h"

#include <cstdio>

#include "base/strings.h"
#include "cli/app/harness_acp/harness_acp_render.h"
#include "cli/app/messages/endpoint_names.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "core/protocol/address.h"

namespace vantel::app::harness_acp {
namespace {

using acp_transcript::ACPRecord;

// Neither EndTurn nor Notice moves a prompt out of these states.
bool Final(std::string_view state) { return state == "acked" || state == "expired" || state == "refused"; }

// The state a sent prompt moves to when its turn reaches this state; empty:
// no change.
std::string SentStateFor(std::string_view turn_state) {
  if (turn_state == "done") return "acked";
  if (turn_state == "failed" || turn_state == "cancelled") return "refused";
  if (turn_state == "running") return "delivered";
  return "";
}

// All optional, so an absent exit code stays distinct from 0; the code is read under either
// spelling.
struct ToolOutputRecord {
  std::optional<std::string> output;
  std::optional<std::string> stdout_text;
  std::optional<int64_t> exit_code;
  std::optional<int64_t> exitCode;
};
VANTEL_JSON(ToolOutputRecord, (output, "output"), (stdout_text, "stdout"), (exit_code, "exit_code"),
            (exitCode, "exitCode"))

struct ToolInputRecord {
  // Kept raw because the value may be one string or an array of words; StringOrWords tells them
  // apart.
  base::json::Raw command;
  base::json::Raw cmd;
};
VANTEL_JSON(ToolInputRecord, (command, "command", base::json::omitempty), (cmd, "cmd", base::json::omitempty))

int64_t BigEndian64(std::string_view b) {
  // Needs at least 8 bytes. Unsigned arithmetic keeps the shifts defined, and the cast stops a
  // byte of 0x80 or more from sign-extending over the earlier ones. Six zero bytes, then 1 and 2,
  // give 258.
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(b[i]);
  return static_cast<int64_t>(v);
}

}  // namespace

base::Time TimeOf(std::string_view text) {
  if (text.empty()) return {};
  auto t = base::ParseRFC3339(text);
  // Unreadable text gives the zero time, so a bad stamp does not cost the record.
  return t.ok() ? *t : base::Time{};
}

// Remembers just the last text, which spares the parse when neighbouring records carry the same
// stamp.
base::Time TimeCache::Of(std::string_view text) {
  if (text != text_) {
    text_.assign(text);
    time_ = TimeOf(text);
  }
  return time_;
}

// The first 8 bytes are the offset of what follows, set before Feed adds its lines: 40 and three
// whole lines end at 43. A shorter payload is fed as it is, on the old offset.
void Model::Replay(std::string_view payload) {
  if (payload.size() >= 8) {
    offset = BigEndian64(payload);
    payload.remove_prefix(8);
  }
  // A half line left from before would otherwise be glued to the first replayed one.
  pending.clear();
  reconnecting = false;
  Feed(payload);
}

// Returns the number of whole lines, counting blank and unreadable ones too, since the offset
// counts lines and not records. With nothing pending, "a\nb" applies "a", returns 1 and keeps "b";
// a following "c\n" applies "bc".
int64_t Model::Feed(std::string_view bytes) {
  int64_t count = 0;
  if (pending.empty()) {
    // The common case, whole lines in one frame, needs no copy.
    size_t from = 0;
    for (size_t lf; (lf = bytes.find('\n', from)) != std::string_view::npos; from = lf + 1) {
      Apply(bytes.substr(from, lf - from));
      ++count;
    }
    pending.assign(bytes.substr(from));
  } else {
    pending.append(bytes);
    size_t from = 0;
    for (size_t lf; (lf = pending.find('\n', from)) != std::string::npos; from = lf + 1) {
      Apply(std::string_view(pending).substr(from, lf - from));
      ++count;
    }
    // Cut only after the loop, as the lines given to Apply are views into pending.
    pending = pending.substr(from);
  }
  offset += count;
  return count;
}

void Model::Apply(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.starts_with(acp_transcript::kTranscriptGapPrefix)) return;
  // Nearly every line of a turn is an update (one per chunk of the agent's
  // text): read with its session update in one pass, not the record and
  // then its update member's text again. A line that does not read so
  // whole takes the path below, which decides for it as before.
  acp_transcript::ACPUpdateRecord one;
  // Unmarshal yields an error, so a false result means the line was read.
  if (!base::json::Unmarshal(line, one) && one.kind == "update") {
    Update(at_.Of(one.at), one.update.update);
    return;
  }
  ViewRecord rec;
  if (base::json::Unmarshal(line, rec.common)) return;
  const std::string& kind = rec.common.kind;
  // Permission records are read a second time for their own members, and dropped if those do not
  // parse.
  if (kind.starts_with("permission-") && base::json::Unmarshal(line, rec.perm)) return;
  const base::Time at = at_.Of(rec.common.at);
  if (kind == "turn-start") {
    StartTurn(at, rec.common);
  } else if (kind == "turn-end") {
    EndTurn(at, rec.common);
  } else if (kind == "update") {
    acp_transcript::ACPUpdateEnvelope env;
    if (!base::json::Unmarshal(rec.common.update, env)) Update(at, env.update);
  } else if (kind == "permission-request") {
    RequestRecord(at, rec);
  } else if (kind == "permission-answer") {
    AnswerRecord(at, rec);
  }
}

// Output that comes before any turn-start still needs a turn to hold it. That turn is made already
// ended, so OpenTurn does not take it for a running one.
Turn& Model::LastTurn() {
  if (turns.empty()) {
    Turn t;
    t.ended = true;
    turns.push_back(std::move(t));
  }
  return turns.back();
}

// Only the newest turn can be open; an earlier one without its end record is not looked at.
Turn* Model::OpenTurn() { return turns.empty() || turns.back().ended ? nullptr : &turns.back(); }
const Turn* Model::OpenTurn() const { return turns.empty() || turns.back().ended ? nullptr : &turns.back(); }

bool Model::Running() const {
  const Turn* open = OpenTurn();
  // Either source is enough: an open turn that belongs to a message, or the latest notice.
  return (open && !open->msg.empty()) || notice_state == "running";
}

// Tests in the same order as Running, so the transcript's start wins over the notice's time. The
// result means something only while Running holds.
base::Time Model::RunningSince() const {
  const Turn* open = OpenTurn();
  if (open && !open->msg.empty()) return open->start;
  return notice_at;
}

Sent* Model::SentByID(std::string_view id) {
  // Records without a message must not match a prompt that has no id.
  if (id.empty()) return nullptr;
  for (Sent& s : sent) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

const Sent* Model::SentByID(std::string_view id) const { return const_cast<Model*>(this)->SentByID(id); }

bool Model::IsTurnMessage(std::string_view id) const {
  for (const Turn& t : turns) {
    if (t.msg == id) return true;
  }
  return false;
}

void Model::AddSent(std::string id, std::string body, std::string state, base::Time now) {
  // Without an open turn "delivered" is taken back to "queued", from where StartTurn can move it
  // on.
  if (state.empty() || (state == "delivered" && !OpenTurn())) state = "queued";
  sent.push_back(Sent{.id = std::move(id), .body = std::move(body), .state = std::move(state), .at = now,
                      .state_at = now});
}

// Takes the sender up to " (" and the class up to the first comma: "x from s:w2 (agent, y)" gives
// "s:w2" and "agent". A missing part comes back empty.
std::pair<std::string, std::string> PromptHeadFrom(std::string_view head) {
  const size_t from = head.find(" from ");
  if (from == std::string_view::npos) return {"", ""};
  std::string_view rest = head.substr(from + 6);
  const size_t paren = rest.find(" (");
  if (paren == std::string_view::npos) return {std::string(rest), ""};
  std::string_view klass = rest.substr(paren + 2);
  klass = klass.substr(0, klass.find(','));
  return {std::string(rest.substr(0, paren)), std::string(klass)};
}

PromptFrom Model::PromptSender(std::string_view message, std::string_view prompt) const {
  const size_t lf = prompt.find('\n');
  const std::string_view head = prompt.substr(0, lf);
  std::string_view body = lf == std::string_view::npos ? std::string_view() : prompt.substr(lf + 1);
  while (body.starts_with('\n')) body.remove_prefix(1);
  // 15 is the length of the prefix. A prompt without this heading is the user's own and is kept
  // whole, first line included.
  if (head.size() < 15 || !head.starts_with("vantel message ")) return {"you", std::string(prompt)};
  const auto [sender, klass] = PromptHeadFrom(head);
  // Checked before the class, so a prompt sent from this view is "you" whatever its heading says.
  if (SentByID(message)) return {"you", std::string(body)};
  if (klass == "human") {
    auto addr = protocol::ParseAddress(sender);
    if (addr.ok() && addr->tag == protocol::kTagDevice) return {"you", std::string(body)};
  }
  return {messages::EndpointName(sender) + " (" + display_text::Clean(klass) + ")", std::string(body)};
}

void Model::StartTurn(base::Time at, const ACPRecord& rec) {
  PromptFrom from = PromptSender(rec.message, rec.prompt);
  Turn t;
  t.n = rec.turn;
  t.msg = rec.message;
  t.who = std::move(from.who);
  t.prompt = std::move(from.body);
  t.start = at;
  // An unnumbered turn follows the newest numbered one, skipping turns without a number: after 3
  // comes 4, and the first is 1.
  if (t.n == 0) {
    t.n = 1;
    for (auto it = turns.rbegin(); it != turns.rend(); ++it) {
      if (it->n >= 1) {
        t.n = it->n + 1;
        break;
      }
    }
  }
  turns.push_back(std::move(t));
  // Cards that came before their turn are filed under its message. The new turn must already be in
  // turns, as they go to the last one; each is first taken out of the others so it stands in one
  // place.
  if (auto early = early_cards.find(rec.message); !rec.message.empty() && early != early_cards.end()) {
    for (const std::string& id : early->second) {
      for (Turn& other : turns) std::erase(other.cards, id);
      turns.back().cards.push_back(id);
    }
    early_cards.erase(early);
  }
  // Only a queued prompt moves, so a late start record cannot set back one that is further on.
  if (Sent* s = SentByID(rec.message); s && s->state == "queued") {
    s->state = "delivered";
    s->state_at = at;
  }
}

void Model::EndTurn(base::Time at, const ACPRecord& rec) {
  Turn* turn = nullptr;
  if (!rec.message.empty()) {
    // Newest first, so a message with several turns closes its latest. With no match the last turn
    // is closed instead.
    for (auto it = turns.rbegin(); it != turns.rend(); ++it) {
      if (it->msg == rec.message) {
        turn = &*it;
        break;
      }
    }
  }
  if (!turn) turn = &LastTurn();
  turn->end = at;
  turn->state = rec.state;
  turn->stop = rec.stop_reason;
  turn->reason = rec.reason;
  turn->ended = true;
  if (rec.turn > 0) turn->n = rec.turn;
  if (Sent* s = SentByID(rec.message)) {
    const std::string next = SentStateFor(rec.state);
    // A turn state with no counterpart still ends the turn but leaves the prompt alone.
    if (!next.empty() && !Final(s->state)) {
      s->state = next;
      s->state_at = at;
      s->reason = rec.reason;
    }
  }
}

// "ls" stays as it is and ["ls","-l"] becomes "ls -l". One element that is not a string empties
// the whole result. Words are not quoted, so the text is for showing.
std::string StringOrWords(std::string_view raw) {
  if (raw.empty()) return "";
  base::json::Value v;
  if (base::json::Unmarshal(raw, v)) return "";
  if (v.is_string()) return v.text();
  if (!v.is_array()) return "";
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_string()) return "";
    if (i > 0) out += ' ';
    out += v[i].text();
  }
  return out;
}

std::string ToolCommand(std::string_view raw) {
  if (raw.empty()) return "";
  ToolInputRecord in;
  if (base::json::Unmarshal(raw, in)) return "";
  std::string c = StringOrWords(in.command);
  return c.empty() ? StringOrWords(in.cmd) : c;
}

// Tries an object, then a bare string. Nothing returned means no output was given, and ToolFields
// keeps the old one; an object without either text member still counts as output, with empty text.
std::optional<ToolOut> ToolOutput(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  ToolOutputRecord rec;
  if (!base::json::Unmarshal(raw, rec)) {
    ToolOut out;
    out.text = rec.output ? *rec.output : rec.stdout_text.value_or("");
    out.exit = rec.exit_code ? rec.exit_code : rec.exitCode;
    return out;
  }
  std::string s;
  if (!base::json::Unmarshal(raw, s)) return ToolOut{.text = std::move(s)};
  return std::nullopt;
}

namespace {

// Merges into what the tool already has: an empty field changes nothing. Output is replaced rather
// than appended, and its exit code goes with it.
void ToolFields(Tool& t, base::Time at, const acp_transcript::ACPSessionUpdate& u) {
  if (!u.title.empty()) t.title = u.title;
  if (!u.status.empty()) t.status = u.status;
  if (std::string c = ToolCommand(u.rawInput); !c.empty()) t.command = std::move(c);
  if (auto out = ToolOutput(u.rawOutput)) {
    t.output = std::move(out->text);
    t.exit = out->exit;
  }
  if (u.status == "completed" || u.status == "failed") t.end = at;
}

}  // namespace

void Model::Update(base::Time at, const acp_transcript::ACPSessionUpdate& u) {
  if (u.sessionUpdate == "tool_call") {
    auto tool = std::make_shared<Tool>();
    tool->id = u.toolCallId;
    tool->start = at;
    ToolFields(*tool, at, u);
    // The map and the turn's entry share one Tool, so a later update found by id shows in the
    // entry. It must be stored here before the pointer is moved away below.
    tools[u.toolCallId] = tool;
    LastTurn().entries.push_back(Entry{.at = at, .tool = std::move(tool)});
  } else if (u.sessionUpdate == "tool_call_update") {
    if (auto it = tools.find(u.toolCallId); it != tools.end()) ToolFields(*it->second, at, u);
  } else if (u.sessionUpdate == "agent_message_chunk") {
    // A chunk with no type counts as text.
    if ((!u.content.type.empty() && u.content.type != "text") || u.content.text.empty()) return;
    Turn& last = LastTurn();
    // Chunks join the last entry until a tool comes between: "Hel" and "lo" make one "Hello",
    // dated by the first chunk.
    if (!last.entries.empty() && !last.entries.back().tool) {
      last.entries.back().text += u.content.text;
    } else {
      last.entries.push_back(Entry{.at = at, .text = u.content.text});
    }
  }
}

void Model::Notice(const protocol::Notice& n) {
  if (n.topic != "harness.turn") return;
  auto field = [&](const char* name) -> std::string {
    auto it = n.fields.find(name);
    return it != n.fields.end() && it->second.is_string() ? it->second.text() : "";
  };
  const std::string state = field("state"), message = field("message"), reason = field("reason");
  // Recorded even when no sent prompt matches, because Running and RunningSince read it.
  notice_state = state;
  notice_at = TimeOf(n.at);
  Sent* s = SentByID(message);
  if (!s || Final(s->state)) return;
  const std::string next = SentStateFor(state);
  if (next.empty()) return;
  s->state = next;
  s->state_at = notice_at;
  if (next == "refused") s->reason = reason;
}

std::string Model::Chips(base::Time now) const {
  const bool running = Running();
  // A waiting permission card replaces all the other chips.
  if (running && PendingCard(now)) return "running · permission";
  std::vector<std::string> chips;
  chips.push_back(running ? "running " + ElapsedClock(now.Sub(RunningSince())) : "idle");
  int queued = 0;
  for (const Sent& s : sent) {
    // A prompt whose turn is already in the transcript is not waiting, whatever its state says.
    // Two waiting while idle give "idle · queued 2 · wakeable".
    if (s.state == "queued" && !IsTurnMessage(s.id)) ++queued;
  }
  if (queued > 0) chips.push_back("queued " + std::to_string(queued));
  chips.push_back("wakeable");
  return base::strings::Join(chips, " · ");
}

std::string Model::FocusText(std::string_view name, base::Time now, bool plain) const {
  const std::string line =
      std::string(Running() ? "enter queues a message to " : "enter sends a message to ") + std::string(name);
  if (LiveCard(now)) return plain ? "ctrl+] -> harness" : "ctrl+] → harness";
  return plain ? line : line + " · ctrl+] → harness";
}

// Oldest first; sel is an index into this order, and NavKey counts the same way. The pointers are
// borrowed from the entries.
std::vector<const Tool*> Model::ToolRows() const {
  std::vector<const Tool*> rows;
  for (const Turn& t : turns) {
    for (const Entry& e : t.entries) {
      if (e.tool) rows.push_back(e.tool.get());
    }
  }
  return rows;
}

bool Model::ToggleSelected() {
  const std::vector<const Tool*> rows = ToolRows();
  if (rows.empty()) return false;
  const int64_t n = static_cast<int64_t>(rows.size());
  // No selection, or one past the end, falls to the newest row.
  if (sel < 0 || sel >= n) sel = n - 1;
  // Keyed by tool id, so a row keeps its fold as others arrive; an id not seen before starts false
  // and opens.
  bool& flag = expanded[rows[static_cast<size_t>(sel)]->id];
  flag = !flag;
  return true;
}

// Returns whether the key was used. With no tool rows the arrows are left to the caller.
bool Model::NavKey(std::string_view key) {
  if (key == "\x0f") return ToggleSelected();
  // A terminal in application cursor mode sends the arrows as ESC O A/B.
  const bool up = key == "\x1b[A" || key == "\x1bOA", down = key == "\x1b[B" || key == "\x1bOB";
  if (!up && !down) return false;
  int64_t n = 0;
  for (const Turn& t : turns) {
    for (const Entry& e : t.entries) n += e.tool ? 1 : 0;
  }
  if (n == 0) return false;
  // The first arrow, up or down, picks the newest row. After that sel stops at both ends: with 3
  // rows, up from 2 gives 1, and down from 2 stays at 2.
  if (sel < 0) {
    sel = n - 1;
  } else {
    sel = up ? std::max<int64_t>(sel - 1, 0) : sel + 1;
    sel = std::min(sel, n - 1);
  }
  return true;
}

}  // namespace vantel::app::harness_acp
