#include "cli/verbs/extension_host/extension_host.h"

#include <algorithm>

#include "base/strings.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/routes/agent_target/config_resolver.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"
#include "cli/verbs/ext/extension_wire.h"
#include "cli/verbs/extension_host/extension_host_internal.h"

namespace vantel::verbs::extension_host {

namespace hostapi = extension::hostapi;

extension::hostapi::Methods ExtensionHostMethods(const extension::Installed& installed) {
  hostapi::Methods m;
  m["boxes.list"] = BoxesList(installed.name);
  m["boxes.resolve"] = BoxesResolve();
  m["boxes.marked"] = BoxesMarked(installed);
  m["sessions.list"] = SessionsList();
  m["sessions.local.list"] = SessionsLocalList();
  m["sessions.local.get"] = SessionsLocalGet();
  m["ssh.routes.list"] = SSHRoutesList();
  m["box.extensions"] = BoxExtensions();
  m["ext.call"] = ExtCall();
  m["ext.socket.add"] = ExtSocketAdd();
  m["ext.socket.remove"] = ExtSocketRemove();
  m["ext.socket.list"] = ExtSocketList();
  return m;
}

base::Error CappedBuffer::Write(std::string_view data) {
  const std::size_t room = kMaxCallOutput - std::min(kMaxCallOutput, b_.size());
  if (data.size() > room) cut_ = true;
  b_.append(data.substr(0, std::min(room, data.size())));
  return {};
}

base::Error HostAddressError(const base::Error& err) {
  const std::string text = err.Text();
  if (base::Is(err, addr::kErrBadAddress) || base::Is(err, ext::kErrWantUserAtBox) ||
      base::Is(err, addr::kErrAmbiguous)) {
    return hostapi::Fail(hostapi::kBadParams, text);
  }
  if (const addr::ResolveError* re = base::As<addr::ResolveError>(err); re != nullptr && re->Part == "user") {
    return hostapi::Fail(hostapi::kBadParams, text);
  }
  if (base::Is(err, addr::kErrUnknown)) return hostapi::Fail(hostapi::kNotFound, text);
  return hostapi::Fail(hostapi::kFailed, text);
}

base::Error BadParams(std::string message) { return hostapi::Fail(hostapi::kBadParams, std::move(message)); }

std::string WithMembers(std::string object, std::string_view members) {
  if (members.empty() || object.size() < 2 || object.back() != '}') return object;
  object.pop_back();
  if (object.size() > 1) object += ',';
  object += members;
  object += '}';
  return object;
}

quillane_matrix::MatrixPtr HostMatrix(const client_config::Config& cfg) {
  const std::string tool = cfg.ResolvedQuillaneBinFor(agent_target::ResolvedSocket("", cfg));
  base::Result<quillane_matrix::MatrixPtr> m = quillane_matrix::LoadRelayMatrix(tool);
  return m.ok() ? *m : nullptr;
}

base::Result<HostBoxes> LoadHostBoxes() {
  auto cfg = std::make_shared<client_config::Config>();
  if (base::Error err = verb_kit::LoadVerbConfig(*cfg)) return hostapi::Fail(hostapi::kFailed, err.Text());
  HostBoxes hb;
  hb.matrix = HostMatrix(*cfg);
  hb.cfg = std::move(cfg);
  return hb;
}

}  // namespace vantel::verbs::extension_host
