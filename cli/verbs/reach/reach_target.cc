#include "cli/verbs/reach/reach_target.h"

#include <string>

#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/routes/agent_target/box_target.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/messages/message_client/client.h"

namespace vantel::verbs::reach {

namespace {

std::shared_ptr<message_client::Client> ClientOfTarget(const agent_target::Target& target) {
  auto shared = std::make_shared<const agent_target::Target>(target);
  return message_client::New([shared]() -> base::Result<message_client::Dialed> {
    VANTEL_ASSIGN_OR_RETURN(agent_target::Dialled d, shared->OpenControlHello());
    return message_client::Dialed{.conn = std::move(d.conn), .hello = {.Version = d.hello.version}};
  });
}

}  // namespace

MessageClientForFn& MessageClientFor() {
  static MessageClientForFn fn = [](const agent_target::Target& target) {
    return base::Result<std::shared_ptr<message_client::Client>>(ClientOfTarget(target));
  };
  return fn;
}

void InstallTargetSeams(ReachEnv& env) {
  std::shared_ptr<const client_config::Config> cfg = env.cfg;
  if (!cfg) cfg = std::make_shared<const client_config::Config>();
  const std::string socket_flag = env.socket_flag;
  const route::AuthState auth = env.auth;
  env.client = [cfg, socket_flag, auth](const BoxFlagValues& flags)
      -> base::Result<std::shared_ptr<message_client::Client>> {
    VANTEL_ASSIGN_OR_RETURN(agent_target::Target target,
                            agent_target::NewBoxTarget(flags.box, flags.ssh, flags.quillane, socket_flag, cfg, auth));
    return MessageClientFor()(target);
  };
  env.endpoint = [cfg, socket_flag](message_client::Client& client, const BoxFlagValues& flags,
                                    std::string_view address) -> base::Result<std::string> {
    agent_target::GatewayKeysSource keys = [cfg, socket_flag] {
      return agent_target::GatewayKeysFor()(socket_flag, *cfg);
    };
    VANTEL_ASSIGN_OR_RETURN(std::string local,
                            agent_target::LocalizeEndpoint(address, flags.box, agent_target::LocalBoxUser(*cfg), keys));
    return client.ResolveEndpoint(local);
  };
}

}  // namespace vantel::verbs::reach
