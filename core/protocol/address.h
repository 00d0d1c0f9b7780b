// Endpoint addresses: the one-line names of everything a message, notice,
// grant or policy check can point at (a session, a harness, a device, a
// project loop, a quota), written [[user@]box/][tag:]name[~fingerprint].
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace vantel::protocol {

// Error kinds of ParseAddress and ValidateSessionTarget.
extern const base::Error& kErrAddressEmptyPart;          // "protocol: address has an empty part"
extern const base::Error& kErrAddressTooLong;            // "protocol: address is too long"
extern const base::Error& kErrAddressBadByte;            // "protocol: address has a control or non-ASCII byte"
extern const base::Error& kErrAddressNoTag;              // "protocol: address has no known tag"
extern const base::Error& kErrInvalidAddressUser;        // "protocol: invalid address user"
extern const base::Error& kErrInvalidAddressBox;         // "protocol: invalid address box"
extern const base::Error& kErrInvalidAddressName;        // "protocol: invalid address name"
extern const base::Error& kErrInvalidDeviceFingerprint;  // "protocol: invalid device fingerprint"
extern const base::Error& kErrFingerprintPrefixShort;    // "protocol: device fingerprint prefix is shorter than 8"
extern const base::Error& kErrQuotaNotEndpoint;          // "protocol: a q: address names a quota, not an endpoint"

inline constexpr std::size_t kMaxAddress = 256;
inline constexpr std::size_t kMaxAddressUser = 32;
inline constexpr std::size_t kMaxAddressBox = 64;
inline constexpr std::size_t kMaxSessionName = 64;
inline constexpr std::size_t kFingerprintChars = 43;  // base64 of a SHA-256 digest, unpadded
inline constexpr std::size_t kMinFingerprintPrefix = 8;
inline constexpr std::string_view kFingerprintPrefix = "SHA256:";

// Endpoint kinds (the tag letter).
inline constexpr std::string_view kTagSession = "s";
inline constexpr std::string_view kTagHarness = "h";
inline constexpr std::string_view kTagDevice = "d";
inline constexpr std::string_view kTagLoop = "l";
inline constexpr std::string_view kTagQuota = "q";

struct Address {
  std::string user;         // only written together with a box
  std::string box;          // empty: the box the request goes to
  std::string tag;          // s, h, d, l or q
  std::string name;         // for d: the label (may be empty)
  std::string fingerprint;  // for d only: a fingerprint or a prefix of one

  // The canonical form: [[user@]box/]tag:name[~fingerprint]; the default tag
  // is written out (box/alpha prints as box/s:alpha).
  std::string String() const;
  friend bool operator==(const Address&, const Address&) = default;
};

// Parses and validates; the first failing rule decides the error.
base::Result<Address> ParseAddress(std::string_view text);
// ParseAddress, and a quota (tag q) is refused: it is not an endpoint.
base::Error ValidateSessionTarget(std::string_view text);
// "SHA256:" followed by exactly 43 standard base64 characters.
bool IsFullFingerprint(std::string_view text);
// A project id, optionally followed by "/" and a feature NN or NN-slug.
base::Error ValidateMessageRef(std::string_view text);

// The host fingerprint of a daemon instance: the first 16 lower-case hex
// characters of SHA-256("ravudid-instance:" + id); empty for an empty id.
std::string HostFP(std::string_view instance_id);

}  // namespace vantel::protocol
