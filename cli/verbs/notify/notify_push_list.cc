/*
 * Runs two verbs on another session: push sends it the answered code, list prints its notification
 * logs. Each run first turns its words into a check struct and stops there when the check has
 * ended; only then is the address resolved to a target and a session id, and the daemon asked.
 * Both try the older exchange first and take a retired refusal as the cue to use the message
 * client's notice calls on the same target. Answers are gathered in full before output starts, so
 * a failed exchange writes nothing to the output.
 */
#include "cli/verbs/notify/notify_push_list.h"

#include <array>
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/tabwriter.h"
#include "cli/internal/routes/agent_target/box_target.h"
#include "cli/internal/routes/agent_target/config_resolver.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/messages/message_client/client.h"
#include "cli/internal/messages/notify_common/notify_common.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/notify/notify_internal.h"
#include "cli/verbs/notify/notify_notices.h"
#include "cli/verbs/reach/reach_json.h"
#include "cli/verbs/reach/reach_target.h"
#include "core/notify/notify.h"

namespace vantel::verbs::notify {
namespace {

using Words = std::vector<std::string>;
using display_text::Clean;

// Bounds the notify.post exchange alone. The publish that may follow a retired refusal is not
// given this limit, so a whole push can take longer than five seconds.
constexpr base::Duration kPostBound = 5 * base::kSecond;


// Built in one place because the post and the publish path both have to refuse a malformed id.
base::Error InvalidIDError() {
  return reach::NewLocalRefusal(
      base::Sprintf("%s answered with an invalid notification id", build_channel::Names().Daemon));
}

// After "notify push: ": the daemon's reason when it gave one, else the
// connection chain's line.
std::string PushFailureText(const base::Error& err) {
  // A refusal with an empty reason falls through to the chain text; otherwise the diagnostic would
  // end after its prefix.
  if (const route::Refusal* r = base::As<route::Refusal>(err); r != nullptr && !r->reason.empty()) {
    return Clean(r->reason);
  }
  return ChainText(err);
}

// A daemon that broadcasts notices takes the answer as a project.state
// notice.
int PublishAnswered(const PushCheck& push, const agent_target::Target& target, base::Writer& out) {
  base::Error err;
  base::Result<std::shared_ptr<message_client::Client>> client = reach::MessageClientFor()(target);
  // A client that could not be made passes its error on as the publish result, so both failures
  // leave through the one report below.
  base::Result<protocol::NotifyPublishResponse> published =
      client.ok() ? (*client)->Publish(AnsweredNotice(push.ref)) : base::Result<protocol::NotifyPublishResponse>(client.error());
  if (!published.ok()) {
    // WritePublished takes a missing id and prints an em dash for it, so a bad id has to be caught
    // before that call.
    err = published.error();
  } else if (!vantel::notify::IsValidID(published->id)) {
    err = InvalidIDError();
  }
  if (err) {
    Diagnose("push", reach::ReachErrorText(err));
    return 1;
  }
  if (base::Error werr = WritePublished(out, published->id, published->coalesced, push.json)) {
    ForgetLostOutput(werr);
    Diagnose("push", werr.Text());
    return 1;
  }
  return 0;
}

// A session's latest state notices, for a daemon that retired notify.list.
int LatestForSession(const verb_kit::CmdNode& node, std::string_view sid, bool json, base::Writer& out,
                     const agent_target::Target& target) {
  base::Result<std::shared_ptr<message_client::Client>> client = reach::MessageClientFor()(target);
  if (!client.ok()) return NotifyFail(node, client.error());
  // The subject is "s:" and the full session id, which keeps notices about other sessions out of
  // the answer.
  base::Result<std::vector<protocol::Notice>> notices =
      (*client)->Latest({"session.state", "session.conn"}, {"s:" + std::string(sid)});
  if (!notices.ok()) return NotifyFail(node, notices.error());
  if (base::Error err = WriteNotices(out, *notices, json)) return NotifyFail(node, err);
  return 0;
}

// One table row: the id cut to 8 bytes, every cell cleaned, an empty one an
// em dash.
std::string NotifyRow(std::array<std::string, 7> cells) {
  // Starting at 0, substr accepts an id shorter than 8 bytes, and an empty one stays empty and
  // gets the em dash below. 01JAAAAAAAAAAAAAAAAAAAAAA1 is shown as 01JAAAAA.
  cells[1] = cells[1].substr(0, 8);
  std::string row;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) row += '\t';
    row += cells[i].empty() ? std::string(kEmDash) : Clean(cells[i]);
  }
  return row + "\n";
}

// A column is as wide as its widest cell in any row, so the text is complete only after Flush. The
// writer keeps a pointer to text, which is declared first and so outlives it.
std::string FormatNotifyList(const std::vector<protocol::NotifySentEntry>& sent,
                             const std::vector<protocol::NotifyReceivedEntry>& received) {
  std::string text;
  base::TabWriter tw(&text, 0, 0, 2, ' ', 0);
  (void)tw.Write("LOG\tID\tCODE\tFROM/TO\tREF\tAT\tSTATE\n");
  for (const protocol::NotifySentEntry& e : sent) {
    std::vector<std::string> origins;
    // An absent recipient list is read as an empty one here, and both give an empty FROM/TO cell.
    // The STATE cell, from SentState, still tells the two apart.
    for (const protocol::NotifyRecipient& r : e.recipients.value_or(std::vector<protocol::NotifyRecipient>{})) {
      origins.push_back(r.origin);
    }
    (void)tw.Write(NotifyRow({"sent", e.id, e.code, base::strings::Join(origins, ","), e.ref, e.at, SentState(e)}));
  }
  for (const protocol::NotifyReceivedEntry& e : received) {
    const std::string state = e.via.empty() ? e.state : e.state + " via " + e.via;
    (void)tw.Write(NotifyRow({"received", e.id, e.code, e.from, e.ref, e.at, state}));
  }
  (void)tw.Flush();
  return text;
}

// Cleans the entry in place, through pointers to its own strings; a text field added to the entry
// has to be added here too. An absent recipient list stays absent, so the JSON form keeps it
// distinct from an empty one.
void CleanSent(protocol::NotifySentEntry& e) {
  for (std::string* t : {&e.id, &e.code, &e.ref, &e.at, &e.source, &e.dropped, &e.raw_code, &e.raw_ref}) {
    *t = Clean(*t);
  }
  if (!e.recipients) return;
  for (protocol::NotifyRecipient& r : *e.recipients) {
    for (std::string* t : {&r.origin, &r.route, &r.delivered_at}) *t = Clean(*t);
  }
}

// The received counterpart of CleanSent, for the JSON form only: table cells are cleaned in
// NotifyRow.
void CleanReceived(protocol::NotifyReceivedEntry& e) {
  for (std::string* t : {&e.id, &e.code, &e.from, &e.ref, &e.at, &e.enqueued_at, &e.state, &e.processed_at,
                         &e.typed_at, &e.via, &e.last_error}) {
    *t = Clean(*t);
  }
}

}  // namespace

// An error that holds no route::Refusal gives false, so the callers report it instead of falling
// back. The verb is part of the match, so each caller passes the one it has just asked for.
bool IsRetiredRefusal(const base::Error& err, std::string_view verb) {
  const route::Refusal* r = base::As<route::Refusal>(err);
  return r != nullptr && message_client::IsRetiredText(r->reason, verb);
}

// The ref is cut at its first slash: 2025-03-01-login/02-tests gives the subject 2025-03-01-login
// and the feature 02-tests. Without a slash, find returns npos, substr takes the whole ref as the
// subject, and no feature is set. The ref is not checked here; PrecheckNotifyPush has done that.
protocol::NotifyPublishRequest AnsweredNotice(std::string_view ref) {
  protocol::NotifyPublishRequest req;
  req.topic = "project.state";
  const std::size_t slash = ref.find('/');
  req.subject = std::string(ref.substr(0, slash));
  req.fields["state"] = base::json::Value("answered");
  if (slash != std::string_view::npos) req.fields["feature"] = base::json::Value(std::string(ref.substr(slash + 1)));
  return req;
}

// The first failed check ends the run, in this order: flags, number of words, code, ref. Nothing
// is resolved or dialled here, so a bad line costs no connection.
PushCheck PrecheckNotifyPush(const Words& args) {
  const verb_kit::CmdNode& node = verb_kit::HelpNode({"notify", "push"});
  PushCheck c;
  // The help table lists no flags for push: the set is its own.
  c.fs = std::make_unique<base::FlagSet>(std::string(node.path));
  verb_kit::RegisterAgentRouteFlags(*c.fs);
  verb_kit::RegisterNotifyFlags(*c.fs);
  c.fs->Bool("json", false, "print the daemon's response as JSON");
  // Moves c out, so each call must be a return and c must not be used after it. The failure calls
  // in its argument still see c.fs, because the argument is evaluated before the move.
  auto fail = [&](int code) {
    c.ended = true;
    c.code = code;
    return std::move(c);
  };
  if (const std::string* flag = verb_kit::LeadingUnknownFlag(*c.fs, args)) {
    return fail(verb_kit::UnknownFlagFail(node, c.fs.get(), *flag));
  }
  const RouteLeaf leaf = ParseRouteLeaf(node, *c.fs, args, "push");
  if (leaf.ended) return fail(leaf.code);
  c.route = leaf.route;
  c.ref = FlagText(*c.fs, "ref");
  c.json = FlagOn(*c.fs, "json");
  const Words& pos = c.fs->Args();
  if (pos.size() != 2) return fail(verb_kit::UsageFail(node, c.fs.get(), "notify push: needs <addr> and the code answered"));
  if (pos[1] != vantel::notify::kCodeAnswered) {
    return fail(verb_kit::UsageFail(node, c.fs.get(), "notify push: code %q cannot be pushed; only answered", pos[1]));
  }
  if (!vantel::notify::IsValidRef(c.ref)) {
    return fail(verb_kit::UsageFail(node, c.fs.get(), "notify push: --ref %q is not <date>-<slug>[/<NN>-<slug>]", c.ref));
  }
  // Set only once every check has passed, so an ended check carries no address.
  c.addr = pos[0];
  return c;
}

int RunNotifyPush(const Words& args, const sessions_io::SessionsEnv& env) {
  PushCheck c = PrecheckNotifyPush(args);
  if (c.ended) return c.code;
  const verb_kit::CmdNode& node = verb_kit::HelpNode({"notify", "push"});
  base::Result<addr::Resolved> rs = agent_target::ResolveAgentAddr(c.addr, false, env.relay_tool, *env.cfg);
  if (!rs.ok()) return verb_kit::AddressFail(node, c.fs.get(), rs.error(), base::Sprintf("notify push: %v", rs.error()));
  // Starts at 1 so that a missing target ends the run as a failure even if the call stores no code
  // of its own.
  int refused = 1;
  std::optional<agent_target::Target> target = agent_target::NewAgentTargetWithOverride(
      *rs, c.route.quillane, env.cfg, env.auth, env.socket_flag, c.route.ssh, verb_kit::Stderr(), &refused);
  if (!target) return refused;
  // The target is moved into the lookup; from here on only found.target may be used.
  sessions_io::TargetInfo found = sessions_io::MatchTargetInfo(node, c.fs.get(), "push", c.addr, std::move(*target));
  if (found.done) return found.code;
  return PostNotify(found.info.sid, *env.out, *found.target, c);
}

int PostNotify(std::string_view sid, base::Writer& out, const agent_target::Target& target, const PushCheck& push) {
  const protocol::NotifyPostRequest req{
      .target_sid = std::string(sid), .code = std::string(vantel::notify::kCodeAnswered), .ref = push.ref};
  protocol::NotifyPostResponse resp;
  base::Error err;
  if (base::Result<std::string> raw = base::json::Marshal(req); !raw.ok()) {
    err = raw.error();
  } else {
    err = notify_common::BoundedControlResult(base::Background(), protocol::kVerbNotifyPost,
                                              base::json::Raw(std::move(*raw)), resp, kPostBound, target);
  }
  // Must come before the general error branch, which would report the retired verb as a failure
  // and never publish.
  if (err && IsRetiredRefusal(err, protocol::kVerbNotifyPost)) return PublishAnswered(push, target, out);
  if (err) {
    Diagnose("push", PushFailureText(err));
    return 1;
  }
  if (base::Error werr = WriteNotifyPost(out, resp.ok, resp.id, resp.coalesced, push.json)) {
    ForgetLostOutput(werr);
    Diagnose("push", werr.Text());
    return 1;
  }
  return 0;
}

// The id is tested ahead of both forms, so neither can print a malformed one. The ok value shows
// only in the JSON form; the text form depends on coalesced alone.
base::Error WriteNotifyPost(base::Writer& out, bool ok, std::string_view id, bool coalesced, bool json) {
  if (!vantel::notify::IsValidID(id)) return InvalidIDError();
  if (json) {
    return reach::WriteJSONLine(out, protocol::NotifyPostResponse{.ok = ok, .id = std::string(id), .coalesced = coalesced});
  }
  return out.Write(std::string(coalesced ? "coalesced " : "queued ") + std::string(id) + "\n");
}

ListCheck PrecheckNotifyList(const Words& args) {
  const verb_kit::CmdNode& node = verb_kit::HelpNode({"notify", "list"});
  ListCheck c;
  // Unlike push, list gets its flag set from the verb's node and registers none of its own.
  c.fs = verb_kit::VerbFlagSetOrEmpty(node);
  auto fail = [&](int code) {
    c.ended = true;
    c.code = code;
    return std::move(c);
  };
  if (const RouteLeaf leaf = ParseRouteLeaf(node, *c.fs, args, "list"); leaf.ended) return fail(leaf.code);
  if (c.fs->Args().size() != 1) return fail(verb_kit::UsageFail(node, c.fs.get(), "notify list: needs one <addr>"));
  c.addr = c.fs->Args().front();
  return c;
}

int RunNotifyList(const Words& args, const sessions_io::SessionsEnv& env) {
  ListCheck c = PrecheckNotifyList(args);
  if (c.ended) return c.code;
  const verb_kit::CmdNode& node = verb_kit::HelpNode({"notify", "list"});
  const sessions_io::RouteFlagValues route{.ssh = FlagText(*c.fs, "ssh"), .quillane = FlagOn(*c.fs, "quillane")};
  sessions_io::TargetInfo found = sessions_io::ResolveTargetInfo(node, c.fs.get(), "notify list", c.addr, route, env);
  if (found.done) return found.code;
  const bool sent_only = FlagOn(*c.fs, "sent"), received_only = FlagOn(*c.fs, "received");
  const bool json = FlagOn(*c.fs, "json");
  // Giving both flags means the same as giving neither: both logs are read. With --sent alone the
  // second test is false and only the sent log is asked for; --received alone is the mirror case.
  // Sent goes in first, which fixes the order of the requests.
  std::vector<std::string_view> logs;
  if (!received_only || sent_only) logs.push_back(protocol::kNotifyLogSent);
  if (!sent_only || received_only) logs.push_back(protocol::kNotifyLogReceived);
  std::vector<protocol::NotifySentEntry> sent;
  std::vector<protocol::NotifyReceivedEntry> received;
  // One exchange per log. Nothing is printed inside the loop, so a failure on the second log also
  // drops the entries of the first.
  for (std::string_view log : logs) {
    base::Result<notify_common::NotifyLists> got = notify_common::NotifyListOn(found.info.sid, log, 0, *found.target);
    if (!got.ok()) {
      if (IsRetiredRefusal(got.error(), protocol::kVerbNotifyList)) {
        // The --sent and --received choice is not passed on: whichever log was refused, the same
        // notices are printed, and the loop ends here.
        return LatestForSession(node, found.info.sid, json, *env.out, *found.target);
      }
      (void)verb_kit::Stderr().Write(sessions_io::ChainFailureLine(got.error()));
      return 1;
    }
    sent.insert(sent.end(), got->sent.begin(), got->sent.end());
    received.insert(received.end(), got->received.begin(), got->received.end());
  }
  if (base::Error err = WriteNotifyList(*env.out, sent, received, json)) {
    ForgetLostOutput(err);
    (void)verb_kit::Stderr().Write(base::Sprintf("%s: %v\n", verb_kit::ProgramName(), err));
    return 1;
  }
  return 0;
}

// The order of the tests matters: a dropped entry is reported as dropped whatever its recipients,
// and the list must be known to exist before it is read. A null list gives raised, [] gives no
// recipients, and two entries give delivered to 2.
std::string SentState(const protocol::NotifySentEntry& e) {
  if (!e.dropped.empty()) return "dropped " + e.dropped;
  if (!e.recipients) return "raised";
  if (e.recipients->empty()) return "no recipients";
  return base::Sprintf("delivered to %d", static_cast<int>(e.recipients->size()));
}

base::Error WriteNotifyList(base::Writer& out, const std::vector<protocol::NotifySentEntry>& sent,
                            const std::vector<protocol::NotifyReceivedEntry>& received, bool json) {
  // The table path hands over the entries as they came, since NotifyRow cleans each cell. JSON has
  // no such step, so copies are cleaned first and the caller's entries stay unchanged.
  if (!json) return out.Write(FormatNotifyList(sent, received));
  protocol::NotifyListResponse clean{.sent = sent, .received = received};
  for (protocol::NotifySentEntry& e : clean.sent) CleanSent(e);
  for (protocol::NotifyReceivedEntry& e : clean.received) CleanReceived(e);
  return reach::WriteJSONLine(out, clean);
}

}  // namespace vantel::verbs::notify
