#include "core/shell/identity.h"

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace vantel::shell {

const base::Error& kErrInvalidIdentity = base::Sentinel("shell: invalid identity");

namespace {

bool IsControl(char32_t r) { return r < 32 || r == 127 || (r >= 128 && r <= 159); }

base::Error CheckText(std::string_view field, std::string_view value, std::size_t limit) {
  if (value.size() > limit) {
    return base::Errorf("%w: %s is %d bytes, limit %d", kErrInvalidIdentity, field, value.size(), limit);
  }
  if (!base::utf8::ValidString(value)) {
    return base::Errorf("%w: %s is not valid UTF-8", kErrInvalidIdentity, field);
  }
  std::size_t i = 0;
  while (i < value.size()) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(value.substr(i));
    if (IsControl(d.rune)) {
      return base::Errorf("%w: %s holds control character %U", kErrInvalidIdentity, field, d.rune);
    }
    i += d.size;
  }
  return {};
}

}  // namespace

std::string Version::String() const {
  if (IsZero()) return "";
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

bool ParseVersion(std::string_view text, Version& out) {
  const std::vector<std::string> parts = base::strings::Split(text, ".");
  if (parts.size() != 2 && parts.size() != 3) return false;
  int nums[3] = {0, 0, 0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p.empty() || p.size() > 4) return false;
    int n = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    nums[i] = n;
  }
  Version v{nums[0], nums[1], nums[2]};
  if (v.IsZero()) return false;
  out = v;
  return true;
}

base::Error Identity::Validate() const {
  VANTEL_TRY(CheckText("kind", kind, kMaxKind));
  VANTEL_TRY(CheckText("name", name, kMaxName));
  if (name.find('/') != std::string::npos) {
    return base::Errorf("%w: name holds a path separator", kErrInvalidIdentity);
  }
  VANTEL_TRY(CheckText("path", path, kMaxPath));
  if (!version.empty()) {
    if (version.size() > kMaxVersion) {
      return base::Errorf("%w: version is %d bytes", kErrInvalidIdentity, version.size());
    }
    Version v;
    if (!ParseVersion(version, v) || v.String() != version) {
      return base::Errorf("%w: version %q is not canonical major.minor.patch", kErrInvalidIdentity, version);
    }
  }
  if ((kind == kKindShell || kind == kKindProgram) && name.empty()) {
    return base::Errorf("%w: kind %q with no name", kErrInvalidIdentity, kind);
  }
  return {};
}

}  // namespace vantel::shell
