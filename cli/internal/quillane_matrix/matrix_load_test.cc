#include "cli/internal/quillane_matrix/matrix_load.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::quillane_matrix {
namespace {

const char* kExport = R"({"schema":2,"gateways":[{"id":"gA","relays":{"system":"s"}}],"relays":[{"id":"s"}]})";

TEST(RecordMatrixLoad, KeepsTheLastGoodMatrixAndTheSchemaNote) {
  auto good = Parse(kExport);
  ASSERT_TRUE(good.ok());
  (void)RecordMatrixLoad(*good);
  EXPECT_EQ(LastMatrix(), *good);
  EXPECT_EQ(MatrixSchemaNote(), "");

  auto old = Parse(R"({"schema":1})");
  ASSERT_FALSE(old.ok());
  auto back = RecordMatrixLoad(old);
  EXPECT_FALSE(back.ok());
  EXPECT_EQ(back.error().Text(), old.error().Text());
  EXPECT_EQ(LastMatrix(), *good);  // a failed load keeps the last good one
  EXPECT_EQ(MatrixSchemaNote(), old.error().Text());

  (void)RecordMatrixLoad(base::Error::New("other"));
  EXPECT_EQ(MatrixSchemaNote(), "");
  EXPECT_EQ(LastMatrix(), *good);
}

TEST(LoadRelayMatrix, TheDefaultLoaderRecordsWhatItLoaded) {
  ScopedRoutesExec exec([](const std::string&) -> base::Result<std::string> {
    return std::string(R"({"schema":2,"gateways":[{"id":"recorded"}]})");
  });
  auto m = LoadRelayMatrix("tool");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(LastMatrix(), *m);
  EXPECT_EQ(LastMatrix()->Gateways(), std::vector<std::string>{"recorded"});
}

}  // namespace
}  // namespace vantel::quillane_matrix
