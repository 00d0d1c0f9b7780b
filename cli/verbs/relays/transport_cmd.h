// The transport verb: which release channel's relay program (production,
// beta, or whichever of the two has its socket bound) this client talks to
// when nothing more specific names a socket, reported or changed; and the
// start-up warning for a configured value the configuration loader did not
// recognise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::verbs::relays {

// `transport [production|beta|auto]`; the exit code. Help and stray words
// are answered before the configuration is read.
int RunTransport(const std::vector<std::string>& words, base::Writer& out);

// "transport: <value>" ("auto → beta" or "auto → production" for auto,
// "production" for none) and "socket:    <the socket the value resolves to>".
void PrintTransport(base::Writer& out, std::string_view value);

// The same for the configuration's value, its socket line the socket in use:
// one named by $QUILLANE_TRANSPORT_SOCK or the `socket` key goes before the
// transport's, and the line says which named it.
void PrintTransportInUse(base::Writer& out, const client_config::Config& cfg);

// Warns once when the configuration held a transport value it could not
// use; whether it wrote the warning.
bool ReportStaleTransport(base::Writer& err, const client_config::Config& cfg);

}  // namespace vantel::verbs::relays
