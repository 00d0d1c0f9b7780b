/*
 * Turns addresses, times and ids into the short forms shown on message screens. Each function
 * depends only on its arguments, apart from LocalClock, which also uses the local zone. Input that
 * does not parse is no error: EndpointName falls back to the cleaned address, and the two duration
 * functions return an empty string.
 */
#include "cli/app/messages/endpoint_names.h"

#include <cstdio>

#include "base/utf8.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "core/protocol/address.h"

namespace vantel::app::messages {
namespace {

std::string_view WithoutSHA(std::string_view s) {
  constexpr std::string_view kSHA = "SHA256:";
  // Without this the first eight characters would be "SHA256:" and a single one of the hash.
  if (s.substr(0, kSHA.size()) == kSHA) s.remove_prefix(kSHA.size());
  return s;
}

}  // namespace

std::string EndpointName(std::string_view address) {
  auto parsed = protocol::ParseAddress(address);
  if (!parsed.ok()) return display_text::Clean(address);
  const protocol::Address& a = *parsed;
  if (a.tag == protocol::kTagLoop) return display_text::Clean("loop " + a.name);
  if (a.tag == protocol::kTagSession) return display_text::Clean(WithoutSHA(a.name).substr(0, 8));
  if (a.tag == protocol::kTagDevice) {
    if (!a.name.empty()) return display_text::Clean(a.name);
    return display_text::Clean(WithoutSHA(a.fingerprint).substr(0, 8));
  }
  if (a.tag == protocol::kTagHarness) {
    // Only the part after the last slash is shown: "2026-01-02-site/worker" gives "worker".
    const size_t slash = a.name.rfind('/');
    return display_text::Clean(slash == std::string::npos ? a.name : a.name.substr(slash + 1));
  }
  return display_text::Clean(a.name);
}

std::string AgeOf(std::string_view at, base::Time now) {
  auto t = base::ParseRFC3339(at);
  if (!t.ok()) return "";
  const int64_t secs = now.Sub(*t).count() / 1000000000;
  // A time in the future gives a negative difference and so also reads "now". The divisions below
  // drop the remainder: 61 minutes is "1h".
  if (secs < 60) return "now";
  if (secs < 3600) return std::to_string(secs / 60) + "m";
  if (secs < 86400) return std::to_string(secs / 3600) + "h";
  return std::to_string(secs / 86400) + "d";
}

std::string ExpiresIn(std::string_view expires, base::Time now) {
  auto t = base::ParseRFC3339(expires);
  if (!t.ok()) return "";
  int64_t ms = t->Sub(now).count() / 1000000;
  if (ms < 0) ms = 0;
  // Rounds to the nearest second: 544600 ms becomes 545 s, shown as "9m 05s". Minutes are not
  // carried into hours, so an hour reads "60m 00s".
  const int64_t secs = (ms + 500) / 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lldm %02llds", static_cast<long long>(secs / 60),
                static_cast<long long>(secs % 60));
  return buf;
}

std::string LocalClock(base::Time t) {
  const base::Time local = t.Local();
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", local.Hour(), local.Minute());
  return buf;
}

std::string ShortID(std::string_view id) {
  if (base::utf8::RuneCount(id) <= 6) return std::string(id);
  std::string out;
  size_t i = 0;
  // Advances by whole runes, so the cut never splits a multi-byte character.
  for (int n = 0; n < 6 && i < id.size(); ++n) i += base::utf8::DecodeRune(id.substr(i)).size;
  out = id.substr(0, i);
  return out + "…";
}

}  // namespace vantel::app::messages
