/*
 * Splits a harness reference into project and name and refuses malformed text with one of a fixed
 * set of sentinel errors. ParseHarnessRef goes from the general to the particular: bytes, slash,
 * empty parts, "..", then the project through ValidateHarnessProject, then the name. The first
 * failure is returned, so the order of the checks decides which error kind a text with several
 * faults gets. ValidateHarnessProject can also be called alone, and so makes the byte check
 * itself.
 */
#include "core/protocol/harness_ref.h"

#include "base/format.h"

namespace vantel::protocol {

const base::Error& kErrHarnessRefEmptyPart =
    base::Sentinel("protocol: harness reference has an empty part");
const base::Error& kErrHarnessRefBadByte =
    base::Sentinel("protocol: harness reference has a control or non-ASCII byte");
const base::Error& kErrHarnessRefSlash =
    base::Sentinel("protocol: harness reference needs exactly one /");
const base::Error& kErrHarnessRefDotDot = base::Sentinel("protocol: harness reference holds ..");
const base::Error& kErrHarnessProjectUpper =
    base::Sentinel("protocol: harness project id holds upper case");
const base::Error& kErrInvalidHarnessProject = base::Sentinel("protocol: invalid harness project id");
const base::Error& kErrHarnessNameTooLong = base::Sentinel("protocol: harness name is too long");
const base::Error& kErrInvalidHarnessName = base::Sentinel("protocol: invalid harness name");

namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLowerAlnum(char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'z'); }

base::Error CheckRefBytes(std::string_view text) {
  if (text.empty()) return kErrHarnessRefEmptyPart;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, 0xC3 would otherwise be negative and print sign-extended instead of as
    // 0xc3.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b > 0x7E) {
      return base::Errorf("%w: 0x%02x at index %d", kErrHarnessRefBadByte, static_cast<unsigned>(b), i);
    }
  }
  return {};
}

// ^[0-9]{4}-[0-9]{2}-[0-9]{2}-[a-z0-9][a-z0-9-]{0,79}$
bool MatchProjectId(std::string_view s) {
  constexpr std::size_t kDate = 11;  // "YYYY-MM-DD-"
  // Allows 12 to 91 bytes; the lower bound also keeps the indexing below in range.
  if (s.size() < kDate + 1 || s.size() > kDate + 80) return false;
  for (std::size_t i = 0; i < kDate; ++i) {
    const bool dash = i == 4 || i == 7 || i == 10;
    // "2026-1-02-site" fails at index 6, where a digit is due and a hyphen stands.
    if (dash ? s[i] != '-' : !IsAsciiDigit(s[i])) return false;
  }
  if (!IsLowerAlnum(s[kDate])) return false;
  for (std::size_t i = kDate + 1; i < s.size(); ++i) {
    if (!IsLowerAlnum(s[i]) && s[i] != '-') return false;
  }
  return true;
}

// ^[a-z0-9][a-z0-9._-]{0,63}$
bool MatchName(std::string_view s) {
  if (s.empty() || s.size() > kMaxHarnessName || !IsLowerAlnum(s[0])) return false;
  for (char c : s.substr(1)) {
    if (!IsLowerAlnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace

base::Error ValidateHarnessProject(std::string_view text) {
  VANTEL_TRY(CheckRefBytes(text));
  // Upper case would fail MatchProjectId too; testing it first gives it an error kind of its own.
  for (char c : text) {
    // The byte check above leaves only printable ASCII, where lower-casing
    // changes exactly the letters A-Z.
    if (c >= 'A' && c <= 'Z') return base::Errorf("%w: %q", kErrHarnessProjectUpper, text);
  }
  if (!MatchProjectId(text)) return base::Errorf("%w: %q", kErrInvalidHarnessProject, text);
  return {};
}

base::Result<HarnessRef> ParseHarnessRef(std::string_view text) {
  VANTEL_TRY(CheckRefBytes(text));
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos) {
    return base::Errorf("%w: %q", kErrHarnessRefSlash, text);
  }
  const std::string_view project = text.substr(0, slash);
  const std::string_view name = text.substr(slash + 1);
  if (project.empty() || name.empty()) return base::Errorf("%w: %q", kErrHarnessRefEmptyPart, text);
  // The name pattern alone would let "a..b" through, as it allows dots after the first byte. For a
  // project this check only changes the error kind.
  if (text.find("..") != std::string_view::npos) return base::Errorf("%w: %q", kErrHarnessRefDotDot, text);
  VANTEL_TRY(ValidateHarnessProject(project));
  // Tested before MatchName, which would refuse a 65-byte name too, but as kErrInvalidHarnessName.
  if (name.size() > kMaxHarnessName) {
    return base::Errorf("%w: %d bytes exceeds %d", kErrHarnessNameTooLong, name.size(), kMaxHarnessName);
  }
  if (!MatchName(name)) return base::Errorf("%w: %q", kErrInvalidHarnessName, name);
  return HarnessRef{std::string(project), std::string(name)};
}

}  // namespace vantel::protocol
