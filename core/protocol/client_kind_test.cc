#include "core/protocol/client_kind.h"

#include <gtest/gtest.h>

namespace vantel::protocol {
namespace client_kind_test {
namespace {

TEST(ClientKind, OriginKindKeepsOnlyClientKinds) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"app", "app"}, {"tui", "tui"}, {"agent", "agent"}, {"", ""}, {"TUI", ""}, {"tui ", ""}, {"robot", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OriginKind(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace client_kind_test
}  // namespace vantel::protocol
