// The methods the client adds to an extension run's host interface, beside
// the base ones: the user's boxes with this extension's marks, an address
// resolved, a box's sessions and the local session records, the ssh routes,
// what a box advertises, one action of a box extension, and the extension
// sockets. Each call reads the configuration, the stores and the credentials
// afresh, so what another process changed is seen by the next call; the
// methods keep no state of their own and may run side by side.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/internal/config/client_config/client_config.h"
#include "core/extension/hostapi/hostapi.h"
#include "core/extension/registry.h"

namespace vantel::verbs::extension_host {

// The twelve methods for one installed extension. boxes.list keeps its name
// and boxes.marked its manifest's marks; the others do not depend on it.
extension::hostapi::Methods ExtensionHostMethods(const extension::Installed& installed);

// The names of the extensions the box's daemon advertises, in its order,
// asked as box.extensions does for the box's last used user (else its
// first); a daemon older than the extension hello advertises none. Fails
// with "no user on this box" before dialling anything.
base::Result<std::vector<std::string>> HelloAdverts(const base::Context& ctx, const client_config::BoxPref& box);

// What one stream of an ext.call keeps: at most 1 MiB in all, the rest
// dropped and noted. A write always reports that it took every byte, so
// the call is never failed by the cap.
inline constexpr std::size_t kMaxCallOutput = std::size_t(1) << 20;
class CappedBuffer : public base::Writer {
 public:
  base::Error Write(std::string_view data) override;
  const std::string& Kept() const { return b_; }
  bool Cut() const { return cut_; }

 private:
  std::string b_;
  bool cut_ = false;
};

// --- steps, for the tests ---

// The reply of address resolution and what follows it: a malformed,
// incomplete or ambiguous address and an unknown user are bad_params, an
// unknown box or session not_found, anything else failed; the text is the
// error's.
base::Error HostAddressError(const base::Error& err);

}  // namespace vantel::verbs::extension_host
