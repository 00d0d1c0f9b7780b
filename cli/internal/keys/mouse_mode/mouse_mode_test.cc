#include "cli/internal/keys/mouse_mode/mouse_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel::mouse_mode {
namespace mouse_mode_test {
namespace {

struct State {
  bool on, unknown;
  bool operator==(const State&) const = default;
};

State After(Detector& d, const std::vector<std::string>& chunks) {
  for (const std::string& c : chunks) d.Feed(c);
  return {d.On(), d.Unknown()};
}

TEST(MouseDetector, Modes) {
  struct Case {
    std::vector<std::string> chunks;
    bool on;
  } cases[] = {
      {{"\x1b[?1000;1006h"}, true},
      {{"\x1b[?1000;1006h", "\x1b[?1000l"}, false},
      {{"\x1b[?1006h"}, false},   // the encoding alone reports nothing
      {{"\x1b[?9h"}, true},
      {{"\x1b[?1002h\x1b[?1003h\x1b[?1002l"}, true},
      {{"\x1b[?10", "03h"}, true},
      {{"\x1b[1000h"}, false},    // not private
      {{"\x1b[?1000$p"}, false},  // a query
      {{"\x1b[?" + std::string(100, '1'), "h"}, false},
  };
  for (const Case& c : cases) {
    Detector d;
    EXPECT_EQ(After(d, c.chunks).on, c.on) << c.chunks[0];
  }
}

TEST(MouseDetector, Unknown) {
  Detector d;
  d.Feed("\x1b[?1000h");
  d.MarkUnknown();
  EXPECT_EQ((State{d.On(), d.Unknown()}), (State{false, true}));
  d.Feed("\x1b[?25h");  // any mode number clears it
  EXPECT_EQ((State{d.On(), d.Unknown()}), (State{false, false}));
  d.MarkUnknown();
  d.Reset();
  EXPECT_FALSE(d.Unknown());
}

TEST(MouseDetector, EverySplitPoint) {
  const std::string in = "x\x1b[?1000;1006hy\x1b[?25l\x1b[1m\x1b[?1002h\x1b[?1000lz\x1b[?9h\x1b[?9l";
  Detector w;
  const State whole = After(w, {in});
  EXPECT_EQ(whole, (State{true, false}));
  for (std::size_t k = 1; k < in.size(); ++k) {
    Detector d;
    EXPECT_EQ(After(d, {in.substr(0, k), in.substr(k)}), whole) << k;
  }
}

}  // namespace
}  // namespace mouse_mode_test
}  // namespace vantel::mouse_mode
