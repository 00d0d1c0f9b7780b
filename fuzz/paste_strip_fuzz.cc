// Fuzzes the paste-marker stripper: however the keys are cut, and wherever a
// read of the Escape key alone lets the held bytes out, no whole marker
// (ESC[200~ or ESC[201~) is ever let out, and what is let out is the keys
// less bytes. Without flushes the output does not depend on the cut. The
// first two bytes choose the chunk sizes, the third the flushes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/feed_testutil.h"
#include "cli/internal/keys/bracketed_paste/bracketed_paste.h"

namespace {

namespace tu = vantel::base::testutil;
namespace bp = vantel::bracketed_paste;

// Feeds the keys in pieces; after piece i, flushes when bit i % 8 of mask is
// set.
std::string StripPieces(std::string_view in, const std::vector<std::size_t>& sizes, std::uint8_t mask) {
  bp::MarkerStripper s;
  std::string out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    out += s.Filter(in.substr(at, sizes[i]), true);
    if ((mask >> (i % 8)) & 1) out += s.Flush();
    at += sizes[i];
  }
  return out;
}

bool IsSubsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (const char c : part) {
    at = whole.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

void Check(std::string_view out, std::string_view in) {
  if (out.find(bp::kStart) != std::string_view::npos || out.find(bp::kEnd) != std::string_view::npos) abort();
  if (!IsSubsequence(out, in)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::size_t a = data[0] % 16 + 1, b = data[1] % 16 + 1;
  const std::uint8_t mask = data[2];
  const std::string_view in(reinterpret_cast<const char*>(data + 3), size - 3);

  const std::string whole = StripPieces(in, tu::Whole(in.size()), 0);
  Check(whole, in);
  if (StripPieces(in, tu::Alternating(in.size(), a, b), 0) != whole) abort();
  if (StripPieces(in, tu::ByteByByte(in.size()), 0) != whole) abort();
  Check(StripPieces(in, tu::Alternating(in.size(), a, b), mask), in);
  Check(StripPieces(in, tu::ByteByByte(in.size()), mask), in);
  return 0;
}
