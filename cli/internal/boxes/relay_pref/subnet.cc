#include "cli/internal/boxes/relay_pref/subnet.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace vantel::relay_pref {
namespace {

constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

int PrefixOf(const std::uint8_t* mask, std::size_t n) {
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) bits += std::popcount(static_cast<unsigned>(mask[i]));
  return bits;
}

// The address bytes of an IPv4 or IPv6 socket address of that family.
const std::uint8_t* AddrBytes(const sockaddr* sa, sa_family_t family) {
  if (family == AF_INET) return reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
  return reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
}

std::optional<Network> NetworkOf(const struct ifaddrs& ifa) {
  if (ifa.ifa_addr == nullptr || ifa.ifa_netmask == nullptr) return std::nullopt;
  const sa_family_t family = ifa.ifa_addr->sa_family;
  if (family != AF_INET && family != AF_INET6) return std::nullopt;
  Network n;
  n.ip.len = family == AF_INET ? 4 : 16;
  std::memcpy(n.ip.bytes.data(), AddrBytes(ifa.ifa_addr, family), n.ip.len);
  n.prefix = PrefixOf(AddrBytes(ifa.ifa_netmask, family), n.ip.len);
  return n;
}

bool HasScheme(std::string_view url, std::size_t& rest) {
  const std::size_t at = url.find("://");
  if (at == std::string_view::npos || at == 0) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(url[0])) return false;
  for (char c : url.substr(1, at - 1)) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  rest = at + 3;
  return true;
}

bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

IPAddr IPAddr::To4OrSelf() const {
  if (len != 16 || std::memcmp(bytes.data(), kMappedPrefix, 12) != 0) return *this;
  IPAddr v4;
  v4.len = 4;
  std::memcpy(v4.bytes.data(), bytes.data() + 12, 4);
  return v4;
}

std::string IPAddr::String() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (len == 4) {
    ::inet_ntop(AF_INET, bytes.data(), buf, sizeof buf);
  } else if (len == 16) {
    ::inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf);
  }
  return buf;
}

std::optional<IPAddr> ParseIP(std::string_view text) {
  const std::string s(text);
  IPAddr ip;
  if (::inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.len = 4;
    return ip;
  }
  if (::inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.len = 16;
    return ip;
  }
  return std::nullopt;
}

std::string Network::String() const { return ip.String() + "/" + std::to_string(prefix); }

bool Network::Contains(const IPAddr& addr) const {
  const IPAddr net = ip.To4OrSelf();
  const IPAddr x = addr.To4OrSelf();
  if (net.len != x.len || net.len == 0) return false;
  // A mapped network address keeps its IPv6 prefix length; in IPv4 terms it
  // is 96 bits shorter.
  int bits = (ip.len == 16 && net.len == 4) ? prefix - 96 : prefix;
  bits = std::clamp(bits, 0, net.len * 8);
  for (int i = 0; i < net.len && bits > 0; ++i, bits -= 8) {
    const std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((net.bytes[i] & mask) != (x.bytes[i] & mask)) return false;
  }
  return true;
}

Networks LocalNetworks() {
  Networks out;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (std::optional<Network> n = NetworkOf(*ifa)) out.push_back(*n);
  }
  ::freeifaddrs(list);
  return out;
}

std::string NetworkFingerprint(const Networks& networks) {
  std::vector<std::string> texts;
  texts.reserve(networks.size());
  for (const Network& n : networks) {
    if (n.ip.len != 0) texts.push_back(n.String());
  }
  std::sort(texts.begin(), texts.end());
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out.push_back(',');
    out += t;
  }
  return out;
}

std::optional<std::string> URLHost(std::string_view url) {
  std::size_t start = 0;
  if (!HasScheme(url, start)) return std::nullopt;
  std::string_view authority = url.substr(start);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(authority.substr(1, close - 1));
  }
  if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    if (AllDigits(authority.substr(colon + 1))) authority = authority.substr(0, colon);
  }
  return std::string(authority);
}

bool LANPlausible(const std::vector<std::string>& urls, const Networks& networks) {
  for (const std::string& url : urls) {
    std::optional<std::string> host = URLHost(url);
    if (!host) continue;
    std::optional<IPAddr> ip = ParseIP(*host);
    if (!ip) continue;
    for (const Network& n : networks) {
      if (n.Contains(*ip)) return true;
    }
  }
  return false;
}

std::map<std::string, std::uint8_t> ClassifyLAN(const std::map<std::string, std::vector<std::string>>& lan,
                                                const Networks& networks) {
  std::map<std::string, std::uint8_t> kinds;
  for (const auto& [id, urls] : lan) {
    if (urls.empty()) continue;
    kinds[id] = LANPlausible(urls, networks) ? 1 : 2;
  }
  return kinds;
}

}  // namespace vantel::relay_pref
