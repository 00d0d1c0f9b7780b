// Login frames: the envelope and records of the challenge-response exchange
// that opens every stream before its init line, their size limit (8,192
// bytes of envelope, both ways), the cleaning rule of the hello's client
// source, and what the client reads of the daemon's verdict.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/result.h"

namespace vantel::protocol {

// The largest encoded login envelope, written or read.
inline constexpr std::uint32_t kMaxAuthFrame = 8192;

inline constexpr char kAuthHello[] = "auth.hello";
inline constexpr char kAuthSignRequest[] = "auth.sign-request";
inline constexpr char kAuthSignResponse[] = "auth.sign-response";
inline constexpr char kAuthResultKind[] = "auth.result";

// "protocol: auth frame has empty kind"
extern const base::Error& kErrEmptyAuthKind;
// "protocol: invalid hello client source"
extern const base::Error& kErrInvalidClientSource;

struct AuthFrame {
  std::string kind;
  base::json::Raw payload;
};
VANTEL_JSON(AuthFrame, (kind, "kind"), (payload, "payload", base::json::omitempty))

struct AuthHello {
  std::string user;
  std::vector<std::string> pubkeys;
  std::int64_t v = 0;
  std::string client_kind;
  std::string client_version;
  std::string client_via;
  std::string role;
  std::string origin_sid;
  std::string origin_gateway;
  std::string origin_gateway_fp;
  std::string box_fp;
  std::string box_name;
  std::string client_relay;
  std::string client_face;

  // Checks client_relay, then client_face: at most 64 bytes, valid UTF-8, no
  // control, line/paragraph separator or format character.
  base::Error ValidateClientSource() const;
};
VANTEL_JSON(AuthHello, (user, "user"), (pubkeys, "pubkeys"), (v, "v", base::json::omitempty),
            (client_kind, "client_kind", base::json::omitempty),
            (client_version, "client_version", base::json::omitempty),
            (client_via, "client_via", base::json::omitempty), (role, "role", base::json::omitempty),
            (origin_sid, "origin_sid", base::json::omitempty),
            (origin_gateway, "origin_gateway", base::json::omitempty),
            (origin_gateway_fp, "origin_gateway_fp", base::json::omitempty),
            (box_fp, "box_fp", base::json::omitempty), (box_name, "box_name", base::json::omitempty),
            (client_relay, "client_relay", base::json::omitempty),
            (client_face, "client_face", base::json::omitempty))

struct AuthSignRequest {
  std::string pubkey;
  base::json::Bytes data;
};
VANTEL_JSON(AuthSignRequest, (pubkey, "pubkey"), (data, "data"))

struct AuthSignResponse {
  base::json::Bytes sig;
  std::string err;
};
VANTEL_JSON(AuthSignResponse, (sig, "sig", base::json::omitempty), (err, "err", base::json::omitempty))

struct ExtensionInfo {
  std::string name;
  std::string version;
  bool service = false;
  std::vector<std::string> actions;
};
VANTEL_JSON(ExtensionInfo, (name, "name"), (version, "version"),
            (service, "service", base::json::omitempty), (actions, "actions", base::json::omitempty))

struct AuthResult {
  bool ok = false;
  std::string error;
  std::int64_t v = 0;
  std::string server_version;
  std::string upload_root;
  bool vudo_first = false;
  std::string box_fp;
  std::string box_name;
  std::string host_fp;
  std::vector<ExtensionInfo> extensions;

  // The valid extensions of a daemon at 0.4.0 or newer, at most 16.
  std::vector<ExtensionInfo> AdvertisedExtensions() const;
};
VANTEL_JSON(AuthResult, (ok, "ok"), (error, "error", base::json::omitempty),
            (v, "v", base::json::omitempty), (server_version, "server_version", base::json::omitempty),
            (upload_root, "upload_root", base::json::omitempty),
            (vudo_first, "vudo_first", base::json::omitempty), (box_fp, "box_fp", base::json::omitempty),
            (box_name, "box_name", base::json::omitempty), (host_fp, "host_fp", base::json::omitempty),
            (extensions, "extensions", base::json::omitempty))

// Writes one login frame; payload is an encoded JSON value or empty for none.
// An envelope over kMaxAuthFrame fails with the "offer fewer keys" text and
// writes nothing.
base::Error WriteAuth(base::Writer& w, std::string_view kind, const base::json::Raw& payload);

template <class T>
base::Error WriteAuth(base::Writer& w, std::string_view kind, const T& payload) {
  VANTEL_ASSIGN_OR_RETURN(std::string raw, base::json::Marshal(payload));
  return WriteAuth(w, kind, base::json::Raw(std::move(raw)));
}

struct AuthRead {
  std::string kind;
  std::string payload;  // raw JSON, empty when the envelope had none
};

// Reads one login frame (cap kMaxAuthFrame).
base::Result<AuthRead> ReadAuth(base::Reader& r);

// Reads one login frame of the given kind and decodes its payload into
// target (ignored when target is null).
template <class T>
base::Error ReadAuthExpect(base::Reader& r, std::string_view kind, T* target);

// The kind check of ReadAuthExpect, for callers that read the frame first.
base::Error ExpectAuthKind(std::string_view want, std::string_view got);

// Whether a daemon version is `dev` or a stamped version at least `required`.
bool ServerAtLeast(std::string_view version, std::string_view required);

// ValidExtName (the extension-name rule) is declared in init_line.h.

// --- implementation -------------------------------------------------------

template <class T>
base::Error ReadAuthExpect(base::Reader& r, std::string_view kind, T* target) {
  VANTEL_ASSIGN_OR_RETURN(AuthRead f, ReadAuth(r));
  VANTEL_TRY(ExpectAuthKind(kind, f.kind));
  if (target == nullptr) return {};
  return base::json::Unmarshal(f.payload.empty() ? std::string_view("null") : f.payload, *target);
}

}  // namespace vantel::protocol
