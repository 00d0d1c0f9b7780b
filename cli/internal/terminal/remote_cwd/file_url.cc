/*
 * Splits a raw URL into scheme, hostname and path, and gives none when a part it checks is
 * malformed. ParseURL works inward: it cuts off the fragment, reads the scheme, drops the query,
 * then separates the authority from the path. Escapes are decoded only after these splits, so an
 * escaped slash cannot move a boundary. User info, port and fragment are checked but not stored.
 */
#include "cli/internal/terminal/remote_cwd/file_url.h"

#include <cstdint>

namespace vantel::remote_cwd {
namespace {

// Only kHost and kZone tighten the rules in Unescape; the other parts accept every well-formed
// escape.
enum class Part { kPath, kHost, kZone, kUser, kFragment };

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Call it only after IsHex: anything that is not a digit or a to f is computed as a capital.
int Unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Whether an ASCII byte must be escaped inside a host (or an IPv6 zone).
bool HostNeedsEscape(unsigned char c) {
  if (IsAlnum(c)) return false;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
    case '-': case '_': case '.': case '~':
      return false;
    default:
      return true;
  }
}

// s with its percent escapes decoded, or none for a bad escape or (in a host)
// a character that may not stand there unescaped.
std::optional<std::string> Unescape(std::string_view s, Part part) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return std::nullopt;
      // The shift binds tighter than the or, so %2F gives 2 * 16 + 15 = 47, a slash.
      const int v = Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]);
      const bool pct25 = s.substr(i, 3) == "%25";
      // A host may escape only bytes from 0x80 up (and the percent sign).
      if (part == Part::kHost && Unhex(s[i + 1]) < 8 && !pct25) return std::nullopt;
      // A zone may escape a space, a percent sign or a byte that could also stand bare: %20
      // passes, %2F does not.
      if (part == Part::kZone && !pct25 && v != ' ' && HostNeedsEscape(static_cast<unsigned char>(v))) {
        return std::nullopt;
      }
      // The result is not scanned again, so %2541 becomes %41 and not A.
      out.push_back(static_cast<char>(v));
      i += 3;
      continue;
    }
    if ((part == Part::kHost || part == Part::kZone) && c < 0x80 && HostNeedsEscape(c)) return std::nullopt;
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

// ":" followed by digits only, or nothing.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The percent sign passes here because ParseAuthority has Unescape check the escapes afterwards.
bool ValidUserinfo(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
      case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;  // also every byte of a non-ASCII character
    }
  }
  return true;
}

std::optional<std::string> ParseHost(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (!ValidOptionalPort(host.substr(close + 1))) return std::nullopt;
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto a = Unescape(host.substr(0, zone), Part::kHost);
      // The zone slice starts at its %25, which decodes to a bare percent sign: [fe80::1%25eth0]
      // becomes [fe80::1%eth0]. The slice after it begins at the closing bracket and carries any
      // port.
      auto b = Unescape(host.substr(zone, close - zone), Part::kZone);
      auto c = Unescape(host.substr(close), Part::kHost);
      if (!a || !b || !c) return std::nullopt;
      return *a + *b + *c;
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(colon))) return std::nullopt;
  }
  return Unescape(host, Part::kHost);
}

std::optional<std::string> ParseAuthority(std::string_view authority) {
  // The last @ is the divider, so in u@v@h the host is h and u@v is user info.
  const std::size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host || at == std::string_view::npos) return host;
  const std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return std::nullopt;
  const std::size_t colon = userinfo.find(':');
  if (!Unescape(userinfo.substr(0, colon), Part::kUser)) return std::nullopt;
  if (colon != std::string_view::npos && !Unescape(userinfo.substr(colon + 1), Part::kUser)) {
    return std::nullopt;
  }
  return host;
}

// The host part of host[:port] with the port and IPv6 brackets taken off.
std::string Hostname(std::string_view host_port) {
  std::string_view host = host_port;
  const std::size_t colon = host.rfind(':');
  // The port test protects colons inside brackets: in [::1] the last colon is followed by 1],
  // which is no port, so nothing is cut. [::1]:22 loses :22 first and its brackets next, leaving
  // ::1.
  if (colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) host = host.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::string(host);
}

}  // namespace

std::optional<URL> ParseURL(std::string_view raw) {
  std::string_view fragment;
  bool has_fragment = false;
  if (const std::size_t hash = raw.find('#'); hash != std::string_view::npos) {
    fragment = raw.substr(hash + 1);
    has_fragment = true;
    raw = raw.substr(0, hash);
  }
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  URL url;
  if (raw == "*") {
    url.path = "*";
  } else {
    std::string_view rest = raw;
    // Looks for a scheme: letters, then also digits, plus, minus and dot, up to a colon. Any other
    // character first, or a digit at the start, means there is none and rest stays whole.
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const auto c = static_cast<unsigned char>(raw[i]);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
      if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
        if (i == 0) break;
        continue;
      }
      if (c == ':') {
        if (i == 0) return std::nullopt;  // missing scheme
        for (char s : raw.substr(0, i)) {
          url.scheme.push_back(s >= 'A' && s <= 'Z' ? static_cast<char>(s - 'A' + 'a') : s);
        }
        rest = raw.substr(i + 1);
      }
      break;
    }
    if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
      rest.remove_suffix(1);
    } else if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
      rest = rest.substr(0, q);
    }
    if (!rest.starts_with('/')) {
      if (!url.scheme.empty()) {
        rest = {};  // opaque: no path
      } else if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
        // Without a scheme, a colon in the first segment is refused: a_b:c fails, while a/b:c is a
        // plain path.
        return std::nullopt;
      }
    }
    if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
      std::string_view authority = rest.substr(2);
      rest = {};
      if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
        rest = authority.substr(slash);
        authority = authority.substr(0, slash);
      }
      auto host = ParseAuthority(authority);
      if (!host) return std::nullopt;
      url.hostname = Hostname(*host);
    }
    auto path = Unescape(rest, Part::kPath);
    if (!path) return std::nullopt;
    url.path = std::move(*path);
  }
  // A bad escape in the fragment fails the whole URL, although its text is then discarded.
  if (has_fragment && !fragment.empty() && !Unescape(fragment, Part::kFragment)) return std::nullopt;
  return url;
}

}  // namespace vantel::remote_cwd
