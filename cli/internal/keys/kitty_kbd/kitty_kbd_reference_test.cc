// The detectors against the plain byte-by-byte walk they shortcut, on random
// output cut at random places: the same states after every chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cli/internal/keys/kitty_kbd/kitty_kbd.h"

namespace vantel::kitty_kbd {
namespace kitty_kbd_reference_test {
namespace {

// The walk as written: visit every ESC in order.
class Walk {
 public:
  void Feed(std::string_view chunk) {
    std::string data = pending_ + std::string(chunk);
    pending_.clear();
    const std::size_t n = data.size();
    auto tail = [&](std::size_t p) {
      if (n - p <= 64) pending_ = data.substr(p);
    };
    std::size_t i = 0;
    while (i < n) {
      if (data[i] != '\x1b') {
        ++i;
        continue;
      }
      const std::size_t p = i;
      if (n - p < 3) return tail(p);
      if (data[p + 1] != '[') {
        i = p + 1;
        continue;
      }
      const char kind = data[p + 2];
      if (kind != '<' && kind != '>') {
        i = p + 2;
        continue;
      }
      std::size_t j = p + 3;
      int64_t count = 0;
      bool digits = false;
      while (j < n && data[j] >= '0' && data[j] <= '9') {
        count = std::min<int64_t>(int64_t{1} << 30, count * 10 + (data[j] - '0'));
        digits = true;
        ++j;
      }
      if (j == n) return tail(p);
      if (data[j] != 'u') {
        i = j;
        continue;
      }
      depth = kind == '>' ? depth + 1 : std::max<int64_t>(0, depth - (digits ? count : 1));
      i = j + 1;
    }
  }
  int64_t depth = 0;

 private:
  std::string pending_;
};

TEST(KittyDetector, MatchesTheWalk) {
  const std::vector<std::string> tokens = {"\x1b", "[", "<", ">", "=", "?", "u", "1", "5", "99", ";", "m", "x", "\x1b[>1u",
                                           "\x1b[<u", "\x1b[1m", std::string(70, '7'), "\x1b[>", "\x1b[<", "\x1b[", "123", "u"};
  std::mt19937 rng(20240611);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    const int len = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < len; ++k) text += tokens[rng() % tokens.size()];
    Detector fast;
    Walk walk;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t n = 1 + rng() % 12;
      const std::string chunk = text.substr(at, n);
      at += chunk.size();
      fast.Feed(chunk);
      walk.Feed(chunk);
      ASSERT_EQ(fast.Depth(), walk.depth) << "round " << round << " at " << at;
    }
  }
}

}  // namespace
}  // namespace kitty_kbd_reference_test
}  // namespace vantel::kitty_kbd
