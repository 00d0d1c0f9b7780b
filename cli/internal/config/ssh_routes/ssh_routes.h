// The user's ssh routes as both front-ends change them: adding the route a
// user typed (the Host stanza of the program's ssh configuration file and the
// gateway entry of the client configuration), and the lines that explain or
// note what removing a host refused or changed; `ssh add|rm` and the box
// chooser's host edits stand on them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::ssh_routes {

// Stores the configuration; the picker passes its own.
using SaveFn = std::function<base::Error(client_config::Config&)>;
// No error when the question is approved.
using ConfirmFn = std::function<base::Error(const std::string& question)>;

// Adds the route a user typed: the stanza in the ssh configuration file at
// path, the gateway entry of kind ssh and the spelling's user, then save. A
// spelling with a user is asked about first; without one nothing is asked.
// A failed save leaves the stanza in the file.
base::Error SSHAddSpelling(client_config::Config& config, const std::string& path, std::string_view spelling,
                           std::string_view socket, const SaveFn& save, const ConfirmFn& confirm);

// The lines that explain a refused removal: one per ssh-transport box the
// host is the only route of, or the error's own text.
std::vector<std::string> HostRemovalRefusalLines(const base::Error& err);
std::string RepinNote(const client_config::BoxPref& box, std::string_view from, std::string_view to);
std::string RoutelessNote(const client_config::BoxPref& box);

}  // namespace vantel::ssh_routes
