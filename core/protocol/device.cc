#include "core/protocol/device.h"

#include "base/format.h"

namespace vantel::protocol {

const base::Error& kErrInvalidDeviceLabel = base::Sentinel("protocol: invalid device label");
const base::Error& kErrInvalidDeviceRole = base::Sentinel("protocol: invalid device role");
const base::Error& kErrInvalidContextWindow = base::Sentinel("protocol: invalid context window");

namespace {

bool LabelByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

base::Error ValidateLabel(std::string_view label) {
  if (label.size() > kMaxDeviceLabel) {
    return base::Errorf("%w: %d bytes exceeds %d", kErrInvalidDeviceLabel, label.size(), kMaxDeviceLabel);
  }
  for (std::size_t i = 0; i < label.size(); ++i) {
    const auto b = static_cast<unsigned char>(label[i]);
    if (!LabelByte(b)) {
      return base::Errorf("%w: byte 0x%02x at index %d", kErrInvalidDeviceLabel, static_cast<unsigned>(b), i);
    }
  }
  return {};
}

base::Error ValidateDeviceRole(std::string_view role) {
  if (role == kRoleOwner || role == kRoleViewer) return {};
  return base::Errorf("%w: %q (want %q or %q)", kErrInvalidDeviceRole, role, kRoleOwner, kRoleViewer);
}

base::Error checkContextTokens(int64_t tokens) {
  if (tokens >= kMinContextTokens && tokens <= kMaxContextTokens) return {};
  return base::Errorf("context_tokens %d outside %d..%d", tokens, kMinContextTokens, kMaxContextTokens);
}

base::Error validateContextTokens(std::string_view harness_transport, int64_t tokens) {
  if (tokens == 0) return {};
  if (harness_transport != "acp") return base::Errorf("context_tokens on a non-%s harness", "acp");
  return checkContextTokens(tokens);
}

base::Result<int64_t> ParseContextWindow(std::string_view text) {
  std::string_view digits = text;
  int64_t multiplier = 1;
  if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'm')) {
    multiplier = digits.back() == 'k' ? 1'000 : 1'000'000;
    digits.remove_suffix(1);
  }
  bool all_digits = !digits.empty();
  for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  if (!all_digits) {
    return base::Errorf("%w: %q is not <digits>, <digits>k or <digits>m", kErrInvalidContextWindow, text);
  }
  // The ceiling is checked on the digits before multiplying, so accumulating
  // stops as soon as the value passes it and never overflows.
  int64_t n = 0;
  for (char c : digits) {
    n = n * 10 + (c - '0');
    if (n > kMaxContextTokens) {
      return base::Errorf("%w: %q is above %d tokens", kErrInvalidContextWindow, text, kMaxContextTokens);
    }
  }
  const int64_t tokens = n * multiplier;
  if (base::Error err = checkContextTokens(tokens)) {
    return base::Errorf("%w: %q: %w", kErrInvalidContextWindow, text, err);
  }
  return tokens;
}

}  // namespace vantel::protocol
