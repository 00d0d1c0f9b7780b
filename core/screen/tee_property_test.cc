// The transcript's promise on real models: after numbered lines (soft-wrapped
// ones among them) and height changes, a flush leaves the sink holding
// exactly the lines no longer on the screen, each once, in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/screen/tee_testutil.h"

namespace vantel::screen {
namespace tee_property_test {
namespace {

using teetest::CheckSteps;
using teetest::NumberedLine;
using teetest::Step;

// Steps from a compact script: "L<len>x<count>" that many lines of that
// length ("L<len>" one), "H<rows>" a new height.
std::vector<Step> Script(const std::vector<std::string>& script) {
  std::vector<Step> steps;
  int n = 0;
  for (const std::string& s : script) {
    const int v = std::stoi(s.substr(1));
    if (s[0] == 'H') {
      steps.push_back({v, ""});
      continue;
    }
    const std::size_t x = s.find('x');
    const int count = x == std::string::npos ? 1 : std::stoi(s.substr(x + 1));
    for (int k = 0; k < count; ++k) steps.push_back({0, NumberedLine(n++, v)});
  }
  return steps;
}

TEST(TeePropertyTest, ScriptedFeedsGiveEveryLineOnce) {
  struct Case {
    const char* name;
    int cols, rows;
    std::vector<std::string> script;
  };
  const std::vector<Case> cases = {
      {"short lines scroll off", 20, 5, {"L5x30"}},
      {"wrapped lines scroll off", 20, 5, {"L45x12"}},
      {"lines exactly the width", 20, 5, {"L20x10", "L40x5"}},
      {"growing pulls emitted rows back", 20, 4, {"L8x30", "H20", "L8x3"}},
      {"shrink then grow back", 20, 10, {"L30x15", "H3", "H10", "L30x15"}},
      {"grow beyond the scrollback", 20, 3, {"L5x4", "H30", "L5x2"}},
      {"a wrapped line split by the top", 20, 4, {"L70x3", "H2"}},
      {"many small height changes", 16, 6, {"L20x5", "H5", "H7", "H4", "L40x3", "H9", "H2", "L10x9", "H12"}},
      {"a line longer than the screen", 10, 3, {"L95", "L5x4"}},
      {"nothing scrolled", 40, 10, {"L5x3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckSteps(c.cols, c.rows, Script(c.script), true), "") << "with withdraw";
    EXPECT_EQ(CheckSteps(c.cols, c.rows, Script(c.script), false), "") << "without withdraw";
  }
}

// Inputs the fuzzer found, in its encoding.
TEST(TeePropertyTest, FoundFeedsGiveEveryLineOnce) {
  const std::vector<std::vector<std::uint8_t>> inputs = {
      // A line split by the top whose first rows repeat its last ones' letters.
      {0x54, 0xf8, 0x1e, 0x6d, 0x5, 0x5, 0x1e, 0x3c, 0x4, 0x5, 0x3d, 0x5, 0x5, 0x5,
       0x5,  0x5,  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xe},
  };
  for (const std::vector<std::uint8_t>& in : inputs) EXPECT_EQ(teetest::CheckBytes(in.data(), in.size()), "");
}

// Seeds first to last: widths and heights changing among the lines.
void CheckReflowSeeds(std::uint32_t first, std::uint32_t last) {
  for (std::uint32_t seed = first; seed <= last; ++seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> in(3 + 200);
    for (std::uint8_t& b : in) b = static_cast<std::uint8_t>(rng());
    in[2] |= 2;
    SCOPED_TRACE("seed " + std::to_string(seed));
    EXPECT_EQ(teetest::CheckBytes(in.data(), in.size()), "");
  }
}

// Thirty seeds in three cases of ten: each reflow run is costly under the
// sanitizers, and a case stays short on a loaded machine.
TEST(TeePropertyTest, ReflowsKeepTheTeeInItsBounds) { CheckReflowSeeds(1, 10); }
TEST(TeePropertyTest, ReflowsKeepTheTeeInItsBoundsSeeds11To20) { CheckReflowSeeds(11, 20); }
TEST(TeePropertyTest, ReflowsKeepTheTeeInItsBoundsSeeds21To30) { CheckReflowSeeds(21, 30); }

TEST(TeePropertyTest, RandomFeedsGiveEveryLineOnce) {
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    const int cols = 8 + static_cast<int>(rng() % 60);
    const int rows = 2 + static_cast<int>(rng() % 20);
    std::vector<Step> steps;
    int n = 0;
    const int count = 20 + static_cast<int>(rng() % 300);
    for (int i = 0; i < count; ++i) {
      if (rng() % 6 == 0) {
        steps.push_back({2 + static_cast<int>(rng() % 30), ""});
      } else {
        steps.push_back({0, NumberedLine(n++, 2 + static_cast<int>(rng() % (3 * cols)))});
      }
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + " cols " + std::to_string(cols));
    EXPECT_EQ(CheckSteps(cols, rows, steps, true), "") << "with withdraw";
    EXPECT_EQ(CheckSteps(cols, rows, steps, false), "") << "without withdraw";
  }
}

}  // namespace
}  // namespace tee_property_test
}  // namespace vantel::screen
