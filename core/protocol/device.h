// The device records of the devices.* control verbs (the keys a box has
// enrolled or is asked to enroll), the label and role rules, and a harness's
// context window. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"

namespace vantel::protocol {

// Device verbs. devices.list answers DevicesListResponse; the others an ack.
inline constexpr std::string_view kVerbDevicesList = "devices.list";
inline constexpr std::string_view kVerbDevicesApprove = "devices.approve";
inline constexpr std::string_view kVerbDevicesLabel = "devices.label";
inline constexpr std::string_view kVerbDevicesRole = "devices.role";
inline constexpr std::string_view kVerbDevicesRevoke = "devices.revoke";

inline constexpr std::string_view kRoleOwner = "owner";
inline constexpr std::string_view kRoleViewer = "viewer";

struct EnrolledKey {
  std::string fp;        // the key's fingerprint
  std::string label;
  std::string device;    // the device name the key came with
  std::string added_at;  // when it was enrolled
  std::string role;      // owner or viewer
};
VANTEL_JSON(EnrolledKey, (fp, "fp"), (label, "label", base::json::omitempty),
            (device, "device", base::json::omitempty), (added_at, "added_at", base::json::omitempty),
            (role, "role", base::json::omitempty))

struct PendingKey {
  std::string fp;
  std::string device;
  std::string first_seen;  // first login attempt with the key
  std::string last_seen;   // last login attempt with the key
  int64_t count = 0;       // attempts so far
};
VANTEL_JSON(PendingKey, (fp, "fp"), (device, "device", base::json::omitempty),
            (first_seen, "first_seen"), (last_seen, "last_seen"), (count, "count"))

struct DevicesListResponse {
  bool ok = false;
  std::string error;
  std::vector<EnrolledKey> enrolled;
  std::vector<PendingKey> pending;
};
VANTEL_JSON(DevicesListResponse, (ok, "ok"), (error, "error", base::json::omitempty),
            (enrolled, "enrolled", base::json::omitempty), (pending, "pending", base::json::omitempty))

struct DevicesApproveRequest {
  std::string fp;
  std::string label;
  std::string role;
};
VANTEL_JSON(DevicesApproveRequest, (fp, "fp"), (label, "label", base::json::omitempty),
            (role, "role", base::json::omitempty))

struct DevicesLabelRequest {
  std::string fp;
  std::string label;
};
VANTEL_JSON(DevicesLabelRequest, (fp, "fp"), (label, "label"))

struct DevicesRoleRequest {
  std::string fp;
  std::string role;
};
VANTEL_JSON(DevicesRoleRequest, (fp, "fp"), (role, "role"))

struct DevicesRevokeRequest {
  std::string fp;
};
VANTEL_JSON(DevicesRevokeRequest, (fp, "fp"))

// "protocol: invalid device label"
extern const base::Error& kErrInvalidDeviceLabel;
// "protocol: invalid device role"
extern const base::Error& kErrInvalidDeviceRole;
// "protocol: invalid context window"
extern const base::Error& kErrInvalidContextWindow;

inline constexpr std::size_t kMaxDeviceLabel = 32;
inline constexpr int64_t kMinContextTokens = 100'000;
inline constexpr int64_t kMaxContextTokens = 1'000'000;

// At most 32 bytes of A-Z a-z 0-9 . _ -; the empty label is valid.
base::Error ValidateLabel(std::string_view label);
// Exactly "owner" or "viewer".
base::Error ValidateDeviceRole(std::string_view role);

// "<digits>", "<digits>k" or "<digits>m" to a token count from 100,000 to
// 1,000,000.
base::Result<int64_t> ParseContextWindow(std::string_view text);
// The token range rule alone.
base::Error checkContextTokens(int64_t tokens);
// Zero passes (no budget asked); otherwise only an acp harness takes a budget,
// and it must be in range.
base::Error validateContextTokens(std::string_view harness_transport, int64_t tokens);

}  // namespace vantel::protocol
