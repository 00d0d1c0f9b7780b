// Test and fuzz helpers for stateful stream scanners: feed one input in
// pieces of chosen sizes and fold what the feeds gave, so that a check can
// compare the input fed whole, byte by byte, in seeded random pieces or in
// the pieces a fuzzer chose. A scanner here is anything whose Feed(chunk)
// returns a result with an Output view and a range of findings.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantel::base::testutil {

// Everything the feeds of one input gave, joined.
template <class Finding>
struct Fold {
  std::string out;
  std::vector<Finding> found;
  bool operator==(const Fold&) const = default;
};

// Feeds input to scanner in pieces of the given sizes (which sum to the
// input's length; a 0 feeds an empty chunk) and folds the outputs and the
// findings; found picks the findings out of one feed's result, e.g.
// &Scanner::Fed::Events.
template <class Scanner, class Found>
auto FeedPieces(Scanner scanner, std::string_view input, const std::vector<std::size_t>& sizes,
                Found found) {
  using Fed = decltype(scanner.Feed(input));
  using Findings = std::remove_cvref_t<std::invoke_result_t<Found, const Fed&>>;
  Fold<std::ranges::range_value_t<Findings>> fold;
  std::size_t at = 0;
  for (std::size_t n : sizes) {
    const Fed fed = scanner.Feed(input.substr(std::min(at, input.size()), n));
    fold.out.append(fed.Output);
    const auto& got = std::invoke(found, fed);
    fold.found.insert(fold.found.end(), got.begin(), got.end());
    at += n;
  }
  return fold;
}

inline std::vector<std::size_t> Whole(std::size_t total) { return {total}; }

inline std::vector<std::size_t> ByteByByte(std::size_t total) {
  return std::vector<std::size_t>(total, 1);
}

// Pieces of a, b, a, b… bytes (the last one shorter).
inline std::vector<std::size_t> Alternating(std::size_t total, std::size_t a, std::size_t b) {
  std::vector<std::size_t> sizes;
  for (std::size_t left = total, turn = 0; left > 0; ++turn) {
    const std::size_t n = std::min(left, turn % 2 ? b : a);
    sizes.push_back(n);
    left -= n;
  }
  return sizes;
}

// Pieces of 0 to max bytes drawn from a generator seeded with seed, so a
// failing seed replays.
inline std::vector<std::size_t> RandomPieces(std::size_t total, uint32_t seed,
                                             std::size_t max = 300) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> len(0, max);
  std::vector<std::size_t> sizes;
  for (std::size_t left = total; left > 0;) {
    const std::size_t n = std::min(left, len(rng));
    sizes.push_back(n);
    left -= n;
  }
  return sizes;
}

// The cuts a chunking test walks, each with a name for its failure message:
// byte by byte, then random pieces for the seeds 1 to seeds.
inline std::vector<std::pair<std::string, std::vector<std::size_t>>> Cuts(std::size_t total,
                                                                          uint32_t seeds = 20) {
  std::vector<std::pair<std::string, std::vector<std::size_t>>> cuts;
  cuts.emplace_back("byte by byte", ByteByByte(total));
  for (uint32_t seed = 1; seed <= seeds; ++seed) {
    cuts.emplace_back("seed " + std::to_string(seed), RandomPieces(total, seed));
  }
  return cuts;
}

}  // namespace vantel::base::testutil
