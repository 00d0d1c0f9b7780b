// The account's side of the extension model: where this user's registry
// lies for the build's channel, which first words no extension command may
// take (the verb words and "local"), the routing table of what is
// installed, and the keys packages must be signed with. Reads only; any
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/channel/channel.h"
#include "core/extension/registry.h"
#include "core/extension/routing.h"
#include "core/extension/trust.h"

namespace vantel::extension_account {

// <home>/.vantel/<the channel's extensions folder>, an account registry.
extension::Registry ExtensionRegistry(std::string_view home);
extension::Registry ExtensionRegistryFor(std::string_view home, const channel::Names& names);

// Every name, alias and other name of a top-level verb, and "local", in
// byte order.
std::vector<std::string> ExtensionReservedVerbs();

// The routing table of the registry's current versions, each with its
// receipt's install time as its seniority, settled by the recorded
// decisions. A registry that cannot be listed or whose decisions cannot be
// read is an error; commands refused for a reserved first word are left
// out, their refusal in the result's `reserved`.
base::Result<extension::BuiltTable> InstalledExtensionTable(const extension::Registry& registry);

// The compiled-in release key (the start-up check has made sure it parses).
extension::Trust ExtensionTrust(std::string_view home);

}  // namespace vantel::extension_account
