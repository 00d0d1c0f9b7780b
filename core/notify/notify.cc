#include "core/notify/notify.h"

#include <re2/re2.h>

#include <array>
#include <cstdint>

#include "base/random.h"

namespace vantel::notify {

const base::Error& kErrInvalidID = base::Sentinel("notify: invalid id");
const base::Error& kErrInvalidCode = base::Sentinel("notify: invalid code");
const base::Error& kErrInvalidFrom = base::Sentinel("notify: invalid from");
const base::Error& kErrInvalidRef = base::Sentinel("notify: invalid ref");
const base::Error& kErrInvalidAt = base::Sentinel("notify: invalid at");

namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

const RE2& FromPattern() {
  static const RE2 re("^[a-z_][a-z0-9_-]{0,31}@[A-Za-z0-9][A-Za-z0-9.-]{0,62}/[0-9a-f]{8}$");
  return re;
}
// Unlike project ids elsewhere, a slug here may begin with a dash.
const RE2& RefPattern() {
  static const RE2 re("^[0-9]{4}-[0-9]{2}-[0-9]{2}-[a-z0-9-]{1,80}(/[0-9]{2}-[a-z0-9-]{1,64})?$");
  return re;
}
const RE2& AtPattern() {
  static const RE2 re("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$");
  return re;
}

}  // namespace

std::string NewID(base::Time t) {
  std::array<uint8_t, 16> v{};
  const uint64_t ms = static_cast<uint64_t>(t.UnixMilli()) & ((uint64_t{1} << 48) - 1);
  for (int i = 0; i < 6; ++i) v[i] = static_cast<uint8_t>(ms >> (8 * (5 - i)));
  // The kernel's source does not fail once the system is up; should it, the
  // id still carries its time and stays valid.
  (void)base::RandomBytes(v.data() + 6, 10);
  // 130 bits: two zero bits, then the 128 bits most significant first.
  std::string out(kIDLength, '0');
  for (std::size_t c = 0; c < kIDLength; ++c) {
    unsigned value = 0;
    for (int b = 0; b < 5; ++b) {
      const int pos = static_cast<int>(c) * 5 + b - 2;  // bit index into v
      unsigned bit = 0;
      if (pos >= 0) bit = (v[pos / 8] >> (7 - pos % 8)) & 1u;
      value = (value << 1) | bit;
    }
    out[c] = kAlphabet[value];
  }
  return out;
}

bool IsValidID(std::string_view text) {
  if (text.size() != kIDLength || text[0] >= '8') return false;
  for (char c : text) {
    if (kAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool IsValidRef(std::string_view ref) { return RE2::FullMatch(ref, RefPattern()); }

bool IsKnownCode(std::string_view code) {
  for (std::string_view known : {kCodeDone, kCodeError, kCodeBlockedQuestion, kCodeBlockedPermission,
                                 kCodeBlockedAuth, kCodeReview, kCodeGate, kCodeAnswered}) {
    if (code == known) return true;
  }
  return false;
}

base::Error Validate(const Notification& n) {
  if (!IsValidID(n.id)) return kErrInvalidID;
  if (!IsKnownCode(n.code)) return kErrInvalidCode;
  if (n.code == kCodeAnswered && n.ref.empty()) return kErrInvalidRef;
  if (!RE2::FullMatch(n.from, FromPattern())) return kErrInvalidFrom;
  if (!n.ref.empty() && !IsValidRef(n.ref)) return kErrInvalidRef;
  if (!RE2::FullMatch(n.at, AtPattern()) || !base::ParseRFC3339(n.at).ok()) return kErrInvalidAt;
  return {};
}

base::Result<std::string> Line(const Notification& n) {
  if (base::Error err = Validate(n)) return err;
  // The first word is the line format's own marker, fixed on the wire.
  std::string line = "vantel-notify v0 " + n.id + " " + n.code + " from=" + n.from;
  if (!n.ref.empty()) line += " ref=" + n.ref;
  line += " at=" + n.at;
  return line;
}

std::string FormatAt(base::Time t) {
  return t.UTC().FormatRFC3339();  // whole seconds: this form has no fraction
}

}  // namespace vantel::notify
