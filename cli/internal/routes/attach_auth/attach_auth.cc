#include "cli/internal/routes/attach_auth/attach_auth.h"

#include <array>
#include <utility>

#include "cli/internal/routes/box_select/selectors.h"
#include "cli/internal/sessions/flow_errors/flow_errors.h"
#include "cli/internal/routes/pairing/pairing.h"

namespace vantel::attach_auth {

namespace {

constexpr std::array<base::Duration, 4> kRetryDelays = {1 * base::kSecond, 2 * base::kSecond, 3 * base::kSecond,
                                                        5 * base::kSecond};
constexpr std::array<base::Duration, 6> kRetryCycle = {10 * base::kSecond, 10 * base::kSecond, 10 * base::kSecond,
                                                       5 * base::kSecond,  3 * base::kSecond,  5 * base::kSecond};
constexpr base::Duration kRefusalRetryFloor = 10 * base::kSecond;


}  // namespace

ReauthenticateFn& Reauthenticate() {
  static ReauthenticateFn fn = reauthenticate;
  return fn;
}

base::Result<bool> reauthenticate(const std::string& socket, const std::string& gateway,
                                  const client_auth::AuthState& auth) {
  const std::string key = pairing::PairCacheGwFP(gateway);
  // A load failure leaves the defaults; the gate then decides on its own.
  client_config::Config cfg;
  (void)client_config::Load(cfg);
  // Forgetting the cache makes the gate ask the daemon instead of trusting it.
  pairing::ClearPairedCache(cfg, key, auth.user);
  base::Result<bool> gate = pairing::Gate(socket, key, auth, cfg);
  if (!gate.ok()) {
    if (base::As<flow_errors::BoxReturn>(gate.error())) return gate.error();
    return false;
  }
  return *gate;
}

bool authNeeded(std::string_view gateway, std::string_view user) {
  if (gateway.empty() || user.empty()) return false;
  client_config::Config cfg;
  base::Error err = client_config::Load(cfg);
  if (err && !base::Is(err, base::kNotExist)) return false;
  for (const client_config::UserPref& u : cfg.GatewayUsers(gateway)) {
    if (u.Name == user) return !u.Paired;
  }
  return true;
}

PickerAuthStatus pickerAuth(std::string_view gateway, std::string_view user) {
  if (!authNeeded(gateway, user)) return {};
  client_config::Config cfg;
  (void)client_config::Load(cfg);
  std::string name = box_select::DisplayGatewayName(gateway, nullptr, cfg);
  PickerAuthStatus out{.needed = true};
  out.status = name.empty() ? "not paired — " + std::string(user)
                            : "not paired — " + name + " / " + std::string(user);
  return out;
}

base::Duration nextRetryDelay(int attempt, bool refused, bool had_stream) {
  if (attempt < 1) attempt = 1;
  base::Duration d = attempt <= 4 ? kRetryDelays[attempt - 1] : kRetryCycle[(attempt - 5) % kRetryCycle.size()];
  if (refused && had_stream && d < kRefusalRetryFloor) d = kRefusalRetryFloor;
  return d;
}

void AttachAuth::setAuth(client_auth::AuthState auth) {
  auth_.store(std::make_shared<const client_auth::AuthState>(std::move(auth)));
}

client_auth::AuthState AttachAuth::authNow() const {
  std::shared_ptr<const client_auth::AuthState> cur = auth_.load();
  return cur ? *cur : client_auth::AuthState{};
}

void AttachAuth::refreshAuth() { refreshAuth(client_auth::RunSignerRefresher()); }

void AttachAuth::refreshAuth(const client_auth::SignerRefresher& refresher) {
  if (!refresher) return;
  auto signers = refresher();
  if (!signers || signers->empty()) return;
  client_auth::AuthState next = authNow();
  next.signers = std::move(*signers);
  auth_.store(std::make_shared<const client_auth::AuthState>(std::move(next)));
}

void AttachAuth::noteAuthRefusal(const base::Error& dial_err) {
  std::int32_t v = 0;
  if (dial_err) {
    pairing::PairState state = pairing::PairStateFor(dial_err);
    if (state == pairing::PairState::kPending || state == pairing::PairState::kNotPaired ||
        state == pairing::PairState::kUserRefused) {
      v = static_cast<std::int32_t>(state) + 1;
    }
  }
  auth_refusal_.exchange(v);
}

base::Duration AttachAuth::nextRetryDelay(int attempt) const {
  return attach_auth::nextRetryDelay(attempt, auth_refusal_.load() != 0, stream_attached_at_.load() != 0);
}

}  // namespace vantel::attach_auth
