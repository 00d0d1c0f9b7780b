// policy check, a dry run of the daemon's reach rules, and links, the
// account's endpoint graph and (with --watch) its changes.
#include <string>

#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/verbs/message/message_internal.h"
#include "cli/verbs/reach/reach_json.h"

namespace vantel::verbs::message {

// Exits with 0 when the rules allow the message and 1 when they do not. WithClient returns 0 for
// every answer it gets, so this verb opens its client itself and keeps the answer for the last
// line.
int RunPolicyCheck(const Words& args, const reach::ReachEnv* env) {
  Leaf l = ParseLeaf({"policy", "check"}, args, 3, 3);
  if (l.done) return l.code;
  protocol::PolicyCheckRequest req{.from = l.Args()[0], .to = l.Args()[1], .kind = l.Args()[2]};
  // Checked before the environment is looked at, so a bad request is a usage failure already in
  // the pass that only checks words, with no client made.
  if (base::Error err = req.Validate()) return l.Usage("policy check: %v", err);
  if (env == nullptr) return -1;
  Opened o = OpenClient(l, *env);
  if (o.code >= 0) return o.code;
  // The lambda gives the assign-or-return macros a function that returns a Result; in the verb
  // itself, which returns int, they could not hand an error back. Failures of both lookups and of
  // the check thus meet in got.
  base::Result<protocol::PolicyCheckResponse> got = [&]() -> base::Result<protocol::PolicyCheckResponse> {
    VANTEL_ASSIGN_OR_RETURN(std::string from, Endpoint(l, *env, *o.client, req.from));
    VANTEL_ASSIGN_OR_RETURN(std::string to, Endpoint(l, *env, *o.client, req.to));
    return o.client->Check(from, to, req.kind);
  }();
  if (!got.ok()) return l.Fail(got.error());
  base::Error written = l.Bool("json") ? reach::WriteJSONLine(*env->out, *got)
                                       : env->out->Write(DecisionLine(*got) + "\n");
  // An answer that could not be printed counts as a failure, whatever the decision was.
  if (written) return l.Fail(written);
  return got->allowed ? 0 : 1;
}

int RunLinks(const Words& args, const reach::ReachEnv* env) {
  Leaf l = ParseLeaf({"links"}, args, 0, 0);
  // A finished parse returns its own code, for example after a usage failure; otherwise -1 tells
  // the caller to go on to the pass with an environment.
  if (l.done || env == nullptr) return l.done ? l.code : -1;
  return WithClient(l, *env, [&](message_client::Client& c) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(std::string endpoint, EndpointFlag(l, *env, c));
    VANTEL_ASSIGN_OR_RETURN(std::vector<protocol::Link> links, c.Links(endpoint, l.Text("since")));
    if (l.Bool("json")) {
      // The whole list is one JSON line, even when it is empty; with --watch each later event adds
      // a line of its own.
      VANTEL_TRY(reach::WriteJSONLine(*env->out, protocol::LinkListResponse{links}));
    } else {
      std::vector<std::string> lines;
      for (const protocol::Link& link : links) lines.push_back(LinkLine(link));
      VANTEL_TRY(WriteLines(*env->out, lines));
    }
    if (!l.Bool("watch")) return {};
    // Opened only after the listing was written, so changes are printed below it. --since applies
    // to the listing alone and is not passed on here.
    VANTEL_ASSIGN_OR_RETURN(message_client::Stream stream, c.WatchLinks(endpoint));
    const bool json = l.Bool("json");
    base::Error err = PumpStream<protocol::LinkEvent>(
        stream, &message_client::Stream::NextLink, [&](const protocol::LinkEvent& ev) {
          // The op is text from the daemon bound for a terminal, so it goes through Clean first;
          // the JSON form writes the event as it came.
          return json ? reach::WriteJSONLine(*env->out, ev)
                      : env->out->Write(display_text::Clean(ev.op) + " " + LinkLine(ev.link) + "\n");
        });
    stream.Close();
    return err;
  });
}

}  // namespace vantel::verbs::message
