// The doctor's versions block beyond the component lines: the live
// sessions, the uploads line and "vudo first".
#include <gtest/gtest.h>

#include "base/testing.h"
#include "cli/internal/verb_support/verb_kit/cmd_version.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/build_version/build_version.h"

namespace vantel::verbs::doctor {
using verb_kit::VersionLine;

namespace doctor_versions_test {
namespace {

protocol::SessionInfo Session(std::string sid, std::string name, bool alive, std::string holder,
                              std::string client) {
  protocol::SessionInfo s;
  s.sid = std::move(sid);
  s.name = std::move(name);
  s.alive = alive;
  s.holder_version = std::move(holder);
  s.attached_client_version = std::move(client);
  return s;
}

std::vector<std::pair<std::string, std::string>> Pairs(const std::vector<VersionLine>& lines) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const VersionLine& l : lines) out.emplace_back(l.key, l.value);
  return out;
}

TEST(SessionVersionLines, KeysValuesAndWarning) {
  std::vector<protocol::SessionInfo> sessions = {
      Session("aaaa1111bbbb", "w1", true, "v0.4.9.2026.01.01.abcdef12", "v0.5.0.2026.02.02.01234567"),
      Session("cccc2222dddd", "", true, "", ""),                       // the id's first eight, no warning
      Session("", "", true, "v0.5.0", "v0.5.0"),                       // neither name nor id
      Session("eeee", "abcdefghijklmnopqrstu", true, "0.4.10", ""),     // 21 characters are cut
      Session("ffff", "gone", false, "v0.1.0", "v0.1.0"),             // not alive: skipped
      Session("gggg", "ééééééééééééééééééééé", true, "v0.5.0", ""),  // cut by characters
  };
  EXPECT_EQ(Pairs(verb_kit::SessionVersionLines(sessions, "v0.4.10.2026.03.03.aaaaaaaa")),
            (std::vector<std::pair<std::string, std::string>>{
                {"w1", "holder v0.4.9 · client v0.5.0   ! holder older than daemon"},
                {"cccc2222", "holder unknown · client detached"},
                {"—", "holder v0.5.0 · client v0.5.0"},
                {"abcdefghijklmnopqrs…", "holder 0.4.10 · client detached"},
                {"ééééééééééééééééééé…", "holder v0.5.0 · client detached"},
            }));
  // Without a daemon version there is nothing to be older than.
  EXPECT_EQ(verb_kit::SessionVersionLines({sessions[0]}, "")[0].value, "holder v0.4.9 · client v0.5.0");
}

TEST(UploadRootLine, ByWhatTheDaemonReported) {
  vantel::testing::ScopedEnv home("HOME", "/home/alice");
  const std::string own = std::string(build_channel::Names().UserDir);
  struct Case {
    std::string version;
    std::string root;
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"", "/srv/up", {}},
      {"v0.5.0", "", {{"uploads", "not advertised (older daemon) — paths shown under ~/" + own + "/"}}},
      {"v0.5.0", "/srv/up", {{"uploads", "/srv/up (shared)"}}},
      {"v0.5.0", "/home/alice/" + own, {{"uploads", "/home/alice/" + own}}},
  };
  for (const Case& c : cases) {
    route::DaemonHello hello;
    hello.version = c.version;
    hello.uploadRoot = c.root;
    EXPECT_EQ(Pairs(verb_kit::UploadRootLine(hello)), c.want) << c.version << " " << c.root;
  }
}

TEST(DoctorVersionLines, DaemonNotReachedGivesTheComponentLinesAlone) {
  std::vector<VersionLine> lines = verb_kit::DoctorVersionLines(nullptr, {Session("a", "w1", true, "v1.0.0", "")});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].value, "unknown (daemon not reached)");
}

TEST(DoctorVersionLines, OrderAndVudoFirst) {
  route::DaemonHello hello;
  hello.version = "v0.5.0";
  hello.uploadRoot = "/srv/up";
  hello.vudoFirst = false;
  std::vector<VersionLine> lines = verb_kit::DoctorVersionLines(&hello, {Session("a", "w1", true, "v0.5.0", "")});
  std::vector<std::string> keys;
  for (const VersionLine& l : lines) keys.push_back(l.key);
  EXPECT_EQ(keys, (std::vector<std::string>{std::string(build_channel::Names().Client),
                                            std::string(build_channel::Names().Daemon), "w1", "uploads",
                                            "vudo first"}));
  EXPECT_EQ(lines.back().value, "off");
  // A daemon that reported no version: no uploads or vudo lines.
  route::DaemonHello old;
  EXPECT_EQ(verb_kit::DoctorVersionLines(&old, {}).size(), 2u);
}

}  // namespace
}  // namespace doctor_versions_test
}  // namespace vantel::verbs::doctor
