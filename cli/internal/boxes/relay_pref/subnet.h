// Relays against the local networks: the machine's interface addresses, a
// fingerprint that tells when they changed, and whether a relay's LAN
// addresses lie on one of them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::relay_pref {

// An IPv4 (4 bytes used) or IPv6 (16) address.
struct IPAddr {
  std::array<std::uint8_t, 16> bytes{};
  std::uint8_t len = 0;
  // An IPv4-mapped IPv6 address as the IPv4 address it maps; else itself.
  IPAddr To4OrSelf() const;
  // The usual text form (inet_ntop's).
  std::string String() const;
  friend bool operator==(const IPAddr&, const IPAddr&) = default;
};

// An IP literal; none for anything else (host names, zoned IPv6, IPv4 with
// leading zeros).
std::optional<IPAddr> ParseIP(std::string_view text);

// One interface address with its prefix length: 192.168.1.23/24.
struct Network {
  IPAddr ip;
  int prefix = 0;
  // "<address>/<prefix>".
  std::string String() const;
  // Whether ip lies in the network; IPv4 addresses (IPv4-mapped ones too)
  // only in IPv4 networks.
  bool Contains(const IPAddr& ip) const;
  friend bool operator==(const Network&, const Network&) = default;
};
using Networks = std::vector<Network>;

// Every IP address of every interface, in the system's order, unfiltered
// (loopback and link-local count); empty when they cannot be listed.
Networks LocalNetworks();

// The networks' texts, sorted by bytes, joined by ",".
std::string NetworkFingerprint(const Networks& networks);

// The host of a URL of the form scheme://[userinfo@]host[:port][/...],
// without its port and without the brackets of an IPv6 literal; none when
// the text has no scheme and "//".
std::optional<std::string> URLHost(std::string_view url);

// Whether any of a relay's LAN URLs names an IP literal on one of the
// networks. Host names never match.
bool LANPlausible(const std::vector<std::string>& urls, const Networks& networks);

// For every relay with LAN URLs: kLAN when plausible, else kOffSubnet.
std::map<std::string, std::uint8_t> ClassifyLAN(const std::map<std::string, std::vector<std::string>>& lan,
                                                const Networks& networks);

}  // namespace vantel::relay_pref
