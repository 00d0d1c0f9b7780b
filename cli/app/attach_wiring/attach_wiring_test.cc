#include "cli/app/attach_wiring/attach_wiring.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/app/attach/attach_features.h"

namespace vantel::app::attach_wiring {
namespace attach_wiring_test {
namespace {

std::string Joined(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view n : names) out.append(out.empty() ? "" : " ").append(n);
  return out;
}

// A hook the program leaves empty ends the process on the first path that
// calls it, which may be a rare one (a drop in view mode, a wake after away).
TEST(AttachWiring, FillsEveryFeatureTheCoreCalls) {
  const std::string empty = Joined(attach::AttachFeatures{}.Unfilled());
  EXPECT_EQ(empty.rfind("remoteUnderstandsPasteMarkers ", 0), 0u) << empty;
  EXPECT_TRUE(empty.ends_with(" DropTransportClient")) << empty;
  InstallAttachFeatures();
  EXPECT_EQ(Joined(attach::ActiveAttachFeatures().Unfilled()), "");
}

}  // namespace
}  // namespace attach_wiring_test
}  // namespace vantel::app::attach_wiring
