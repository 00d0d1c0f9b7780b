#include "cli/internal/routes/quillane_matrix/matrix_load.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/wait_testutil.h"

namespace vantel::quillane_matrix {
namespace matrix_load_test {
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

// Loads that overlap (a page of boxes asking each its adverts at once) share
// one run of the relay tool, and each gets its matrix; a load after it runs
// the tool again.
TEST(LoadRelayMatrix, OverlappingLoadsShareOneRun) {
  constexpr int kLoads = 8;
  std::mutex mu;
  std::condition_variable cv;
  int runs = 0;
  ScopedRoutesExec exec([&](const std::string&) -> base::Result<std::string> {
    std::unique_lock lk(mu);
    ++runs;
    cv.notify_all();
    // The run lasts until every load has asked (a run each, unshared), or
    // long enough for every load to have joined it.
    cv.wait_for(lk, std::chrono::seconds(5), [&] { return runs >= kLoads; });
    return std::string(R"({"schema":2,"gateways":[{"id":"shared"}]})");
  });
  std::vector<std::thread> loads;
  std::atomic<int> got{0};
  for (int i = 0; i < kLoads; ++i) {
    loads.emplace_back([&] {
      auto m = LoadRelayMatrix("tool");
      if (m.ok() && *m && (*m)->Gateways() == std::vector<std::string>{"shared"}) got.fetch_add(1);
    });
  }
  for (std::thread& t : loads) t.join();
  EXPECT_EQ(got.load(), kLoads);
  EXPECT_EQ(runs, 1);
  ASSERT_TRUE(LoadRelayMatrix("tool").ok());
  EXPECT_EQ(runs, 2);
}

TEST(QuillaneLoad, ThePublishedResultIsHandedOutOnce) {
  std::atomic<int> loads{0};
  ScopedLoadRelayMatrix loader([&](const std::string& tool) -> base::Result<MatrixPtr> {
    ++loads;
    if (tool == "broken") return base::Error::New("no routes");
    return Parse(kExport);
  });
  QuillaneLoadResult got;
  StartQuillaneLoad("tool");
  ASSERT_TRUE(vantel::testing::Eventually([&] { return TakeQuillaneLoad(got); }));
  ASSERT_NE(got.matrix, nullptr);
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.matrix->Gateways(), std::vector<std::string>{"gA"});
  EXPECT_FALSE(TakeQuillaneLoad(got));  // already handed out

  // A new start drops what was not taken; many takers race for one result.
  StartQuillaneLoad("broken");
  std::atomic<int> taken{0};
  ASSERT_TRUE(vantel::testing::Eventually([&] {
    std::vector<std::thread> takers;
    for (int i = 0; i < 4; ++i) {
      takers.emplace_back([&] {
        QuillaneLoadResult r;
        if (TakeQuillaneLoad(r)) {
          ++taken;
          EXPECT_EQ(r.matrix, nullptr);
          EXPECT_EQ(r.err.Text(), "no routes");
        }
      });
    }
    for (std::thread& t : takers) t.join();
    return taken.load() > 0;
  }));
  EXPECT_EQ(taken.load(), 1);
  EXPECT_EQ(loads.load(), 2);
}

}  // namespace
}  // namespace matrix_load_test
}  // namespace vantel::quillane_matrix
