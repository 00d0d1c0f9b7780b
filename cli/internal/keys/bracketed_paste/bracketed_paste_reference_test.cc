// The detector against the plain byte-by-byte walk it shortcuts, on random
// output cut at random places: the same announcement after every chunk.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cli/internal/keys/bracketed_paste/bracketed_paste.h"

namespace vantel::bracketed_paste {
namespace bracketed_paste_reference_test {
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
      const bool priv = data[p + 2] == '?';
      std::size_t j = p + (priv ? 3 : 2);
      while (j < n && (priv ? ((data[j] >= '0' && data[j] <= '9') || data[j] == ';')
                            : (data[j] >= 0x20 && data[j] <= 0x3F))) {
        ++j;
      }
      if (j == n) return tail(p);
      if (data[j] == '\x1b') {
        i = j;
        continue;
      }
      if (priv && (data[j] == 'h' || data[j] == 'l')) {
        const std::string params = ";" + data.substr(p + 3, j - p - 3) + ";";
        if (params.find(";2004;") != std::string::npos) announced = data[j] == 'h' ? AnnounceOn : AnnounceOff;
      }
      i = j + 1;
    }
  }
  Announcement announced = AnnounceNone;

 private:
  std::string pending_;
};

TEST(PasteDetector, MatchesTheWalk) {
  const std::vector<std::string> tokens = {"\x1b", "[", "?", "h", "l", "2004", "1", ";", "$", " ", "m", "x", "\x1b[?2004h",
                                           "\x1b[?2004l", "\x1b[1;31m", std::string(70, '2'), "\x1b[?", "\x1b[?", "\x1b[", "2004;", "h"};
  std::mt19937 rng(5);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    const int len = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < len; ++k) text += tokens[rng() % tokens.size()];
    Detector fast;
    Walk walk;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::string chunk = text.substr(at, 1 + rng() % 12);
      at += chunk.size();
      fast.Feed(chunk);
      walk.Feed(chunk);
      ASSERT_EQ(fast.Announced(), walk.announced) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace bracketed_paste_reference_test
}  // namespace vantel::bracketed_paste
