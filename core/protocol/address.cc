/*
 * Turns a one-line address into its parts and back, and refuses bad text with an error that names
 * the broken rule. ParseAddress checks length and bytes, takes an optional user and box off the
 * front and settles the tag, then hands the half-checked Address to CheckName, which applies the
 * rules of that tag and splits a device label from its fingerprint. String writes the parts back
 * with the tag spelled out. ValidateSessionTarget builds on the parser, while IsFullFingerprint
 * and ValidateMessageRef check forms of their own with the same character helpers.
 */
#include "core/protocol/address.h"

#include "base/format.h"
#include "core/protocol/device.h"
#include "core/protocol/name_chars.h"
#include "core/protocol/harness_ref.h"

namespace vantel::protocol {

// Errors below wrap these kinds with %w and add detail after them, so callers should test the kind
// with base::Is and not compare texts.
const base::Error& kErrAddressEmptyPart = base::Sentinel("protocol: address has an empty part");
const base::Error& kErrAddressTooLong = base::Sentinel("protocol: address is too long");
const base::Error& kErrAddressBadByte =
    base::Sentinel("protocol: address has a control or non-ASCII byte");
const base::Error& kErrAddressNoTag = base::Sentinel("protocol: address has no known tag");
const base::Error& kErrInvalidAddressUser = base::Sentinel("protocol: invalid address user");
const base::Error& kErrInvalidAddressBox = base::Sentinel("protocol: invalid address box");
const base::Error& kErrInvalidAddressName = base::Sentinel("protocol: invalid address name");
const base::Error& kErrInvalidDeviceFingerprint = base::Sentinel("protocol: invalid device fingerprint");
const base::Error& kErrFingerprintPrefixShort =
    base::Sentinel("protocol: device fingerprint prefix is shorter than 8");
const base::Error& kErrQuotaNotEndpoint =
    base::Sentinel("protocol: a q: address names a quota, not an endpoint");

namespace {

bool IsAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The padding sign = is not in the set, nor are the - and _ of URL-safe base64.
bool IsBase64Char(char c) { return IsAlnum(c) || c == '+' || c == '/'; }

// 1 to max bytes; a letter or digit first, then letters, digits, . _ -.
bool IsAddressWord(std::string_view s, std::size_t max) {
  // The empty test must stay first, because s[0] is read in the same condition.
  if (s.empty() || s.size() > max || !IsAlnum(s[0])) return false;
  for (char c : s.substr(1)) {
    if (!IsAlnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// ^[a-z0-9-]{1,32}$
bool IsQuotaKind(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  for (char c : s) {
    if (!IsLowerOrDigit(c) && c != '-') return false;
  }
  return true;
}

// ^[0-9]{2}(-[a-z0-9][a-z0-9-]{0,63})?$
bool IsFeature(std::string_view s) {
  if (s.size() < 2 || !IsDigit(s[0]) || !IsDigit(s[1])) return false;
  if (s.size() == 2) return true;
  std::string_view slug = s.substr(2);
  // slug still holds its hyphen, so 65 means the hyphen and 64 characters. For "07-" slug has size
  // 1 and is refused before slug[1] is read.
  if (slug[0] != '-' || slug.size() < 2 || slug.size() > 65 || !IsLowerOrDigit(slug[1])) return false;
  for (char c : slug.substr(2)) {
    if (!IsLowerOrDigit(c) && c != '-') return false;
  }
  return true;
}

base::Error ValidateFingerprint(std::string_view written) {
  std::string_view fp = written;
  // The prefix is optional and is cut off before counting, so both length limits apply to the
  // base64 part alone. Only this exact spelling is cut: in "sha256:abcdefgh" the colon stays and
  // fails the character check.
  if (fp.substr(0, kFingerprintPrefix.size()) == kFingerprintPrefix) fp.remove_prefix(kFingerprintPrefix.size());
  for (char c : fp) {
    if (!IsBase64Char(c)) return base::Errorf("%w: byte %q in %q", kErrInvalidDeviceFingerprint, c, written);
  }
  if (fp.size() > kFingerprintChars) {
    return base::Errorf("%w: %d bytes after SHA256: exceeds %d", kErrInvalidDeviceFingerprint, fp.size(),
                        kFingerprintChars);
  }
  if (fp.size() < kMinFingerprintPrefix) return base::Errorf("%w: %q", kErrFingerprintPrefixShort, written);
  return {};
}

// Also changes its argument: for a device, the text after ~ moves from name to fingerprint. The
// tag must already be one of the five known ones, since its first letter alone picks the case.
base::Error CheckName(Address& a) {
  // Tested before the split at ~, so "d:" is refused while "d:~abcdefgh" passes with an empty
  // label.
  if (a.name.empty()) return base::Errorf("%w: name after %s:", kErrAddressEmptyPart, a.tag);
  const char tag = a.tag[0];
  switch (tag) {
    case 's':
      if (!IsAddressWord(a.name, kMaxSessionName)) return base::Errorf("%w: session %q", kErrInvalidAddressName, a.name);
      return {};
    case 'h': {
      base::Result<HarnessRef> ref = ParseHarnessRef(a.name);
      // Both errors are wrapped, so a caller can test for the general kind or for the harness rule
      // that failed.
      if (!ref.ok()) return base::Errorf("%w: harness: %w", kErrInvalidAddressName, ref.error());
      return {};
    }
    case 'l':
      if (base::Error err = ValidateHarnessProject(a.name)) {
        return base::Errorf("%w: loop: %w", kErrInvalidAddressName, err);
      }
      return {};
    case 'q':
      if (!IsQuotaKind(a.name)) return base::Errorf("%w: quota kind %q", kErrInvalidAddressName, a.name);
      return {};
    case 'd': {
      const std::size_t tilde = a.name.find('~');
      if (tilde != std::string::npos) {
        // The fingerprint must be copied out before resize cuts it off. In "laptop~abcdefgh" tilde
        // is 6, which leaves "laptop" and "abcdefgh". A second ~ would land in the fingerprint and
        // fail its character check.
        a.fingerprint = a.name.substr(tilde + 1);
        a.name.resize(tilde);
        if (a.fingerprint.empty()) return base::Errorf("%w: fingerprint after ~", kErrAddressEmptyPart);
        VANTEL_TRY(ValidateFingerprint(a.fingerprint));
      }
      if (!a.name.empty()) {
        if (base::Error err = ValidateLabel(a.name)) {
          return base::Errorf("%w: device: %w", kErrInvalidAddressName, err);
        }
      }
      return {};
    }
  }
  return {};
}

}  // namespace

std::string Address::String() const {
  std::string out;
  if (!box.empty()) {
    if (!user.empty()) out.append(user).push_back('@');
    out.append(box).push_back('/');
  }
  out.append(tag).push_back(':');
  out.append(name);
  if (tag == kTagDevice && !fingerprint.empty()) out.append("~").append(fingerprint);
  return out;
}

base::Result<Address> ParseAddress(std::string_view text) {
  if (text.empty()) return base::Errorf("%w: the address is empty", kErrAddressEmptyPart);
  if (text.size() > kMaxAddress) {
    return base::Errorf("%w: %d bytes exceeds %d", kErrAddressTooLong, text.size(), kMaxAddress);
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    // char may be signed; the cast keeps byte 0xC3 at 195 instead of a negative number, so it is
    // also printed as 0xc3.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b > 0x7E) {
      return base::Errorf("%w: 0x%02x at index %d", kErrAddressBadByte, static_cast<unsigned>(b), i);
    }
  }

  Address a;
  std::string_view rest = text;
  // Both positions count from the start of the whole text. "lab/h:2026-01-02-site/agent-1" has its
  // slash at 3 and its colon at 5, so "lab" is a head; without "lab/" the colon is at 1 and the
  // slash at 17, so there is none.
  const std::size_t slash = text.find('/');
  const std::size_t colon = text.find(':');
  // A colon with no slash before it means there is no head: this keeps the
  // slash of h:<project>/<name> out of the head.
  const bool headless = colon != std::string_view::npos && (slash == std::string_view::npos || slash > colon);
  if (!headless) {
    if (slash == std::string_view::npos) {
      return base::Errorf("%w: %q has neither a box nor a tag", kErrAddressNoTag, text);
    }
    std::string_view head = text.substr(0, slash);
    rest = text.substr(slash + 1);
    // The first @ ends the user; a second one stays in the box and fails the word check.
    const std::size_t at = head.find('@');
    if (at != std::string_view::npos) {
      const std::string_view user = head.substr(0, at);
      if (user.empty()) return base::Errorf("%w: user before @", kErrAddressEmptyPart);
      if (!IsAddressWord(user, kMaxAddressUser)) return base::Errorf("%w: %q", kErrInvalidAddressUser, user);
      a.user = std::string(user);
      head = head.substr(at + 1);
    }
    if (head.empty()) return base::Errorf("%w: box before /", kErrAddressEmptyPart);
    if (!IsAddressWord(head, kMaxAddressBox)) return base::Errorf("%w: %q", kErrInvalidAddressBox, head);
    a.box = std::string(head);
  }

  // The first colon ends the tag, and later ones, such as the one in "SHA256:", stay in the name.
  const std::size_t tag_end = rest.find(':');
  if (tag_end == std::string_view::npos) {
    // Reached only after a head, since text without one has a colon. "box/" also comes here, with
    // an empty name that CheckName refuses.
    a.tag = std::string(kTagSession);
    a.name = std::string(rest);
  } else {
    const std::string_view tag = rest.substr(0, tag_end);
    if (tag.empty()) return base::Errorf("%w: tag", kErrAddressEmptyPart);
    // The switch in CheckName relies on this test: a tag added only here would have its name
    // accepted without a rule.
    if (tag != kTagSession && tag != kTagHarness && tag != kTagDevice && tag != kTagLoop && tag != kTagQuota) {
      return base::Errorf("%w: %q (want s, h, d, l or q)", kErrAddressNoTag, tag);
    }
    a.tag = std::string(tag);
    a.name = std::string(rest.substr(tag_end + 1));
  }
  VANTEL_TRY(CheckName(a));
  return a;
}

base::Error ValidateSessionTarget(std::string_view text) {
  VANTEL_ASSIGN_OR_RETURN(Address a, ParseAddress(text));
  if (a.tag == kTagQuota) return base::Errorf("%w: %q", kErrQuotaNotEndpoint, a.String());
  return {};
}

bool IsFullFingerprint(std::string_view text) {
  // substr clamps its length, so text shorter than the prefix compares unequal and does not throw.
  if (text.substr(0, kFingerprintPrefix.size()) != kFingerprintPrefix) return false;
  const std::string_view fp = text.substr(kFingerprintPrefix.size());
  if (fp.size() != kFingerprintChars) return false;
  for (char c : fp) {
    if (!IsBase64Char(c)) return false;
  }
  return true;
}

base::Error ValidateMessageRef(std::string_view text) {
  const std::size_t slash = text.find('/');
  // Without a slash the position is npos, and substr then takes the whole text as the project.
  const std::string_view project = text.substr(0, slash);
  if (base::Error err = ValidateHarnessProject(project)) return base::Errorf("ref %q: %w", text, err);
  if (slash != std::string_view::npos) {
    // Everything after the first slash is the feature, so "07/x" is refused as one bad feature.
    const std::string_view feature = text.substr(slash + 1);
    if (!IsFeature(feature)) {
      return base::Errorf("ref %q: feature %q is not <NN>[-<slug>]", text, feature);
    }
  }
  return {};
}

}  // namespace vantel::protocol
