// Whether the logins of a run say which session this process runs in, and
// what they say: decided once per dispatch pass from the verb, its words and
// VANTEL_SID. `sessions new` and `notify follow` mark every login of the run
// (the login library's default origin); a bare launch, a box word or an ssh
// attach keep the origin for the session the picker may create; every other
// verb logs in without one.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantel::client_config {
class Config;
}

namespace vantel::verbs::notify {

// Whether the verb word (as typed) and the words after it want an origin:
// no verb of the help tree (nothing, or a box word), `ssh` with a first word
// other than rm, add and list, `sessions new` and `notify follow`.
bool HelloOriginWanted(std::string_view verb, const std::vector<std::string>& args);

// Clears the default origin and the picker's origin, then fills one of them
// when the origin is wanted and VANTEL_SID is a session id: the session id,
// the local route's name when it is a host label, and the local box's
// fingerprint (both empty when the configuration cannot be loaded).
using ConfigLoader = std::function<base::Error(client_config::Config&)>;
void ApplyHelloOrigin(std::string_view verb, const std::vector<std::string>& args,
                      const std::function<std::string(const std::string&)>& getenv, const ConfigLoader& load);

}  // namespace vantel::verbs::notify
