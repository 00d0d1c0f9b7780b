// The detector against the plain byte-by-byte walk it shortcuts, on random
// output cut at random places: the same modes after every chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli/internal/keys/mouse_mode/mouse_mode.h"

namespace vantel::mouse_mode {
namespace mouse_mode_reference_test {
namespace {

class Walk {
 public:
  void Feed(std::string_view chunk) {
    std::string data = pending_ + std::string(chunk);
    pending_.clear();
    const std::size_t n = data.size();
    auto tail = [&](std::size_t p) {
      if (n - p <= 64) pending_ = data.substr(p);
    };
    auto param = [](char c) { return (c >= '0' && c <= '9') || c == ';'; };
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
      if (data[p + 2] != '?') {
        i = p + 2;
        continue;
      }
      std::size_t j = p + 3;
      while (j < n && param(data[j])) ++j;
      if (j == n) return tail(p);
      if (data[j] != 'h' && data[j] != 'l') {
        i = j;
        continue;
      }
      const bool set = data[j] == 'h';
      std::string params = data.substr(p + 3, j - p - 3) + ";";
      int64_t v = 0;
      bool have = false;
      for (char c : params) {
        if (c == ';') {
          if (have) {
            unknown = false;
            if (v == 9 || v == 1000 || v == 1002 || v == 1003) modes[v] = set;
          }
          v = 0;
          have = false;
        } else {
          v = std::min<int64_t>(1 << 20, v * 10 + (c - '0'));
          have = true;
        }
      }
      i = j + 1;
    }
  }
  bool On() const {
    return std::any_of(modes.begin(), modes.end(), [](const auto& m) { return m.second; });
  }
  std::map<int64_t, bool> modes;
  bool unknown = false;

 private:
  std::string pending_;
};

TEST(MouseDetector, MatchesTheWalk) {
  const std::vector<std::string> tokens = {"\x1b", "[", "?", "h", "l", "1000", "1003", "9", "25", ";", "$", "m", "x",
                                           "\x1b[?1000h", "\x1b[?1000l", std::string(70, '1'), "\x1b[?", "\x1b[?", "\x1b[", "1002;", "h"};
  std::mt19937 rng(77);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    const int len = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < len; ++k) text += tokens[rng() % tokens.size()];
    Detector fast;
    fast.MarkUnknown();
    Walk walk;
    walk.unknown = true;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::string chunk = text.substr(at, 1 + rng() % 12);
      at += chunk.size();
      fast.Feed(chunk);
      walk.Feed(chunk);
      ASSERT_EQ(fast.On(), walk.On()) << "round " << round;
      ASSERT_EQ(fast.Unknown(), walk.unknown) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace mouse_mode_reference_test
}  // namespace vantel::mouse_mode
