// The selectors one by one, as tables over the selection's fixture (the
// configuration file and relay export under testdata/).
#include "cli/internal/box_select/selectors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "base/testing.h"
#include "cli/internal/client_config/client_config.h"
#include "cli/internal/quillane_matrix/quillane_matrix.h"

namespace vantel::box_select {
namespace {

Config CfgFrom(const std::string& json) {
  Config c;
  EXPECT_FALSE(c.UnmarshalJSON(json)) << json;
  return c;
}

quillane_matrix::MatrixPtr GatewaysMatrix(const std::string& gateways) {
  auto m = quillane_matrix::Parse(R"({"schema":2,"gateways":)" + gateways + "}");
  EXPECT_TRUE(m.ok()) << gateways;
  return m.ok() ? *m : nullptr;
}

TEST(DisplayGatewayName, Table) {
  const Config cfg =
      CfgFrom(R"({"gateways": {"cafe0000cafe0000cafe": {"kind": "ssh"}, "9c2e7f0011aa": {"name": "Bench"}}})");
  const auto m = GatewaysMatrix(R"([{"id":"aaaabbbbccccdddd11","name":"relay name"},{"id":"bbbbccccddddeeee22"},
                              {"id":"ccccdddd0000","name":"lab\u001b[2J"}])");
  struct Case {
    const char* key;
    const Matrix* m;
    const char* want;
  } cases[] = {
      {"9c2e7f0011aa", m.get(), "Bench"},             // the configuration's name first
      {"aaaabbbbccccdddd11", m.get(), "relay name"},  // then the relay's
      {"aaaabbbbccccdddd11", nullptr, "aaaabbbb"},
      {"bbbbccccddddeeee22", m.get(), "bbbbcccc"},
      {"ccccdddd0000", m.get(), "lab?[2J"},                       // made safe to draw
      {"cafe0000cafe0000cafe", m.get(), "cafe0000cafe0000cafe"},  // an entry of its own kind stays whole
      {"local", nullptr, "local"},
      {"not-hex-and-long", nullptr, "not-hex-and-long"},
      {"gw\x07x", nullptr, "gw?x"},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayGatewayName(c.key, c.m, cfg), c.want) << c.key;
}

TEST(ShortGatewayKey, Table) {
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"", ""},
      {"3fa9d00d", "3fa9d00d"},  // eight digits stay
      {"3fa9d00da", "3fa9d00d"},
      {"3FA9D00DAA", "3FA9D00D"},
      {"3fa9d00d-lab", "3fa9d00d-lab"},  // not all hex
      {"local", "local"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortGatewayKey(c.key), c.want) << c.key;
}

}  // namespace
}  // namespace vantel::box_select
