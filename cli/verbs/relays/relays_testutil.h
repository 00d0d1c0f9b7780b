// The relays verb's tests' home: a private HOME, the relay tool's stand-in
// exporting gw1 ("gw-one": the system relay r1, the edges r2, with a LAN
// face on loopback, and r3) and gw2 (r4), and the relay daemon's stand-in
// behind the configured socket, with gw1 the last gateway.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/testing.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/verb_support/verb_kit/cmd_run_test.h"
#include "standin/quillane_harness.h"

namespace vantel::verbs::relays::testing {

inline constexpr const char* kRelayRoutes = R"({"schema": 2,
  "gateways": [
    {"id": "gw1", "name": "gw-one", "relays": {"system": "r1", "edges": ["r2", "r3"]}},
    {"id": "gw2", "name": "gw-two", "relays": {"system": "r4", "edges": []}}
  ],
  "relays": [
    {"id": "r1", "kind": "system", "origin": "wss://r1.test"},
    {"id": "r2", "kind": "edge", "origin": "wss://r2.test", "lan": ["wss://127.0.0.1:7443"],
     "faces": [{"address": "wss://127.0.0.1:7443", "face": "lan", "pick": "wss://127.0.0.1:7443@r2s",
                "dialable": true}]},
    {"id": "r3", "kind": "edge", "origin": "wss://r3.test"},
    {"id": "r4", "kind": "system", "origin": "wss://r4.test"}
  ],
  "defaults": {"gateway": "gw1"}})";

// The probe report: every relay answers, r2 (on loopback) fastest.
inline constexpr const char* kProbeReport = R"({"report": {"relays": [
    {"id": "gw1/r1", "state": "ok", "latency": "12ms"},
    {"id": "gw1/r2", "state": "ok", "latency": "3ms"},
    {"id": "gw1/r3", "state": "ok", "latency": "40ms"},
    {"id": "gw2/r4", "state": "ok", "latency": "20ms"}]}})";

inline bool Exists(const std::string& path) {
  base::Result<base::FileInfo> info = base::Lstat(path);
  return info.ok() && info->exists;
}

// A private HOME with its user folder, and the program run in it.
class ConfigHome : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(base::MkdirAll(UserDir(), 0700)); }

  std::string UserDir() const { return home_.Join(".vantel"); }
  std::string ConfigFile() const { return UserDir() + "/" + std::string(build_channel::Names().ClientConfigFile); }
  std::string ConfigText() const { return vantel::testing::ReadFileOrEmpty(ConfigFile()); }
  void WriteConfig(const std::string& json) { ASSERT_FALSE(base::WriteFile(ConfigFile(), json, 0600)); }
  verb_kit::testing::RunOutcome Run(const std::vector<std::string>& args) {
    return verb_kit::testing::RunProgram(home_.path(), args);
  }

  vantel::testing::TempDir home_;
};

// The home with the relay tool's routes and, once StartRelay ran, the relay
// daemon's stand-in.
class RelayHome : public ConfigHome {
 protected:
  void SetUp() override {
    ConfigHome::SetUp();
    ASSERT_FALSE(base::WriteFile(home_.Join("routes.json"), kRelayRoutes, 0600));
  }

  // Starts the relay daemon's stand-in with the probe member given, and
  // writes the configuration that reaches it.
  void StartRelay(const std::string& probe = kProbeReport) {
    const std::string scenario = base::Sprintf(R"({"routes": {"fixture": %s}, "probe": %s})",
                                               base::Quote(home_.Join("routes.json")), probe);
    ASSERT_FALSE(base::WriteFile(scenario_, scenario, 0600));
    auto relay = standin::QuillaneStandin::Start({.scenario_json = scenario});
    ASSERT_TRUE(relay.ok()) << relay.error().Text();
    relay_ = std::move(*relay);
    WriteConfig(base::Sprintf(R"({"quillane_bin": %s, "socket": %s, "last_gateway": "gw1"})",
                              base::Quote(standin::QuillaneBinDir() + "/quillane-cli"),
                              base::Quote(relay_->socket_path())));
  }

  std::string RelaysDir() const { return UserDir() + "/" + build_channel::StateName("relays.d"); }
  std::string GatewayFile(const std::string& gw) const { return RelaysDir() + "/" + gw + ".json"; }
  std::string GatewayText(const std::string& gw) const { return vantel::testing::ReadFileOrEmpty(GatewayFile(gw)); }

  std::string scenario_ = home_.Join("quillane-scenario.json");
  vantel::testing::ScopedEnv scenario_env_{"QUILLANE_STANDIN_SCENARIO", scenario_};
  vantel::testing::ScopedEnv icons_{"VANTEL_ICONS", "text"};
  vantel::testing::ScopedEnv state_{"VANTEL_STATE_DIR", home_.Join("state")};
  std::unique_ptr<standin::QuillaneStandin> relay_;
};

}  // namespace vantel::verbs::relays::testing
