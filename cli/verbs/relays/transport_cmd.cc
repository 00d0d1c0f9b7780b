#include "cli/verbs/relays/transport_cmd.h"

#include <cstdlib>

#include "base/files.h"
#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/relay_socket.h"
#include "cli/internal/config/client_config/update.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"

namespace vantel::verbs::relays {
namespace {

std::string_view Client() { return build_channel::Names().Client; }

bool Known(std::string_view value) {
  return value == client_config::kTransportProduction || value == client_config::kTransportBeta ||
         value == client_config::kTransportAuto;
}

}  // namespace

void PrintTransport(base::Writer& out, std::string_view value) {
  std::string shown = value.empty() ? std::string(client_config::kTransportProduction) : std::string(value);
  const std::string socket = client_config::TransportSocketFor(value);
  if (value == client_config::kTransportAuto) {
    shown += base::filepath::Base(socket) == "transport.beta.sock" ? " → beta" : " → production";
  }
  (void)out.Write(base::Sprintf("transport: %s\nsocket:    %s\n", shown, socket));
}

void PrintTransportInUse(base::Writer& out, const client_config::Config& cfg) {
  const char* env = std::getenv(std::string(client_config::kTransportSocketEnv).c_str());
  std::string named, by;
  if (env != nullptr && *env != '\0') {
    named = env;
    by = "$" + std::string(client_config::kTransportSocketEnv);
  } else if (!cfg.Socket.empty()) {
    named = cfg.Socket;
    by = "the `socket` config key";
  }
  if (named.empty()) return PrintTransport(out, cfg.Transport);
  const std::string shown = cfg.Transport.empty() ? std::string(client_config::kTransportProduction) : cfg.Transport;
  (void)out.Write(base::Sprintf("transport: %s (not used: %s names the socket)\nsocket:    %s (from %s)\n", shown, by,
                                named, by));
}

bool ReportStaleTransport(base::Writer& err, const client_config::Config& cfg) {
  if (cfg.StaleTransport.empty()) return false;
  (void)err.Write(base::Sprintf(
      "%s: config transport %q is not recognised — using production (set it with: %s transport production|beta|auto)\n",
      Client(), cfg.StaleTransport, Client()));
  return true;
}

int RunTransport(const std::vector<std::string>& words, base::Writer& out) {
  const verb_kit::CmdNode& node = verb_kit::HelpNode({"transport"});
  for (const std::string& w : words) {
    if (verb_kit::IsHelpWord(w)) return verb_kit::PrintVerbPage(out, node);
  }
  if (words.size() > 1) return verb_kit::StrayArgsFail(node, nullptr, {words.begin() + 1, words.end()});

  client_config::Config cfg;
  if (base::Error err = client_config::Load(cfg); err && !base::Is(err, base::kNotExist)) {
    (void)verb_kit::Stderr().Write(base::Sprintf("%s: read config: %v\n", Client(), err));
    return 1;
  }
  if (words.empty()) {
    PrintTransportInUse(out, cfg);
    return 0;
  }
  const std::string& value = words.front();
  if (!Known(value)) {
    return verb_kit::UsageFail(node, nullptr, "transport: unknown value %q — choose production, beta or auto", value);
  }
  cfg.Transport = value;
  cfg.StaleTransport.clear();
  if (base::Result<client_config::UpdateResult> saved = client_config::Update(cfg); !saved.ok()) {
    (void)verb_kit::Stderr().Write(base::Sprintf("%s: %v\n", Client(), saved.error()));
    return 1;
  }
  PrintTransportInUse(out, cfg);
  if (value == client_config::kTransportBeta) {
    const std::string beta = client_config::TransportSocketFor(client_config::kTransportBeta);
    base::Result<base::FileInfo> there = base::Lstat(beta);
    if (!there.ok() || !there->exists) {
      (void)verb_kit::Stderr().Write(
          base::Sprintf("%s: note: %s does not exist yet — is the beta quillane cli installed?\n", Client(), beta));
    }
  }
  return 0;
}

}  // namespace vantel::verbs::relays
