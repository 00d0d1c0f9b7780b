/*
 * Ties the extension registry to a home folder and the build's channel, and derives the routing
 * table from it. The table joins three inputs: what the registry lists, the decisions it stores
 * and the words the verb tree reserves. Nothing is cached, so each call reads the registry again.
 */
#include "cli/internal/extensions/extension_account/extension_account.h"

#include "base/files.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"

namespace vantel::extension_account {

extension::Registry ExtensionRegistryFor(std::string_view home, const channel::Names& names) {
  return extension::Registry::Account(base::filepath::Join(home, names.UserDir, names.UserExtensions));
}

extension::Registry ExtensionRegistry(std::string_view home) {
  return ExtensionRegistryFor(home, build_channel::Names());
}

std::vector<std::string> ExtensionReservedVerbs() { return verb_kit::ExtensionReservedWords(); }

base::Result<extension::BuiltTable> InstalledExtensionTable(const extension::Registry& registry) {
  VANTEL_ASSIGN_OR_RETURN(std::vector<extension::Installed> installed, registry.List());
  VANTEL_ASSIGN_OR_RETURN(extension::Overrides overrides, registry.LoadOverrides());
  std::vector<extension::Declared> declared;
  declared.reserve(installed.size());
  for (extension::Installed& v : installed) {
    // Moving the commands out is fine because installed is a local copy that is not read again;
    // name and install time are still copied.
    declared.push_back({v.name, v.receipt.installed_at, std::move(v.manifest.commands)});
  }
  return extension::buildTable(ExtensionReservedVerbs(), declared, overrides.decisions);
}

extension::Trust ExtensionTrust(std::string_view) { return extension::ReleaseTrust().value_or(extension::Trust{}); }

}  // namespace vantel::extension_account
