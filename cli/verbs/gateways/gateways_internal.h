// The sub-verbs of `gateways` and their small operations, for RunGw and its
// tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"

namespace vantel::verbs::gateways::gw {

// "add user U to gateway K" for add, else "remove user U from gateway K".
std::string GatewayUserChange(std::string_view op, std::string_view user, std::string_view route_key);
// Adds the users to the route (all or, when one is refused, none of them);
// the route's default user stays, or becomes the first added when it had none.
base::Error ApplyGatewayAdd(client_config::Config& cfg, const std::string& route_key,
                            const std::vector<std::string>& users);
// Whether a sub-verb aims at this machine's box (so it runs without a relay
// matrix): by the word `local`, or by any name of the local box.
bool LocalGatewayTargeted(const std::vector<std::string>& words);
bool LocalNameTargeted(const std::vector<std::string>& words, const client_config::Config& cfg);

// The sub-verbs, given the words after them; each returns the exit code.
int Add(const quillane_matrix::Matrix* m, const std::vector<std::string>& words, client_config::Config& cfg);
int Name(const quillane_matrix::Matrix* m, const std::vector<std::string>& words, client_config::Config& cfg);
int Use(const quillane_matrix::Matrix* m, const std::vector<std::string>& words, client_config::Config& cfg);
int User(const quillane_matrix::Matrix* m, const std::vector<std::string>& words, client_config::Config& cfg);

}  // namespace vantel::verbs::gateways::gw
