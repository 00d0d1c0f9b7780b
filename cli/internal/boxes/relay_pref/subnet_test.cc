#include "cli/internal/boxes/relay_pref/subnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::relay_pref {
namespace subnet_test {
namespace {

Network Net(const char* ip, int prefix) { return {.ip = *ParseIP(ip), .prefix = prefix}; }

TEST(URLHost, OnlyWithASchemeAndTwoSlashes) {
  struct Case {
    std::string url;
    std::optional<std::string> host;
  } cases[] = {
      {"wss://10.0.0.5:7443/path?q#f", "10.0.0.5"},
      {"wss://user:pw@10.0.0.5", "10.0.0.5"},
      {"wss://[fe80::1]:7443", "fe80::1"},
      {"wss://[fe80::1%25eth0]:7443", "fe80::1%25eth0"},
      {"http://box.lan:80", "box.lan"},
      {"wss://10.0.0.5:port", "10.0.0.5:port"},  // no port: it stays, and is no literal
      {"10.0.0.5:7443", std::nullopt},
      {"//10.0.0.5", std::nullopt},
      {"9p://10.0.0.5", std::nullopt},  // a URL's scheme begins with a letter
      {"wss://[::1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(URLHost(c.url), c.host) << c.url;
}

TEST(LANPlausible, IPLiteralsOnTheNetworks) {
  const Networks nets = {Net("127.0.0.1", 8), Net("192.168.1.23", 24), Net("fd00::5", 64)};
  struct Case {
    std::vector<std::string> urls;
    bool want;
  } cases[] = {
      {{"wss://127.0.0.1:7443"}, true},  // loopback counts
      {{"wss://192.168.1.200"}, true},
      {{"wss://192.168.2.1"}, false},
      {{"wss://box.lan", "wss://192.168.1.9"}, true},  // any URL of the list
      {{"wss://box.lan"}, false},
      {{"wss://[fd00::9]:1"}, true},
      {{"wss://[fd01::9]:1"}, false},
      {{"wss://[::ffff:192.168.1.9]"}, true},  // IPv4-mapped lies in the IPv4 network
      {{"wss://[fe80::1%25eth0]"}, false},     // zoned: no literal
      {{"wss://010.0.0.1"}, false},            // leading zeros: no literal
      {{"192.168.1.9"}, false},                // no scheme: no host
      {{}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(LANPlausible(c.urls, nets), c.want) << ::testing::PrintToString(c.urls);
  // A network written IPv4-mapped holds IPv4 addresses, 96 bits shorter.
  EXPECT_TRUE(LANPlausible({"wss://10.0.0.3"}, {Net("::ffff:10.0.0.0", 104)}));
  EXPECT_FALSE(LANPlausible({"wss://11.0.0.3"}, {Net("::ffff:10.0.0.0", 104)}));
  EXPECT_TRUE(LANPlausible({"wss://10.9.9.9"}, {Net("10.0.0.1", 0)}));
}

TEST(ClassifyLAN, KindsOnlyForRelaysWithLANAddresses) {
  const Networks nets = {Net("127.0.0.1", 8)};
  auto kinds = ClassifyLAN({{"here", {"wss://127.0.0.1"}}, {"there", {"wss://10.0.0.1"}}, {"none", {}}}, nets);
  EXPECT_EQ(kinds, (std::map<std::string, std::uint8_t>{{"here", 1}, {"there", 2}}));
}

TEST(NetworkFingerprint, SortedTextsJoined) {
  const Networks a = {Net("192.168.1.23", 24), Net("127.0.0.1", 8), Net("fe80::1", 64)};
  const Networks b = {Net("fe80::1", 64), Net("192.168.1.23", 24), Net("127.0.0.1", 8)};
  EXPECT_EQ(NetworkFingerprint(a), "127.0.0.1/8,192.168.1.23/24,fe80::1/64");
  EXPECT_EQ(NetworkFingerprint(a), NetworkFingerprint(b));
  EXPECT_NE(NetworkFingerprint(a), NetworkFingerprint({Net("192.168.1.23", 16)}));
  EXPECT_EQ(NetworkFingerprint({}), "");
}

TEST(LocalNetworks, IncludeLoopback) {
  const Networks nets = LocalNetworks();
  bool loopback = false;
  for (const Network& n : nets) loopback = loopback || n.String() == "127.0.0.1/8";
  EXPECT_TRUE(loopback) << NetworkFingerprint(nets);
}

}  // namespace
}  // namespace subnet_test
}  // namespace vantel::relay_pref
