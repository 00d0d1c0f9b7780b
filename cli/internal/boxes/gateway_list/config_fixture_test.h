// Test helpers: a configuration record, and a relay route matrix, from
// their JSON texts.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"

namespace vantel::gateway_list::testutil {

inline client_config::Config FromJSON(const char* text) {
  client_config::Config c;
  EXPECT_TRUE(c.UnmarshalJSON(text).ok()) << text;
  return c;
}

// A matrix from the export's gateways array and default gateway.
inline quillane_matrix::MatrixPtr MatrixOf(const std::string& gateways, const std::string& default_gateway = "") {
  auto m = quillane_matrix::Parse(R"({"schema":2,"gateways":)" + gateways + R"(,"defaults":{"gateway":")" +
                                  default_gateway + R"("}})");
  EXPECT_TRUE(m.ok()) << gateways;
  return m.ok() ? *m : quillane_matrix::MatrixPtr();
}

}  // namespace vantel::gateway_list::testutil
