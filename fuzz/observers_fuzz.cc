// Fuzzes the attach's output observers: the nest scanner's output and events
// and the working-directory observer's path must not depend on how the input
// is cut; the observer never changes its input; the URL reader and the reply
// strip take any bytes; the bracketed-paste guard's output never switches
// the mode off and, short of a mode sequence too long to hold, does not
// depend on the cuts either. The first two bytes choose the chunk sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/feed_testutil.h"
#include "cli/internal/keys/bracketed_paste/bracketed_paste.h"
#include "cli/internal/terminal/nest/nest.h"
#include "cli/internal/terminal/remote_cwd/file_url.h"
#include "cli/internal/terminal/remote_cwd/remote_cwd.h"
#include "cli/internal/terminal/reply_strip/reply_strip.h"

namespace {

namespace tu = vantel::base::testutil;

std::string PathAfter(std::string_view in, const std::vector<std::size_t>& sizes) {
  vantel::remote_cwd::Observer o({"host.example", "10.0.0.1"});
  std::size_t at = 0;
  for (std::size_t n : sizes) {
    const std::string_view piece = in.substr(at, n);
    if (o.Observe(piece) != piece) abort();
    at += n;
  }
  return o.Path();
}

std::string GuardedAfter(std::string_view in, const std::vector<std::size_t>& sizes) {
  vantel::bracketed_paste::ModeGuard g;
  std::string out;
  std::size_t at = 0;
  for (std::size_t n : sizes) {
    std::string piece(in.substr(at, n));
    g.Filter(piece);
    out += piece;
    at += n;
  }
  return out;
}

// Whether a private mode sequence's parameters run long enough that a cut
// inside it leaves more than the guard holds.
bool HasLongModeParams(std::string_view in) {
  for (std::size_t p = in.find("\x1b[?"); p != std::string_view::npos; p = in.find("\x1b[?", p + 1)) {
    std::size_t j = p + 3;
    while (j < in.size() && ((in[j] >= '0' && in[j] <= '9') || in[j] == ';')) ++j;
    if (j - p > 56) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t a = data[0] % 64 + 1, b = data[1] % 64 + 1;
  std::string_view in(reinterpret_cast<const char*>(data + 2), size - 2);

  using vantel::nest::Scanner;
  const auto whole = tu::FeedPieces(Scanner(), in, tu::Whole(in.size()), &Scanner::Fed::Events);
  if (!(tu::FeedPieces(Scanner(), in, tu::Alternating(in.size(), a, b), &Scanner::Fed::Events) == whole) ||
      !(tu::FeedPieces(Scanner(), in, tu::ByteByByte(in.size()), &Scanner::Fed::Events) == whole)) {
    abort();
  }

  const std::string path = PathAfter(in, tu::Whole(in.size()));
  if (PathAfter(in, tu::Alternating(in.size(), a, b)) != path) abort();

  const std::string guarded = GuardedAfter(in, tu::Whole(in.size()));
  vantel::bracketed_paste::Detector seen;
  seen.Feed(guarded);
  if (seen.Announced() == vantel::bracketed_paste::AnnounceOff) abort();
  if (!HasLongModeParams(in) && (GuardedAfter(in, tu::Alternating(in.size(), a, b)) != guarded ||
                                 GuardedAfter(in, tu::ByteByByte(in.size())) != guarded)) {
    abort();
  }

  (void)vantel::remote_cwd::ParseURL(in);
  (void)vantel::reply_strip::StripScrollback(in);
  return 0;
}
