#include "cli/app/picker/devices_picker.h"

#include <sys/stat.h>

#include <mutex>

#include "cli/internal/routes/client_auth/guard.h"
#include "cli/app/picker/picker_actions.h"
#include "cli/app/picker/picker_run.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/routes/box_select/selectors.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/boxes/devices/devices.h"
#include "cli/internal/boxes/devices_view/devices_view.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/routes/route/stream.h"

namespace vantel::app::picker {

std::pair<std::string, bool> PickerDevices(std::string_view gateway_key, std::string_view user) {
  if (gateway_key.empty() || user.empty()) return {"", false};
  client_config::Config cfg;
  if (client_config::Load(cfg)) return {"", false};
  for (const client_config::UserPref& u : cfg.GatewayUsers(gateway_key)) {
    if (u.Name != user) continue;
    if (!u.Paired) return {"", false};
    return {box_select::DisplayGatewayName(gateway_key, nullptr, cfg), true};
  }
  return {"", false};
}

bool DevicesKeyOffered(std::string_view gateway_key, std::string_view user) {
  if (!route::routeHasRelay()) return false;
  struct Cached {
    std::string key, user;
    long long mtime_ns = -1, size = -1;
    bool offered = false;
  };
  static std::mutex mu;
  static Cached cached;
  struct stat st {};
  const bool exists = ::stat(client_config::DefaultPath().c_str(), &st) == 0;
  const long long mtime = exists ? static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec : 0;
  const long long size = exists ? static_cast<long long>(st.st_size) : 0;
  std::lock_guard<std::mutex> lock(mu);
  if (cached.key != gateway_key || cached.user != user || cached.mtime_ns != mtime || cached.size != size) {
    cached = {std::string(gateway_key), std::string(user), mtime, size, PickerDevices(gateway_key, user).second};
  }
  return cached.offered;
}

void OpenDevicesFromPicker(PickerPass& pass) {
  PickerRun& run = pass.run();
  auto [gateway, offered] = PickerDevices(run.gw_fp(), run.user());
  if (!offered || !route::routeHasRelay() || run.io().keys.IsNil()) {
    pass.Render();
    return;
  }
  PickerIO& io = run.io();
  const route::AuthState auth{.user = run.auth().user, .signers = run.auth().signers, .origin = run.auth().origin};
  devices_view::ViewOptions opts;
  opts.check = [](const std::string& change) { return client_auth::OperatorGuard().Check(change); };
  opts.describe = [](const base::Error& err) { return verb_kit::ClassifyChainError(err); };
  static std::string no_pending;
  key_source::PumpKeySource keys(io.keys, io.pending != nullptr ? io.pending : &no_pending);
  devices_view::RunDevicesView(keys, io.out, devices_view::NewDevicesIO(devices::SocketDialer(run.socket(), auth), opts.check),
                               OwnFP(run.auth()), gateway, run.user(), opts);
  pass.Render();
}

}  // namespace vantel::app::picker
