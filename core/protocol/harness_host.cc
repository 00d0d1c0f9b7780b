/*
 * Normalises agent names and applies the rule that ties an agent to its transport;
 * validateHarnessAgent uses HarnessName to test whether a name is already canonical.
 */
#include "core/protocol/harness_host.h"

#include "base/format.h"
#include "core/protocol/name_chars.h"

namespace vantel::protocol {

std::optional<std::string> HarnessName(std::string_view text) {
  if (text.empty() || text.size() > 32) return std::nullopt;
  std::string name(text);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The first character has the stricter rule: "Dev.1" becomes "dev.1", while "-dev" is refused.
  // The length check above guarantees that name[0] exists.
  if (!IsLowerOrDigit(name[0])) return std::nullopt;
  for (char c : name) {
    if (!IsLowerOrDigit(c) && c != '.' && c != '_' && c != '-') return std::nullopt;
  }
  return name;
}

base::Error validateHarnessAgent(std::string_view transport, std::string_view agent) {
  if (transport == kTransportACP) {
    if (agent.empty()) return {};  // the daemon picks
    std::optional<std::string> name = HarnessName(agent);
    // A name that only becomes valid by lower-casing is refused too: "Dev" yields "dev", which
    // differs from what was sent.
    if (!name || *name != agent) {
      return base::MakeError(base::Sprintf("agent %q does not match %s", agent, kAgentNamePattern));
    }
    return {};
  }
  if (!transport.empty() && transport != kTransportPTY) {
    return base::MakeError(base::Sprintf("transport %q", transport));
  }
  if (!agent.empty()) return base::MakeError(base::Sprintf("agent %q on a %s harness", agent, kTransportPTY));
  return {};
}

}  // namespace vantel::protocol
