// The message group's reading verbs: inbox, ack, status, claim, wait and
// history.
#include <string>

#include "base/format.h"
#include "cli/verbs/message/message_internal.h"
#include "cli/verbs/message/message_verbs.h"
#include "cli/verbs/reach/reach_json.h"
#include "core/protocol/message_verbs.h"

namespace vantel::verbs::message {
namespace {

// Ack and claim use the daemon's answer just for its error, so with --json they print this fixed
// object on success.
const protocol::OKResponse kOK{.ok = true};

// The inbox's output format, or the exit code of a usage failure.
struct InboxFormat {
  // Empty when code is set. A code of 0 or more is the exit code to return at once, and -1 means
  // the format can be used.
  std::string format;
  int code = -1;
};
InboxFormat InboxFormatOf(const Leaf& l) {
  std::string format = l.Text("format");
  // --json is folded into the format first, so the checks below see a single value. Text is let
  // through because it is also the value when --format isn't given: --json alone becomes "json",
  // while --json with --format prompt is refused as a contradiction.
  if (l.Bool("json")) {
    if (format != "text" && format != "json") return {"", l.Usage("message inbox: --json and --format %s disagree", format)};
    format = "json";
  }
  if (format != "text" && format != "json" && format != "prompt") {
    return {"", l.Usage("message inbox: --format %q is not text, json or prompt", format)};
  }
  // The prompt format is tied to the terminal the command runs in, so a flag that picks another
  // box can't be combined with it.
  if (format == "prompt" && (!l.box.box.empty() || !l.box.ssh.empty() || l.box.quillane)) {
    return {"", l.Usage("message inbox: --format prompt reads this terminal's own inbox: no --box, --ssh or --quillane")};
  }
  return {format, -1};
}

// The leaves of one id: exactly one word.
Leaf ParseIDLeaf(std::string_view verb, const Words& args) { return ParseLeaf({"message", std::string(verb)}, args, 1, 1); }

}  // namespace

int RunMessageInbox(const Words& args, const reach::ReachEnv* env) {
  Leaf l = ParseLeaf({"message", "inbox"}, args, 0, 0);
  if (l.done) return l.code;
  InboxFormat f = InboxFormatOf(l);
  // The format is checked before the null env below, so a call that only checks the words still
  // reports a bad --format.
  if (f.code >= 0) return f.code;
  // Without an env the words have been checked and nothing is run. The -1 can't be taken for an
  // exit code, since those are 0 or more.
  if (env == nullptr) return -1;
  if (f.format == "prompt") {
    // The prompt form is handed over whole, flags included, and no client is opened here.
    return RunPromptInbox()(PromptInboxCall{.node = l.node,
                                            .box = l.box,
                                            .pending = l.Bool("pending"),
                                            .limit = l.Int("limit"),
                                            .format = f.format,
                                            .json = l.Bool("json")},
                            *env);
  }
  // The callback returns an error instead of an exit code, so a failed request and a failed write
  // leave by the same path.
  return WithClient(l, *env, [&](message_client::Client& c) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(std::vector<protocol::MessageEntry> entries, c.Inbox(l.Bool("pending"), l.Int("limit")));
    if (f.format == "json") return reach::WriteJSONLine(*env->out, protocol::MessageInboxResponse{entries});
    return WriteInbox(*env->out, entries);
  });
}

int RunMessageAck(const Words& args, const reach::ReachEnv* env) {
  Leaf l = ParseIDLeaf("ack", args);
  // A finished parse wins over a null env, so a usage failure keeps its own code and -1 is
  // returned for good words alone.
  if (l.done || env == nullptr) return l.done ? l.code : -1;
  const std::string id = l.Args().front();
  return WithClient(l, *env, [&](message_client::Client& c) -> base::Error {
    // A failure leaves the callback here, so "acked" is printed only after the request succeeded.
    VANTEL_TRY(c.Ack(id));
    return l.Bool("json") ? reach::WriteJSONLine(*env->out, kOK) : env->out->Write("acked " + OrDash(id) + "\n");
  });
}

int RunMessageStatus(const Words& args, const reach::ReachEnv* env) {
  Leaf l = ParseIDLeaf("status", args);
  if (l.done || env == nullptr) return l.done ? l.code : -1;
  return WithClient(l, *env, [&](message_client::Client& c) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(protocol::MessageStatusResponse st, c.Status(l.Args().front()));
    if (l.Bool("json")) return reach::WriteJSONLine(*env->out, st);
    return WriteStatus(*env->out, st.id, st.state, st.receipts);
  });
}

int RunMessageClaim(const Words& args, const reach::ReachEnv* env) {
  Leaf l = ParseIDLeaf("claim", args);
  if (l.done || env == nullptr) return l.done ? l.code : -1;
  // The loop passed the request's check, an address of printable ASCII: it
  // prints as typed.
  const std::string loop = l.Args().front();
  return WithClient(l, *env, [&](message_client::Client& c) -> base::Error {
    // As with ack, a refused claim returns before anything reaches standard output.
    VANTEL_TRY(c.Claim(loop));
    return l.Bool("json") ? reach::WriteJSONLine(*env->out, kOK) : env->out->Write("claimed " + loop + "\n");
  });
}

int RunMessageWait(const Words& args, const reach::ReachEnv* env) {
  Leaf l = ParseLeaf({"message", "wait"}, args, 1, 1);
  if (l.done) return l.code;
  const std::string until = l.Text("until");
  // The state and the timeout are both checked before the null env and before a client is opened,
  // so a bad flag never costs a connection.
  if (base::Error err = CheckWaitState(until)) return l.Usage("message wait: --until: %v", err);
  const base::Duration timeout = l.Period("timeout");
  // Zero is refused and exactly one hour is accepted.
  if (timeout <= base::Duration(0) || timeout > base::kHour) {
    return l.Usage("message wait: --timeout must be above 0 and at most 1h");
  }
  if (env == nullptr) return -1;
  // Wait opens the client itself rather than through WithClient, because WaitAndReport already
  // returns an exit code: it can print the state it got and still fail.
  Opened o = OpenClient(l, *env);
  if (o.code >= 0) return o.code;
  return WaitAndReport(l, *o.client, l.Args().front(), until, timeout, l.Bool("json"), *env);
}

int RunMessageHistory(const Words& args, const reach::ReachEnv* env) {
  Leaf l = ParseLeaf({"message", "history"}, args, 0, 0);
  if (l.done || env == nullptr) return l.done ? l.code : -1;
  return WithClient(l, *env, [&](message_client::Client& c) -> base::Error {
    // The endpoint is worked out with the open client, and a failure there ends the command before
    // the history is asked for.
    VANTEL_ASSIGN_OR_RETURN(std::string endpoint, EndpointFlag(l, *env, c));
    VANTEL_ASSIGN_OR_RETURN(std::vector<protocol::HistoryEntry> entries,
                            c.History(endpoint, l.Text("project"), l.Text("since"), l.Int("limit")));
    if (l.Bool("json")) return reach::WriteJSONLine(*env->out, protocol::MessageHistoryResponse{entries});
    return WriteHistory(*env->out, entries);
  });
}

}  // namespace vantel::verbs::message
