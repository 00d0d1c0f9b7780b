#include "cli/internal/keys/pasteboard/pasteboard.h"

#include <gtest/gtest.h>

namespace vantel::pasteboard {
namespace pasteboard_test {
namespace {

TEST(Pasteboard, Unsupported) {
  std::shared_ptr<Board> b = unsupported();
  base::Result<std::string> r = b->Read();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), kUnsupported));
  EXPECT_EQ(r.error().Text(), "pasteboard: no system pasteboard on this OS");
  EXPECT_TRUE(base::Is(b->Write("x"), kUnsupported));
}

}  // namespace
}  // namespace pasteboard_test
}  // namespace vantel::pasteboard
