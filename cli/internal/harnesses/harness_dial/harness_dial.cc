#include "cli/internal/harnesses/harness_dial/harness_dial.h"

#include <utility>

#include "cli/internal/routes/route/stream.h"

namespace vantel::harness_dial {
namespace {

harness_client::Hello HelloOf(const route::DaemonHello& hello) {
  return harness_client::Hello{.Version = hello.version, .VudoFirst = hello.vudoFirst};
}

// A dialer over one of the target's stream openers.
harness_client::Dialer DialerOf(const agent_target::Target& target,
                                base::Result<agent_target::Dialled> (agent_target::Target::*open)() const) {
  return [target, open]() -> base::Result<harness_client::Dialled> {
    VANTEL_ASSIGN_OR_RETURN(agent_target::Dialled d, (target.*open)());
    return harness_client::Dialled{.conn = std::move(d.conn), .hello = HelloOf(d.hello)};
  };
}

}  // namespace

base::Result<std::shared_ptr<harness_client::Client>> NewHarnessClient(const agent_target::Target& target) {
  return std::make_shared<harness_client::Client>(DialerOf(target, &agent_target::Target::OpenControlHello),
                                                  DialerOf(target, &agent_target::Target::DialHello));
}

ClientForFn& HarnessClientFor() {
  static ClientForFn* fn = new ClientForFn(NewHarnessClient);
  return *fn;
}

}  // namespace vantel::harness_dial
