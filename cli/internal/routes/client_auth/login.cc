/*
 * Logs in to a daemon by one exchange in fixed order: hello, challenge, signature, verdict.
 * AuthenticateNamed drives it, and the two shorter forms pass through it and drop parts of its
 * result. It signs only after the challenge has shown the domain tag, the claimed user and a key
 * from this hello; a failure of those checks is also reported to the daemon. A refusal by the
 * daemon goes through RefusalFromReason, which turns its text into an error callers can match.
 */
#include "cli/internal/routes/client_auth/login.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/format.h"
#include "base/io.h"
#include "base/strings.h"
#include "base/unix_socket.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "core/protocol/instance_id.h"

namespace vantel::client_auth {

const base::Error& ErrServerRefused = base::Sentinel("client_auth: server refused authentication");
const base::Error& ErrConnectionClosed = base::Sentinel("client_auth: connection closed before the sign challenge");
const base::Error& kErrChallengeMissing =
    base::Sentinel("client_auth: challenge missing vantel domain tag — refusing to sign");
const base::Error& kErrChallengeBound =
    base::Sentinel("client_auth: challenge bound to a different user — refusing to sign");
const base::Error& kErrNoSigningKeys = base::Sentinel("client_auth: no signing keys available");
const base::Error& kErrKeyNotOffered = base::Sentinel("client_auth: server requested a key not offered");
const base::Error& kErrLocalPeer = base::Sentinel("client_auth: local daemon is not run by root or by this user");

namespace {

// Byte offsets in the challenge: the tag's 4-byte length and 37 bytes end at 41, and the user's
// length word ends at 45. Anything shorter than 45 bytes has no readable user field.
constexpr std::size_t kTagEnd = 4 + 37;      // length word and tag
constexpr std::size_t kUserStart = kTagEnd + 4;
constexpr std::size_t kMaxDeviceName = 64;

// The daemon's verdict with the box names beside it, decoded from one payload.
struct NamedResult {
  protocol::AuthResult result;
  BoxNames names;
};

struct BoxNamesRecord {
  std::string box_default_name;
  std::vector<std::string> box_aliases;
};
VANTEL_JSON(BoxNamesRecord, (box_default_name, "box_default_name", base::json::omitempty),
            (box_aliases, "box_aliases", base::json::omitempty))

base::Error DecodeNamed(std::string_view payload, NamedResult& out) {
  // Empty text is not valid JSON, so it is decoded as null. The payload is parsed twice because
  // the verdict and the box names share one object but fill two records.
  std::string_view p = payload.empty() ? std::string_view("null") : payload;
  VANTEL_TRY(base::json::Unmarshal(p, out.result));
  BoxNamesRecord names;
  VANTEL_TRY(base::json::Unmarshal(p, names));
  out.names.DefaultName = std::move(names.box_default_name);
  out.names.Aliases = std::move(names.box_aliases);
  return {};
}

// The account entry of the effective user comes first; USER and LOGNAME count only when that
// lookup fails or its name is empty. With nothing found the result is empty, and DeviceName uses
// the host alone.
std::string CurrentUsername() {
  struct passwd pw, *res = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res != nullptr && res->pw_name[0] != '\0') {
    return res->pw_name;
  }
  for (const char* name : {"USER", "LOGNAME"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

std::string CurrentHostname() {
  char buf[256];
  if (gethostname(buf, sizeof buf) != 0) return {};
  // gethostname may leave a truncated name without a terminator, so the last byte is set before
  // the buffer is read as a string.
  buf[sizeof buf - 1] = '\0';
  return buf;
}

// Works byte by byte, so the length is kept and a two-byte UTF-8 letter becomes "--". Blanks and
// line breaks are replaced too, which keeps the device name one word on its authorized_keys line.
std::string Safe(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-' || c == '@';
    if (!ok) c = '-';
  }
  return out;
}

// Sends a sign response that carries an error text and no signature.
void Answer(base::Conn& stream, std::string_view err_text) {
  protocol::AuthSignResponse resp;
  resp.err = std::string(err_text);
  // Ignored: the caller must see why we refused, not that the refusal failed.
  (void)protocol::WriteAuth(stream, protocol::kAuthSignResponse, resp);
}

// The user field's bytes, when it is readable.
bool UserField(std::string_view data, std::string_view& user) {
  if (data.size() < kUserStart) return false;
  WireReader r(data.substr(kTagEnd));
  return r.String(user);
}

// End of stream, clean or in mid-frame, becomes ClosedBeforeChallenge with the read error as its
// cause; other read failures stay plain errors.
base::Result<protocol::AuthSignRequest> ReadChallenge(base::Conn& stream) {
  auto frame = protocol::ReadAuth(stream);
  if (!frame.ok()) {
    base::Error err = base::Errorf("client_auth: read sign request: %w", frame.error());
    if (base::Is(frame.error(), base::kEOF) || base::Is(frame.error(), base::kUnexpectedEOF)) {
      return base::Error::Make(ClosedBeforeChallenge{}, "", {err});
    }
    return err;
  }
  if (frame->kind == protocol::kAuthSignRequest) {
    protocol::AuthSignRequest req;
    base::Error err = base::json::Unmarshal(frame->payload.empty() ? std::string_view("null") : frame->payload, req);
    if (err) return base::Errorf("client_auth: read sign request: %w", err);
    return req;
  }
  if (frame->kind == protocol::kAuthResultKind) {
    protocol::AuthResult res;
    base::Error err = base::json::Unmarshal(frame->payload.empty() ? std::string_view("null") : frame->payload, res);
    if (err) return base::Errorf("client_auth: read sign request: %w", err);
    // Only a refusal may come in place of a challenge. A verdict with ok set falls through to the
    // kind error below, so no login succeeds without a signature.
    if (!res.ok) return RefusalFromReason(res.error, TenantRefusedError());
  }
  return base::Errorf("client_auth: read sign request: %w",
                      protocol::ExpectAuthKind(protocol::kAuthSignRequest, frame->kind));
}

}  // namespace

base::Error PendingApprovalError() {
  return base::Error::Make(PendingApproval{}, "client_auth: key pending approval", {ErrServerRefused});
}

base::Error TenantRefusedError() {
  return base::Error::Make(TenantRefused{}, "client_auth: gateway refused the user before any key challenge",
                           {ErrServerRefused});
}

// One object for the process, built on first use. DefaultOrigin copies from it, so a later change
// reaches only origins made afterwards.
HelloDefaults& Defaults() {
  static HelloDefaults d;
  return d;
}

Origin DefaultOrigin() {
  const HelloDefaults& d = Defaults();
  Origin o;
  o.SID = d.HelloOriginSID;
  o.Gateway = d.HelloOriginGateway;
  o.GatewayFP = d.HelloOriginGatewayFP;
  return o;
}

Origin& SpawnOrigin() {
  static Origin o;
  return o;
}

DeviceNameOps& DeviceNameLookups() {
  static DeviceNameOps ops{CurrentUsername, CurrentHostname};
  return ops;
}

// User "dev" on host "my host" gives "dev@my-host"; if either part is empty, the other stands
// alone without "@". The cut to 64 bytes takes from the end, so the host is shortened first, and
// it cannot split a character because Safe leaves only ASCII.
std::string DeviceName() {
  std::string user = Safe(DeviceNameLookups().username());
  std::string host = Safe(DeviceNameLookups().hostname());
  std::string name;
  if (!user.empty() && !host.empty()) {
    name = user + "@" + host;
  } else {
    name = user.empty() ? host : user;
  }
  if (name.size() > kMaxDeviceName) name.resize(kMaxDeviceName);
  return name;
}

std::string AuthorizedLineFor(const PublicKey& key) {
  std::string line = AuthorizedKey(key);
  std::string device = DeviceName();
  if (!device.empty()) line += " " + device;
  return line;
}

// The reason is cleaned before it is searched or shown. The words "pending approval" outrank the
// given base: with TenantRefusedError() as base, such a reason still gives the pending-approval
// error.
base::Error RefusalFromReason(std::string_view reason, const base::Error& base) {
  std::string clean = display_text::Clean(reason);
  if (base::strings::Contains(clean, "pending approval")) {
    return base::Errorf("%w: %s", PendingApprovalError(), clean);
  }
  return base::Errorf("%w: %s", base, clean);
}

// Clears id first, so a false return leaves no stale value. The strings must be read in order, as
// each length tells where the next begins. The tag is skipped without being compared;
// AuthenticateNamed checks it before calling.
bool ChallengeInstanceID(std::string_view challenge, std::string& id) {
  id.clear();
  if (challenge.size() < kTagEnd) return false;
  WireReader r(challenge.substr(kTagEnd));
  std::string_view user, opaque, inst;
  if (!r.String(user) || !r.String(opaque) || !r.String(inst)) return false;
  if (!protocol::instance_id::Valid(inst)) return false;
  id = std::string(inst);
  return true;
}

base::Error CheckPeerUid(uid_t peer, uid_t self) {
  if (peer == 0 || peer == self) return {};
  return base::Errorf("%w (daemon uid %d, ours %d)", kErrLocalPeer, static_cast<long long>(peer),
                      static_cast<long long>(self));
}

base::Result<NamedLogin> AuthenticateNamed(base::Conn& stream, std::string_view user,
                                           const std::vector<std::shared_ptr<Signer>>& signers,
                                           std::string_view via, const Origin& origin) {
  if (signers.empty()) return kErrNoSigningKeys;
  if (via == "local") {
    // A socket in a shared folder could be anyone's; never sign for a
    // daemon that is neither root nor us.
    auto cred = base::PeerCred(stream);
    if (!cred.ok()) return base::Errorf("client_auth: peer credentials: %w", cred.error());
    VANTEL_TRY(CheckPeerUid(cred->uid, geteuid()));
  }
  // Of 20 signers the first 16 are offered. The key lookup further down uses this same list, so a
  // request for the 17th is refused although the caller holds it.
  std::vector<std::shared_ptr<Signer>> kept(
      signers.begin(), signers.begin() + static_cast<long>(std::min(signers.size(), kMaxOfferedKeys)));

  const HelloDefaults& d = Defaults();
  protocol::AuthHello hello;
  hello.user = std::string(user);
  for (const auto& s : kept) hello.pubkeys.push_back(AuthorizedLineFor(s->Public()));
  hello.v = 1;
  hello.client_kind = d.ClientKindOverride.empty() ? d.ClientKind : d.ClientKindOverride;
  hello.client_version = d.ClientVersion;
  hello.client_via = std::string(via);
  hello.origin_sid = origin.SID;
  hello.origin_gateway = origin.Gateway;
  hello.origin_gateway_fp = origin.GatewayFP;
  hello.box_fp = origin.BoxFP;
  hello.box_name = origin.BoxName;
  hello.client_relay = origin.Relay;
  hello.client_face = origin.Face;
  // A source that fails validation is left out and the login goes on; relay and face are dropped
  // together.
  if (hello.ValidateClientSource()) {
    hello.client_relay.clear();
    hello.client_face.clear();
  }
  base::Error err = protocol::WriteAuth(stream, protocol::kAuthHello, hello);
  if (err) return base::Errorf("client_auth: write hello: %w", err);

  VANTEL_ASSIGN_OR_RETURN(protocol::AuthSignRequest req, ReadChallenge(stream));
  std::string_view data = req.data;

  // The size test must come first, as the slices count on 41 bytes. \x25 is 37, the tag length as
  // a big-endian word. The explicit 4 is needed because a plain C string would end at its first
  // zero byte.
  if (data.size() < kTagEnd || data.substr(0, 4) != std::string_view("\0\0\0\x25", 4) ||
      data.substr(4, 37) != kDomainTag) {
    Answer(stream, "challenge missing vantel domain tag");
    return kErrChallengeMissing;
  }
  std::string_view bound;
  if (!UserField(data, bound)) {
    Answer(stream, "challenge not bound to the claimed user");
    return base::Errorf("%w: user field unreadable", kErrChallengeBound);
  }
  if (bound != user) {
    Answer(stream, "challenge not bound to the claimed user");
    return base::Errorf("%w: bound to %q, hello claimed %q", kErrChallengeBound, bound, user);
  }
  std::string instance;
  // The result is ignored: without a valid instance id the login continues and returns an empty
  // one.
  ChallengeInstanceID(data, instance);

  std::shared_ptr<Signer> signer;
  auto line = ParseAuthorizedKey(req.pubkey);
  // A requested key that does not parse leaves signer null and ends in the same refusal as one
  // that was not offered. Only the key itself is compared, not the device name after it.
  if (line.ok()) {
    for (const auto& s : kept) {
      if (s->Public() == line->key) {
        signer = s;
        break;
      }
    }
  }
  if (!signer) {
    Answer(stream, "no private key for requested pubkey");
    return kErrKeyNotOffered;
  }
  // Signs the whole challenge as received, tag and user included. data is a view into req, so req
  // must stay unchanged until here.
  auto sig = signer->Sign(data);
  if (!sig.ok()) {
    Answer(stream, sig.error().Text());
    return base::Errorf("client_auth: sign challenge: %w", sig.error());
  }
  protocol::AuthSignResponse resp;
  resp.sig = base::json::Bytes(std::move(*sig));
  err = protocol::WriteAuth(stream, protocol::kAuthSignResponse, resp);
  if (err) return base::Errorf("client_auth: write sign response: %w", err);

  auto verdict = protocol::ReadAuth(stream);
  NamedResult named;
  if (!verdict.ok()) return base::Errorf("client_auth: read result: %w", verdict.error());
  err = protocol::ExpectAuthKind(protocol::kAuthResultKind, verdict->kind);
  if (!err) err = DecodeNamed(verdict->payload, named);
  if (err) return base::Errorf("client_auth: read result: %w", err);
  if (!named.result.ok) return RefusalFromReason(named.result.error, ErrServerRefused);
  return NamedLogin{std::move(named.result), std::move(named.names), std::move(instance)};
}

base::Result<Login> AuthenticateVia(base::Conn& stream, std::string_view user,
                                    const std::vector<std::shared_ptr<Signer>>& signers, std::string_view via) {
  VANTEL_ASSIGN_OR_RETURN(NamedLogin l, AuthenticateNamed(stream, user, signers, via, DefaultOrigin()));
  return Login{std::move(l.result), std::move(l.instance_id)};
}

base::Result<protocol::AuthResult> AuthenticateOneKeyVia(base::Conn& stream, std::string_view user,
                                                         std::shared_ptr<Signer> signer, std::string_view via) {
  VANTEL_ASSIGN_OR_RETURN(Login l, AuthenticateVia(stream, user, {std::move(signer)}, via));
  return std::move(l.result);
}

}  // namespace vantel::client_auth
