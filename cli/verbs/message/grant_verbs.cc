// The grant group: making a grant (the bare form), grant ls and grant revoke.
#include <string>

#include "base/strings.h"
#include "cli/internal/routes/client_auth/guard.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/verbs/message/message_internal.h"
#include "cli/verbs/reach/reach_json.h"

namespace vantel::verbs::message {
namespace {

// The kinds of --kinds: split at every comma, nothing trimmed; none for an
// empty value (the daemon's default).
std::vector<std::string> Kinds(const std::string& text) {
  if (text.empty()) return {};
  return base::strings::Split(text, ",");
}

}  // namespace

int RunGrant(const Words& args, const reach::ReachEnv* env) {
  Leaf l = ParseLeaf({"grant"}, args, 2, 2);
  if (l.done) return l.code;
  protocol::GrantNewRequest req{.agent = l.Args()[0],
                                .target = l.Args()[1],
                                .kinds = Kinds(l.Text("kinds")),
                                .until = l.Text("until"),
                                .why = l.Text("why")};
  if (base::Error err = req.Validate()) return l.Usage("grant: %v", err);
  if (env == nullptr) return -1;
  // The box first: one that names nothing is refused as for every other
  // verb, before the question (making the client dials nothing).
  Opened o = OpenClient(l, *env);
  if (o.code >= 0) return o.code;
  // A grant widens an agent's reach: like every access change it is never
  // made from a run bound to a loop, and always confirmed at a terminal,
  // before anything is dialled.
  const std::string change =
      "grant " + display_text::Clean(req.agent) + " access to " + display_text::Clean(req.target);
  if (base::Error refused = client_auth::OperatorGuard().ApproveWith(change, client_auth::ConfirmOnTTY)) {
    return l.Fail(reach::NewLocalRefusal(refused.Text()));
  }
  message_client::Client& c = *o.client;
  if (base::Error err = [&]() -> base::Error {
        VANTEL_ASSIGN_OR_RETURN(req.target, Endpoint(l, *env, c, req.target));
        VANTEL_ASSIGN_OR_RETURN(protocol::Grant grant, c.Grant(req));
        if (l.Bool("json")) return reach::WriteJSONLine(*env->out, protocol::GrantNewResponse{grant});
        return env->out->Write("granted " + GrantLine(grant) + "\n");
      }()) {
    return l.Fail(err);
  }
  return 0;
}

int RunGrantList(const Words& args, const reach::ReachEnv* env) {
  Leaf l = ParseLeaf({"grant", "ls"}, args, 0, 0);
  if (l.done || env == nullptr) return l.done ? l.code : -1;
  return WithClient(l, *env, [&](message_client::Client& c) -> base::Error {
    VANTEL_ASSIGN_OR_RETURN(std::vector<protocol::Grant> grants, c.Grants());
    if (l.Bool("json")) return reach::WriteJSONLine(*env->out, protocol::GrantListResponse{grants});
    // The arrows line up after the id and the agent.
    std::vector<std::vector<std::string>> rows;
    for (const protocol::Grant& g : grants) {
      std::vector<std::string> cells = base::strings::Split(GrantLine(g), " -> ");
      for (std::size_t i = 1; i < cells.size(); ++i) cells[i] = "-> " + cells[i];
      rows.push_back(std::move(cells));
    }
    return WriteColumns(*env->out, rows);
  });
}

int RunGrantRevoke(const Words& args, const reach::ReachEnv* env) {
  Leaf l = ParseLeaf({"grant", "revoke"}, args, 1, 1);
  if (l.done || env == nullptr) return l.done ? l.code : -1;
  const std::string id = l.Args().front();
  return WithClient(l, *env, [&](message_client::Client& c) -> base::Error {
    VANTEL_TRY(c.Revoke(id));
    if (l.Bool("json")) return reach::WriteJSONLine(*env->out, protocol::OKResponse{.ok = true});
    return env->out->Write("revoked " + OrDash(id) + "\n");
  });
}

}  // namespace vantel::verbs::message
