#include "core/protocol/auth.h"

#include <set>

#include "base/format.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "core/protocol/frame.h"
#include "core/protocol/init_line.h"
#include "core/semver/semver.h"

namespace vantel::protocol {

const base::Error& kErrEmptyAuthKind = base::Sentinel("protocol: auth frame has empty kind");
const base::Error& kErrInvalidClientSource = base::Sentinel("protocol: invalid hello client source");

namespace {

constexpr std::size_t kMaxSourceLen = 64;
constexpr std::size_t kMaxExtensions = 16;
constexpr std::size_t kMaxActions = 16;

base::Error CheckSource(std::string_view name, std::string_view value) {
  if (value.size() > kMaxSourceLen) {
    return base::Errorf("%w: %s is %d bytes, limit %d", kErrInvalidClientSource, name,
                        static_cast<long long>(value.size()), static_cast<long long>(kMaxSourceLen));
  }
  if (!base::utf8::ValidString(value)) {
    return base::Errorf("%w: %s is not valid UTF-8", kErrInvalidClientSource, name);
  }
  base::Error bad;
  base::utf8::ForEachRune(value, [&](char32_t r, std::size_t, std::size_t) {
    if (bad) return;
    if (r < 0x20 || (r >= 0x7F && r <= 0x9F) || r == 0x2028 || r == 0x2029 || base::unicode::IsFormat(r)) {
      bad = base::Errorf("%w: %s holds control or format character %U", kErrInvalidClientSource, name, r);
    }
  });
  return bad;
}

// The MAJOR.MINOR.PATCH of a daemon stamp ("v" optional) whose first three
// parts are plain digits (leading zeros allowed, as the daemon's own parser
// takes them); "" otherwise.
std::string StampedDigits(std::string_view v) {
  std::string s = semver::PlainSemver(v);
  return s.find_first_not_of("0123456789.") == std::string::npos ? s : std::string();
}

bool ValidExtension(const ExtensionInfo& e) {
  if (!ValidExtName(e.name) || !semver::Valid(e.version)) return false;
  if (e.actions.size() > kMaxActions) return false;
  std::set<std::string_view> seen;
  for (const std::string& a : e.actions) {
    if (!ValidExtName(a) || !seen.insert(a).second) return false;
  }
  return true;
}

}  // namespace

base::Error AuthHello::ValidateClientSource() const {
  VANTEL_TRY(CheckSource("client_relay", client_relay));
  return CheckSource("client_face", client_face);
}

std::vector<ExtensionInfo> AuthResult::AdvertisedExtensions() const {
  std::vector<ExtensionInfo> out;
  if (!ServerAtLeast(server_version, "0.4.0")) return out;
  for (const ExtensionInfo& e : extensions) {
    if (out.size() == kMaxExtensions) break;
    if (ValidExtension(e)) out.push_back(e);
  }
  return out;
}

base::Error WriteAuth(base::Writer& w, std::string_view kind, const base::json::Raw& payload) {
  AuthFrame frame{std::string(kind), payload};
  VANTEL_ASSIGN_OR_RETURN(std::string data, base::json::Marshal(frame));
  if (data.size() > kMaxAuthFrame) {
    return base::Errorf("protocol: auth payload too large (%d bytes, max %d) — offer fewer keys",
                        static_cast<long long>(data.size()), static_cast<long long>(kMaxAuthFrame));
  }
  return WriteFrame(w, data);
}

base::Result<AuthRead> ReadAuth(base::Reader& r) {
  VANTEL_ASSIGN_OR_RETURN(std::string data, ReadFrameMax(r, kMaxAuthFrame));
  AuthFrame frame;
  VANTEL_TRY(base::json::Unmarshal(data, frame));
  if (frame.kind.empty()) return kErrEmptyAuthKind;
  return AuthRead{std::move(frame.kind), std::move(frame.payload)};
}

base::Error ExpectAuthKind(std::string_view want, std::string_view got) {
  if (want == got) return {};
  return base::Errorf("protocol: expected auth frame %q, got %q", want, got);
}

bool ServerAtLeast(std::string_view version, std::string_view required) {
  if (version == "dev") return true;
  const std::string have = StampedDigits(version);
  const std::string want = StampedDigits(required);
  return !have.empty() && !want.empty() && semver::Compare(have, want) >= 0;
}

}  // namespace vantel::protocol
