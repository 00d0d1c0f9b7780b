// The start-up steps between the configuration and the run's identity: the
// gateway selection (which may refuse the command line and end the run),
// and the hook through which the sessions verbs refuse a listing prefix
// that cannot resolve (the verb kit's cmd_prefix_refusal.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/verb_support/verb_kit/cmd_global_flags.h"
#include "cli/internal/verb_support/verb_kit/cmd_prefix_refusal.h"

namespace vantel::client_config {
class Config;
}

namespace vantel::cmd {

// What the rest of start-up takes from the selection.
struct StartSelection {
  bool exit = false;  // the selection refused; code is the exit code
  int code = 0;
  std::shared_ptr<client_config::Config> config;  // the configuration from here on
  std::string gateway;                            // the chosen route key, may be empty
  std::string user;  // --user, or the user a "user@gateway" box word named
  bool named = false;                             // the command line named the target
  bool open_picker = false;
  bool local_present = false;
  std::vector<std::string> ssh_hosts;  // the ssh aliases the box picker offers
  // The display name of a route key, over the selection's matrix.
  std::function<std::string(std::string_view key)> display_name;
};

// Reads the relay route matrix (unless a bare launch leaves it to load
// later), runs the gateway selection over the parsed command line and the
// loaded configuration, and stores a relay-free route it chose as the
// selected route. Prints any refusal itself. socket is the relay transport
// socket the relay tool is chosen for.
StartSelection SelectAtStart(const verb_kit::ParsedArgs& parsed, std::shared_ptr<client_config::Config> config,
                             const std::string& socket);

}  // namespace vantel::cmd
