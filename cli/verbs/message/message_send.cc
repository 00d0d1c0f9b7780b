// message send and message reply, and the wait step they share with
// message wait.
#include <algorithm>
#include <chrono>
#include <string>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/daemon_version/daemon_version.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/verbs/message/message_internal.h"
#include "cli/verbs/reach/reach_json.h"
#include "core/protocol/message_verbs.h"

namespace vantel::verbs::message {
namespace {

// What --kind notify needs of the daemon.
constexpr std::string_view kNotifySince = "v0.4.21";
// The usage text below spells this limit out as "1h", and message wait checks the same bound in
// its own code, so a change has to be made in all of these places.
constexpr base::Duration kMaxTimeout = base::kHour;
// Seven days, or 604800 seconds. The usage text repeats the number in words.
constexpr base::Duration kMaxTTL = 7 * 24 * base::kHour;

std::string Daemon() { return std::string(build_channel::Names().Daemon); }

// The checks of --wait, --timeout and --ttl, in that order; -1 when they
// pass.
int CheckSendFlags(const Leaf& l) {
  // Send and reply share these checks, so the messages take the verb's name from the leaf.
  const std::string path = l.Path();
  // An empty --wait means that the command doesn't wait, so it isn't checked as a state.
  if (const std::string wait = l.Text("wait"); !wait.empty()) {
    if (base::Error err = CheckWaitState(wait)) return l.Usage("%s: --wait: %v", path, err);
  }
  // The timeout is checked even without --wait, so a bad value is refused whether or not it would
  // be used.
  const base::Duration timeout = l.Period("timeout");
  if (timeout <= base::Duration(0) || timeout > kMaxTimeout) {
    return l.Usage("%s: --timeout must be above 0 and at most 1h", path);
  }
  const base::Duration ttl = l.Period("ttl");
  // Zero passes, and TTLSeconds turns it into 0. Exactly seven days passes too.
  if (ttl < base::Duration(0) || ttl > kMaxTTL) return l.Usage("%s: --ttl must be at most 7 days", path);
  return -1;
}

// Whole seconds of --ttl. A positive one under a second is one second: none
// at all would give a message meant to lapse at once the daemon's default of
// a day.
int64_t TTLSeconds(const Leaf& l) {
  const base::Duration ttl = l.Period("ttl");
  if (ttl <= base::Duration(0)) return 0;
  // The cast drops fractions: 1500 ms gives 1, and 300 ms gives 0, which max raises to 1.
  return std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(ttl).count());
}

// Joins the words after the first, which is the address or the message id, with single blanks:
// "s:w1 hi there" gives "hi there". The list must not be empty, or begin() + 1 would lie past its
// end. Both callers make sure of that by asking ParseLeaf for at least two words.
std::string Body(const Words& args) { return base::strings::Join(Words(args.begin() + 1, args.end()), " "); }

// --kind notify asks the daemon's version first: an older daemon would take
// the message as text.
base::Error CheckNotifyRavudid(message_client::Client& client, std::string_view kind) {
  // Other kinds return before the version is asked for, so a plain text send costs no extra
  // request.
  if (kind != protocol::kMessageKindNotify) return {};
  VANTEL_ASSIGN_OR_RETURN(message_client::Hello hello, client.Hello());
  const std::string& v = hello.Version;
  // A daemon that gives no version is let through. The second comparison, with a "v" put in front,
  // accepts a version written without it, such as "0.4.21".
  if (v.empty() || daemon_version::RavudidAtLeast(v, kNotifySince) || daemon_version::RavudidAtLeast("v" + v, kNotifySince)) return {};
  return reach::NewLocalRefusal(base::Sprintf(
      "%s %s is too old for --kind notify (needs %s+); send without --kind to deliver as text", Daemon(),
      display_text::Clean(v), kNotifySince));
}

// A daemon older than a kind refuses it as an invalid message.
base::Error ExplainKindRefusal(const base::Error& err, std::string_view kind) {
  // An error for plain text, or one that isn't about the kind, goes back unchanged, so the advice
  // to drop --kind appears only where it can help.
  if (kind == protocol::kMessageKindText || !protocol::MessageKindRefused(err.Text(), kind)) return err;
  return reach::NewLocalRefusal(
      base::Sprintf("%s is too old for --kind %s (%v); send without --kind", Daemon(), kind, err.Text()));
}

int SendAndReport(const Leaf& l, message_client::Client& client, const reach::ReachEnv& env,
                  const protocol::MessageSendRequest& req) {
  base::Result<protocol::MessageSendResponse> sent = client.Send(req);
  if (!sent.ok()) {
    // Text travels as an empty kind, so it gets its name back here. Otherwise the comparison with
    // the text kind in ExplainKindRefusal would miss it.
    return l.Fail(ExplainKindRefusal(sent.error(), req.kind.empty() ? "text" : req.kind));
  }
  // The answer is printed before any waiting, so the id is known even if the wait fails. With
  // --json and --wait the output is therefore two JSON lines, one for the send and one for the
  // wait.
  base::Error written = l.Bool("json") ? reach::WriteJSONLine(*env.out, *sent)
                                       : env.out->Write(OrDash(sent->state) + " " + OrDash(sent->id) + "\n");
  if (written) return l.Fail(written);
  const std::string until = l.Text("wait");
  if (until.empty() || sent->state == "draft") return 0;  // a draft waits for a person, not for us
  return WaitAndReport(l, client, sent->id, until, l.Period("timeout"), l.Bool("json"), env);
}

// The message of this endpoint's history with that id, in the daemon's
// default window.
base::Result<protocol::Message> HistoryMessage(message_client::Client& client, std::string_view id) {
  // Empty filters and a limit of 0 leave the choice of window to the daemon. A message outside
  // that window is reported as not in the history, even if it exists.
  VANTEL_ASSIGN_OR_RETURN(std::vector<protocol::HistoryEntry> entries, client.History("", "", "", 0));
  for (const protocol::HistoryEntry& e : entries) {
    // The type and the member are both tested before the id is read, so an entry that says
    // "message" but carries none is skipped.
    if (e.type == "message" && e.message && e.message->id == id) return *e.message;
  }
  return reach::NewLocalRefusal(base::Sprintf("message %s is not in this endpoint's history", id));
}

}  // namespace

// The error doesn't name a flag, because message wait puts "--until:" in front of it and the send
// verbs put "--wait:".
base::Error CheckWaitState(std::string_view state) {
  if (state == protocol::kMessageDelivered || state == protocol::kMessageRead || state == protocol::kMessageAcked) {
    return {};
  }
  return base::Errorf("state %q is not delivered, read or acked", state);
}

// The order matters more than the numbers: a wait is met by its own state or any later one, so
// acked (4) meets a wait for read (3). Everything else gets 0, which WaitMissed takes to mean that
// the goal can't be reached. A new state on this path has to be ranked here in its place.
int StateRank(std::string_view state) {
  if (state == protocol::kMessageQueued) return 1;
  if (state == protocol::kMessageDelivered) return 2;
  if (state == protocol::kMessageRead) return 3;
  if (state == protocol::kMessageAcked) return 4;
  return 0;
}

std::string WaitLine(std::string_view id, std::string_view state,
                     const std::vector<protocol::MessageReceipt>& receipts) {
  std::string line = OrDash(state) + " " + OrDash(id);
  // Goes from the newest receipt back, so the line names the latest route known even when the last
  // receipt has none.
  for (auto r = receipts.rbegin(); r != receipts.rend(); ++r) {
    if (!r->via.empty()) return line + " via " + display_text::Clean(r->via);
  }
  return line;
}

base::Error WaitMissed(std::string_view state, base::Duration timeout) {
  // A ranked state could still have moved on, so only time ran out. An unranked one, such as
  // expired or refused, ends the hope of reaching the goal.
  if (StateRank(state) > 0) {
    return reach::NewLocalRefusal(
        base::Sprintf("wait: timed out after %s (state %s)", base::FormatDuration(timeout), OrDash(state)));
  }
  return reach::NewLocalRefusal(
      base::Sprintf("wait: the message is %s and will not become what was waited for", OrDash(state)));
}

int WaitAndReport(const Leaf& l, message_client::Client& client, std::string_view id, std::string_view until,
                  base::Duration timeout, bool json, const reach::ReachEnv& env) {
  // Set up before the request, so that its context can end the wait below when the user stops the
  // command.
  notify_common::NotifyStopContext stop;
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  base::Result<protocol::MessageStatusResponse> got = client.Wait(stop.ctx(), id, until, ms);
  if (!got.ok()) {
    // An interrupt also comes back as a failed Wait. The context tells the two apart, so the user
    // reads "interrupted" and not the error that the stop caused.
    if (stop.ctx().Err()) return l.Fail(reach::NewLocalRefusal("wait: interrupted"));
    return l.Fail(got.error());
  }
  // Written before the state is judged, so a script can read the last state from standard output
  // even when the exit code is a failure.
  base::Error written = json ? reach::WriteJSONLine(*env.out, *got)
                             : env.out->Write(WaitLine(got->id, got->state, got->receipts) + "\n");
  if (written) return l.Fail(written);
  const int rank = StateRank(got->state);
  // The test for a rank above 0 keeps an unranked state from passing against an unranked goal,
  // where 0 >= 0 would hold. With a goal of read, acked gives 4 >= 3 and succeeds, while queued
  // gives 1 and falls through to WaitMissed.
  if (rank > 0 && rank >= StateRank(until)) return 0;
  return l.Fail(WaitMissed(got->state, timeout));
}

int RunMessageSend(const Words& args, const reach::ReachEnv* env) {
  // At least an address and one word of body, with no upper limit, so the body needs no quotes.
  Leaf l = ParseLeaf({"message", "send"}, args, 2, -1);
  if (l.done) return l.code;
  const std::string kind = l.Text("kind");
  if (kind != protocol::kMessageKindText && kind != protocol::kMessageKindNotify) {
    return l.Usage("%s: --kind must be text or notify, got %q", l.Path(), kind);
  }
  if (int code = CheckSendFlags(l); code >= 0) return code;
  if (env == nullptr) return -1;
  Opened o = OpenClient(l, *env);
  if (o.code >= 0) return o.code;
  // Resolving the address can need the client, so this comes after OpenClient, and a failure here
  // means that nothing was sent.
  base::Result<std::string> to = Endpoint(l, *env, *o.client, l.Args().front());
  if (!to.ok()) return l.Fail(to.error());
  // Has to come before the send, since a message can't be taken back once an older daemon has
  // accepted it as text.
  if (base::Error refused = CheckNotifyRavudid(*o.client, kind)) return l.Fail(refused);
  // Text is sent as an empty kind, so giving --kind text makes the same request as leaving the
  // flag out.
  protocol::MessageSendRequest req{.to = *to,
                                   .body = Body(l.Args()),
                                   .ref = l.Text("ref"),
                                   .thread = l.Text("thread"),
                                   .ttl_s = TTLSeconds(l),
                                   .kind = kind == protocol::kMessageKindText ? "" : kind};
  return SendAndReport(l, *o.client, *env, req);
}

int RunMessageReply(const Words& args, const reach::ReachEnv* env) {
  Leaf l = ParseLeaf({"message", "reply"}, args, 2, -1);
  if (l.done) return l.code;
  if (int code = CheckSendFlags(l); code >= 0) return code;
  if (env == nullptr) return -1;
  Opened o = OpenClient(l, *env);
  if (o.code >= 0) return o.code;
  // The id alone doesn't tell whom to answer. The sender, the thread and the ref all come from the
  // stored message, so a message missing from the history can't be replied to.
  base::Result<protocol::Message> msg = HistoryMessage(*o.client, l.Args().front());
  if (!msg.ok()) return l.Fail(msg.error());
  // To its sender, on its thread (the message's own id when it starts one);
  // --thread does not change that.
  const std::string ref = l.Text("ref");
  // A --ref given here replaces the one of the message, and without it the reply carries the
  // original's ref on. The kind is left empty, so a reply is always text, even to a notify
  // message.
  protocol::MessageSendRequest req{.to = msg->from.address,
                                   .body = Body(l.Args()),
                                   .ref = ref.empty() ? msg->ref : ref,
                                   .thread = msg->thread.empty() ? msg->id : msg->thread,
                                   .ttl_s = TTLSeconds(l),
                                   .kind = ""};
  return SendAndReport(l, *o.client, *env, req);
}

}  // namespace vantel::verbs::message
