// Test helper: a configuration record from its JSON text.
#pragma once

#include <gtest/gtest.h>

#include "cli/internal/client_config/client_config.h"

namespace vantel::gateway_list::testutil {

inline client_config::Config FromJSON(const char* text) {
  client_config::Config c;
  EXPECT_TRUE(c.UnmarshalJSON(text).ok()) << text;
  return c;
}

}  // namespace vantel::gateway_list::testutil
