/*
 * Turns a verb, its words and VANTEL_SID into login state that is shared by the whole process.
 * ApplyHelloOrigin empties both places an origin can live in, asks HelloOriginWanted, and then
 * fills at most one of them. It has to run before the logins it is meant to mark.
 */
#include "cli/verbs/notify/hello_origin.h"

#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_call.h"
#include "cli/verbs/notify/notify_internal.h"

namespace vantel::verbs::notify {
namespace {

// The verbs one of whose sub-verbs marks its logins.
struct OriginVerb {
  std::string_view verb;
  std::string_view sub;
};
constexpr OriginVerb kOriginVerbs[] = {{"sessions", "new"}, {"notify", "follow"}};

}  // namespace

bool HelloOriginWanted(std::string_view verb, const std::vector<std::string>& args) {
  const verb_kit::CmdNode* node = verb_kit::FindVerb(verb);
  if (node == nullptr) return true;
  const std::string first = args.empty() ? std::string() : args.front();
  // So `ssh lap` wants an origin, while a bare `ssh` and `ssh rm` do not.
  if (node->name == "ssh") return !first.empty() && first != "rm" && first != "add" && first != "list";
  for (const OriginVerb& o : kOriginVerbs) {
    // The first row with the verb's name decides, so a second row for the same verb would never be
    // reached.
    if (node->name == o.verb) return first == o.sub;
  }
  return false;
}

void ApplyHelloOrigin(std::string_view verb, const std::vector<std::string>& args,
                      const std::function<std::string(const std::string&)>& getenv, const ConfigLoader& load) {
  client_auth::HelloDefaults& d = client_auth::Defaults();
  // Cleared before the early return below, so a pass that wants no origin does not keep that of an
  // earlier pass.
  d.HelloOriginSID.clear();
  d.HelloOriginGateway.clear();
  d.HelloOriginGatewayFP.clear();
  client_auth::SpawnOrigin() = client_auth::Origin{};
  const std::string sid = getenv("VANTEL_SID");
  if (!HelloOriginWanted(verb, args) || !verb_kit::IsSessionID(sid)) return;
  client_auth::Origin o{.SID = sid};
  client_config::Config cfg;
  // An error from load is true, so this branch is the success. Without a configuration the origin
  // still goes out with the session id alone.
  if (!load(cfg)) {
    if (std::string name = box_select::LocalRouteName(cfg); IsHostLabel(name)) o.Gateway = std::move(name);
    o.GatewayFP = cfg.LocalBoxFP();
  }
  const verb_kit::CmdNode* node = verb_kit::FindVerb(verb);
  // Only `sessions new` and `notify follow` get here under these names; ssh and words outside the
  // tree fall through to the picker's origin.
  if (node != nullptr && (node->name == "sessions" || node->name == "notify")) {
    d.HelloOriginSID = o.SID;
    d.HelloOriginGateway = o.Gateway;
    d.HelloOriginGatewayFP = o.GatewayFP;
    return;
  }
  client_auth::SpawnOrigin() = std::move(o);
}

}  // namespace vantel::verbs::notify
