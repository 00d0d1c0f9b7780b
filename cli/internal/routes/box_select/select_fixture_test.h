// Test helpers of the selection's tables: the fixture under testdata/ (a
// configuration file and a relay export) and small records from JSON.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/testing.h"
#include "cli/internal/routes/box_select/selectors.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"

namespace vantel::box_select::testutil {

inline std::string Show(const GatewayMatch& m) { return m.id + " x" + std::to_string(m.count); }

inline Config CfgFrom(const std::string& json) {
  Config c;
  EXPECT_FALSE(c.UnmarshalJSON(json)) << json;
  return c;
}

inline quillane_matrix::MatrixPtr GatewaysMatrix(const std::string& gateways) {
  auto m = quillane_matrix::Parse(R"({"schema":2,"gateways":)" + gateways + "}");
  EXPECT_TRUE(m.ok()) << gateways;
  return m.ok() ? *m : nullptr;
}

// The selection's fixture: ids of the relay export's gateways.
inline const std::string kGwA = "3fa9d00d" + std::string(56, 'a');
inline const std::string kGwB = "3fb1" + std::string(60, 'b');
inline const std::string kGwW = "7d" + std::string(62, '7');
inline const std::string kGwR = "8e" + std::string(62, '8');  // the relay names it "Work"
inline const std::string kGwL = "9c2e7f" + std::string(58, '0');

inline Config FixtureConfig() {
  return CfgFrom(testing::ReadFileOrEmpty(testing::SourceDir() + "/cli/internal/routes/box_select/testdata/select_config.json"));
}

inline quillane_matrix::MatrixPtr FixtureMatrix() {
  auto m = quillane_matrix::Parse(
      testing::ReadFileOrEmpty(testing::SourceDir() + "/cli/internal/routes/box_select/testdata/select_routes.json"));
  EXPECT_TRUE(m.ok());
  return m.ok() ? *m : nullptr;
}

}  // namespace vantel::box_select::testutil
