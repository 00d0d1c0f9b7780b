// The parts of the route-instance bookkeeping that read the configuration.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/internal/config/client_config/client_config.h"

namespace vantel::local_session {

// The memo's id when valid, else the key's gateway entry's instance_id when
// valid, else "".
std::string routeInstanceFrom(std::string_view key, const client_config::Config& cfg);

// Whether the route may be bound to that instance: never moved from one
// instance to another, nor onto another box's instance unless both are the
// local box or share a gateway fingerprint.
bool routeMayRecordInstance(std::string_view key, std::string_view id, client_config::Config& cfg);

// noteInstanceID over a given configuration; save is called when it changed.
void noteInstanceIDIn(std::string_view key, std::string_view id, client_config::Config& cfg,
                      const std::function<void(client_config::Config&)>& save);

// At start: moves the records of every route whose instance is recorded.
void rehomeKnownInstances(const client_config::Config& cfg);

}  // namespace vantel::local_session
