// The client side of the login that opens every stream to a daemon: the
// hello with the keys on offer, the checks of the daemon's challenge (bound to
// this program and to the claimed user), the signature, and the verdict, with
// typed errors that tell a key waiting for approval, a user refused before any
// challenge and a daemon that closed before challenging from other refusals.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "base/error.h"
#include "base/result.h"
#include "cli/internal/routes/client_auth/sshkey.h"
#include "core/protocol/auth.h"

namespace vantel::client_auth {

// The domain tag that opens every challenge; shared with the daemon.
inline constexpr std::string_view kDomainTag = "vantel auth challenge v1 for ravudid.";
static_assert(kDomainTag.size() == 37);

// The most keys one hello offers.
inline constexpr std::size_t kMaxOfferedKeys = 16;

// Sentinels.
extern const base::Error& ErrServerRefused;       // "client_auth: server refused authentication"
extern const base::Error& ErrConnectionClosed;    // "client_auth: connection closed before the sign challenge"
extern const base::Error& kErrChallengeMissing;   // "...challenge missing vantel domain tag — refusing to sign"
extern const base::Error& kErrChallengeBound;     // "...challenge bound to a different user — refusing to sign"
extern const base::Error& kErrNoSigningKeys;      // "client_auth: no signing keys available"
extern const base::Error& kErrKeyNotOffered;      // "client_auth: server requested a key not offered"
extern const base::Error& kErrLocalPeer;          // "client_auth: local daemon is not run by root or by this user"

// Typed errors. Every value of one type is the same error: Is(err,
// PendingApprovalError()) holds for any pending-approval error in err. Both
// unwrap to ErrServerRefused.
struct PendingApproval {
  bool Is(const base::Error& target) const { return target.Payload<PendingApproval>() != nullptr; }
};
struct TenantRefused {
  bool Is(const base::Error& target) const { return target.Payload<TenantRefused>() != nullptr; }
};
// Carries the read error it wraps (its text is that error's) and matches
// ErrConnectionClosed.
struct ClosedBeforeChallenge {
  bool Is(const base::Error& target) const { return target.SameAs(ErrConnectionClosed); }
};
base::Error PendingApprovalError();  // "client_auth: key pending approval"
base::Error TenantRefusedError();    // "client_auth: gateway refused the user before any key challenge"

// Where this client runs, sent in the hello (empty members are left out).
struct Origin {
  std::string SID, Gateway, GatewayFP, BoxFP, BoxName, Relay, Face;
};

struct BoxNames {
  std::string DefaultName;
  std::vector<std::string> Aliases;
};

struct NamedLogin {
  protocol::AuthResult result;
  BoxNames names;
  std::string instance_id;
};

// Process-wide values read by every hello; set before the first login.
struct HelloDefaults {
  std::string ClientKind;
  std::string ClientKindOverride;
  std::string ClientVersion;
  std::string HelloOriginSID, HelloOriginGateway, HelloOriginGatewayFP;
};
HelloDefaults& Defaults();

// An Origin with the default session, gateway and gateway fingerprint.
Origin DefaultOrigin();

// The origin a session created from the interactive picker carries: the
// session this process runs in (its session id, gateway and gateway
// fingerprint; every other member empty). Set before the first login.
Origin& SpawnOrigin();

// Runs the login on a fresh stream. via is "local", "ssh" or "" (relay). On
// the local socket the daemon's peer credentials are checked first: it must
// run as root or as this user.
base::Result<NamedLogin> AuthenticateNamed(base::Conn& stream, std::string_view user,
                                           const std::vector<std::shared_ptr<Signer>>& signers,
                                           std::string_view via, const Origin& origin);

struct Login {
  protocol::AuthResult result;
  std::string instance_id;
};
// AuthenticateNamed with DefaultOrigin(), box names dropped.
base::Result<Login> AuthenticateVia(base::Conn& stream, std::string_view user,
                                    const std::vector<std::shared_ptr<Signer>>& signers, std::string_view via);
// AuthenticateVia with one signer, instance id dropped.
base::Result<protocol::AuthResult> AuthenticateOneKeyVia(base::Conn& stream, std::string_view user,
                                                         std::shared_ptr<Signer> signer, std::string_view via);

// The daemon instance id carried in a challenge, when present and valid.
bool ChallengeInstanceID(std::string_view challenge, std::string& id);

// Refuses a peer that is neither root nor `self`.
base::Error CheckPeerUid(uid_t peer, uid_t self);

// user@host of this device, cleaned to [A-Za-z0-9._@-], at most 64 bytes.
std::string DeviceName();

// The lookups DeviceName uses; replaceable for tests.
struct DeviceNameOps {
  std::function<std::string()> username;
  std::function<std::string()> hostname;
};
DeviceNameOps& DeviceNameLookups();
class ScopedDeviceNameOps {
 public:
  explicit ScopedDeviceNameOps(DeviceNameOps ops) : saved_(DeviceNameLookups()) { DeviceNameLookups() = std::move(ops); }
  ~ScopedDeviceNameOps() { DeviceNameLookups() = std::move(saved_); }
  ScopedDeviceNameOps(const ScopedDeviceNameOps&) = delete;
  ScopedDeviceNameOps& operator=(const ScopedDeviceNameOps&) = delete;

 private:
  DeviceNameOps saved_;
};

// The key's authorized_keys line followed by a blank and DeviceName() when
// that is not empty.
std::string AuthorizedLineFor(const PublicKey& key);

// The refusal error for a daemon's reason over a base error.
base::Error RefusalFromReason(std::string_view reason, const base::Error& base);

}  // namespace vantel::client_auth
