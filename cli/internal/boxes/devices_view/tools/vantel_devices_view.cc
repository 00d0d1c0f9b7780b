// vantel_devices_view: runs the devices view in a real terminal against one
// daemon socket, logged in with a key file, so tests can drive it under
// tmux until a picker opens it.
//
//   vantel_devices_view --socket PATH -i KEY --user USER [--gateway NAME]
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/fd.h"
#include "cli/internal/routes/client_auth/guard.h"
#include "cli/internal/routes/client_auth/signers.h"
#include "cli/internal/routes/client_auth/sshkey.h"
#include "cli/internal/boxes/devices_view/devices_view.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: vantel_devices_view --socket PATH -i KEY --user USER [--gateway NAME]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantel;
  std::string socket, key, user, gateway;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--socket") {
      socket = argv[i + 1];
    } else if (a == "-i") {
      key = argv[i + 1];
    } else if (a == "--user") {
      user = argv[i + 1];
    } else if (a == "--gateway") {
      gateway = argv[i + 1];
    } else {
      return Usage();
    }
  }
  if (socket.empty() || key.empty() || user.empty() || argc % 2 == 0) return Usage();
  base::Result<client_auth::SignerSet> signers = client_auth::LoadKeyFileOnly(key);
  if (!signers.ok()) {
    std::fprintf(stderr, "vantel_devices_view: %s\n", signers.error().Text().c_str());
    return 1;
  }
  route::SelectRoute(std::make_shared<route::LocalRoute>(socket));
  const route::AuthState auth{.user = user, .signers = signers->signers};
  const std::string own_fp = client_auth::FingerprintSHA256(signers->signers.front()->Public());

  auto raw = terminal_io::MakeRaw(STDIN_FILENO);
  if (!raw.ok()) {
    std::fprintf(stderr, "vantel_devices_view: %s\n", raw.error().Text().c_str());
    return 1;
  }
  auto out = [](std::string_view s) { (void)base::WriteFull(STDOUT_FILENO, s); };
  // Pastes arrive bracketed and the cursor stays hidden, as in the program.
  out("\x1b[?2004h\x1b[?25l");
  devices_view::ViewOptions opts;
  opts.check = [](const std::string& change) { return client_auth::OperatorGuard().Check(change); };
  key_source::PumpKeySource keys;
  devices_view::RunDevicesView(keys, out,
                               devices_view::NewDevicesIO([auth]() { return route::openControl("", auth); }, opts.check),
                               own_fp, gateway, user, opts);
  out("\x1b[?2004l\x1b[?25h\x1b[H\x1b[2Jdevices view closed\r\n");
  (void)(*raw)();
  return 0;
}
