#include "cli/cmd/vantel/cmd_start_identity.h"

#include <utility>

#include "base/format.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/verbs/reach/reach_verb.h"
#include "cli/verbs/sessions/sessions_verb.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/routes/agent_target/box_target.h"
#include "cli/internal/routes/box_select/selectors.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::cmd {

bool NeedsNoSelectedUser(std::string_view verb, const std::vector<std::string>& words) {
  if (verb == "sessions") return verbs::sessions::SessionsNeedNoSelectedUser(words);
  // Listing the gateways and giving one its users change or read the
  // configuration alone: they are what a gateway without a user is told to run.
  if (verb == "gateways" || verb == "gateway" || verb == "gw") {
    return !words.empty() && (words.front() == "list" || words.front() == "user" || words.front() == "add");
  }
  return false;
}

base::Result<std::string> RequireGatewayUser(const GatewayUserInputs& in) {
  std::string user = in.user_flag;
  if (user.empty() && in.cfg != nullptr) user = in.cfg->GatewaySelectedUser(in.gateway);
  // This machine's daemon reached with nothing enrolled: the account running
  // the program, as the verbs that default to this machine's box claim.
  if (user.empty() && in.cfg != nullptr && in.gateway == client_config::kLocalRoute &&
      !box_select::LocalEnrolled(*in.cfg)) {
    user = agent_target::LocalBoxUser(*in.cfg);
  }
  if (!user.empty() || in.stdin_terminal) return user;
  if (in.verb == "agent" || in.verb == "activity" || in.verb == "exec" || in.verb == "notify") return user;
  if (verbs::reach::FindReachGroup(in.verb) != nullptr) return user;
  if (NeedsNoSelectedUser(in.verb, in.words)) return user;

  if (in.gateway.empty() && in.cfg != nullptr) {
    // Several gateways and none the default: that is what stops the run,
    // not a missing gateway.
    const std::vector<std::string> routes = in.cfg->ConfiguredRoutes();
    if (routes.size() >= 2) {
      std::string names;
      for (const std::string& key : routes) {
        names += (names.empty() ? "" : ", ") + key;
      }
      return base::Error::New(base::Sprintf("%d gateways and none is the default: %s \xE2\x80\x94 name one (`%s gateways list` shows them)",
                                            routes.size(), names, verb_kit::ProgramName()));
    }
  }
  if (in.gateway.empty()) {
    // Nothing selected and nothing to fall back to: no gateway, rather than
    // a user for one without a name.
    return base::Error::New(base::Sprintf(
        "no gateway to reach \xE2\x80\x94 pair this device with `quillane bootstrap <blob> <pin>` (blob + PIN "
        "from the console), or start %s on this machine and run `%s local`",
        build_channel::Names().Daemon, verb_kit::ProgramName()));
  }
  const std::string name = in.display_name ? in.display_name(in.gateway) : in.gateway;
  const bool ssh = in.cfg != nullptr && in.cfg->RouteKind(in.gateway).first == "ssh";
  if (ssh) return base::Error::New(base::Sprintf("no user set for gateway %s — pass -user <name>", name));
  return base::Error::New(base::Sprintf("no user set for gateway %s — run: %s gateways user %s add <user>", name,
                                        verb_kit::ProgramName(), verb_kit::GatewayKeyForm(in.gateway)));
}

base::Result<client_auth::AuthState> RunCredentials(std::string user, std::string_view key_path,
                                                    std::shared_ptr<std::function<void()>>* close) {
  VANTEL_ASSIGN_OR_RETURN(client_auth::SignerSet set, client_auth::RoleSigners(key_path));
  auto cell = std::make_shared<std::function<void()>>(set.close);
  if (set.source == "ssh-agent") {
    client_auth::RunSignerRefresher() = client_auth::AgentSignerRefresher(cell, std::string(key_path));
  }
  if (close != nullptr) *close = cell;
  return client_auth::AuthState{.user = std::move(user), .signers = std::move(set.signers), .origin = {}};
}

}  // namespace vantel::cmd
