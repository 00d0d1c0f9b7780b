#include "cli/internal/routes/relay_select/selector_init.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/quillane_matrix/matrix_load.h"
#include "cli/internal/routes/relay_select/prober.h"

namespace vantel::relay_select {
namespace selector_init_test {
namespace {

using quillane_matrix::MatrixPtr;
using quillane_matrix::Parse;
using quillane_matrix::ScopedLoadRelayMatrix;

std::vector<std::string> RelayIDs(const relay_select::Selector& s) {
  std::vector<std::string> ids;
  for (const relay_select::Relay& r : s.relays()) ids.push_back(r.id);
  return ids;
}

const char* kExport = R"({"schema":2,
  "gateways":[{"id":"gA","relays":{"system":"s","edges":["e2","e1"]}},
              {"id":"gB","relays":{"system":"s"}},
              {"id":"gC","relays":{}}],
  "relays":[{"id":"s","kind":"system","origin":"https://s"},
            {"id":"e1","kind":"edge","origin":"https://1"},
            {"id":"e2","kind":"edge","origin":"https://2"}],
  "defaults":{"gateway":"gB"}})";

TEST(BuildSelector, FillsTheSelectorWithTheGatewaysRelaysInDialOrder) {
  testing::TempDir home;
  testing::ScopedEnv home_env("HOME", home.path());
  auto m = Parse(kExport);
  ASSERT_TRUE(m.ok());
  auto s = BuildSelector("/sock", "tool", **m, "gA");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->gateway(), "gA");
  EXPECT_EQ(RelayIDs(*s), (std::vector<std::string>{"s", "e1", "e2"}));
  for (const relay_select::Relay& r : s->relays()) EXPECT_EQ(r.pick, "");
  // Its prober runs the tool with the socket and scopes the report to gA.
  std::vector<std::string> asked;
  relay_select::ScopedProbeExec probe([&](const std::string& tool, const std::string& socket) {
    asked = {tool, socket};
    return std::string(R"({"relays":[{"id":"gA/e1","state":"ok"},{"id":"gB/s","state":"ok"}]})");
  });
  EXPECT_EQ(s->probeNow(), "probed 1 relay(s)");
  EXPECT_EQ(asked, (std::vector<std::string>{"tool", "/sock"}));
  EXPECT_EQ(PrintSelectorInit(s), "");
  EXPECT_EQ(BuildSelector("/sock", "tool", **m, "gC"), nullptr);  // no relays
  EXPECT_EQ(BuildSelector("/sock", "tool", **m, "nope"), nullptr);
}

// The gateway a process uses, over a configuration in a temporary HOME and a
// replaced loader.
class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.emplace("HOME", dir_.path());
    loader_.emplace([this](const std::string& tool) -> base::Result<MatrixPtr> {
      tools_.push_back(tool);
      if (fail_) return base::Error::New("boom");
      return Parse(export_);
    });
  }
  void LastGateway(const std::string& gw) {
    client_config::Config cfg;
    cfg.LastGateway = gw;
    cfg.QuillaneBin = "/opt/relay-tool";
    auto text = cfg.MarshalJSON();
    ASSERT_TRUE(text.ok());
    const std::string path = client_config::DefaultPath();
    ASSERT_FALSE(base::MkdirAll(path.substr(0, path.rfind('/')), 0700));
    ASSERT_FALSE(base::WriteFile(path, *text));
  }
  std::string Gateway(const std::shared_ptr<relay_select::Selector>& s) { return s ? s->gateway() : "(none)"; }

  testing::TempDir dir_;
  std::optional<testing::ScopedEnv> home_;
  std::optional<ScopedLoadRelayMatrix> loader_;
  std::vector<std::string> tools_;
  std::string export_ = kExport;
  bool fail_ = false;
};

TEST_F(InitTest, ChoosesTheOnlyTheLastOrTheDefaultGateway) {
  struct Case {
    std::string last;
    std::string exported;
    std::string want;
  };
  const std::string one = R"({"schema":2,"gateways":[{"id":"gB","relays":{"system":"s"}}],
                              "relays":[{"id":"s"}],"defaults":{"gateway":"gA"}})";
  const std::string none = R"({"schema":2,"defaults":{"gateway":"gA"}})";
  const std::vector<Case> cases = {
      {"gA", kExport, "gA"},       // the last gateway, listed
      {"gX", kExport, "gB"},       // not listed: the default
      {"", kExport, "gB"},         // none remembered: the default
      {"gA", one, "gB"},           // the only gateway wins over the last one
      {"gC", kExport, "(none)"},   // the last gateway has no relay
      {"", none, "(none)"},        // no gateway at all
  };
  for (const Case& c : cases) {
    LastGateway(c.last);
    export_ = c.exported;
    EXPECT_EQ(Gateway(InitRelaySelector("/sock")), c.want) << c.last << " " << c.exported;
  }
  EXPECT_EQ(tools_.back(), "/opt/relay-tool");
  fail_ = true;
  EXPECT_EQ(InitRelaySelector("/sock"), nullptr);
}

TEST_F(InitTest, ForANamedGatewayOnlyWhenListed) {
  LastGateway("gA");
  EXPECT_EQ(Gateway(InitRelaySelectorFor("/sock", "gB")), "gB");
  EXPECT_EQ(Gateway(InitRelaySelectorFor("/sock", "gX")), "(none)");
  EXPECT_EQ(Gateway(InitRelaySelectorFor("/sock", "")), "(none)");
  fail_ = true;
  EXPECT_EQ(Gateway(InitRelaySelectorFor("/sock", "gB")), "(none)");
}

}  // namespace
}  // namespace selector_init_test
}  // namespace vantel::relay_select
