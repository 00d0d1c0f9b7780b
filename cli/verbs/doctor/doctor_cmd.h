// `doctor` and `status`: the health report of the chain from this machine to
// the gateway's daemon; `doctor --fix` also repairs what the program owns.
// Both run in the first pass, before any gateway is chosen or signer loaded.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace vantel::client_config {
class Config;
}

namespace vantel::verb_kit {
struct VerbCall;
}

namespace vantel::verbs::doctor {

// The verb's whole run, told its name ("doctor" or "status"). Exit 0 after
// the report even when checks failed, 1 when a repair failed, 2 on a usage
// failure.
int RunDiagnostic(std::string_view verb, const std::string& socket, const std::string& user,
                  const std::string& key_file, std::shared_ptr<client_config::Config> cfg, base::Error cfg_err,
                  const std::vector<std::string>& words, base::Writer& out);

// The dispatch's entry: loads the configuration and resolves the socket.
int RunDoctorVerb(const verb_kit::VerbCall& call);

}  // namespace vantel::verbs::doctor
