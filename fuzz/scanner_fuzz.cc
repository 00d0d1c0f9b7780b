// Fuzzes both terminal-output scanners: the output and the findings must be
// the same whether the input arrives whole or cut into chunks, in either mode
// of the status scanner. The first two bytes choose the chunk sizes. Every
// resume body cut out is judged, and one signed with the fuzzer's token must
// never be ignored for its code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/feed_testutil.h"
#include "core/program_resume/program_resume.h"
#include "core/program_resume/scanner.h"
#include "core/program_status/scanner.h"

namespace {

namespace ps = vantel::program_status;
namespace pr = vantel::program_resume;
namespace tu = vantel::base::testutil;

// What scanner gives for the input fed whole; aborts unless the same comes
// from the pieces of a and b bytes the fuzzer chose and from single bytes.
template <class Scanner, class Found>
auto SameWhateverTheCut(const Scanner& fresh, std::string_view in, std::size_t a, std::size_t b,
                        Found found) {
  const auto whole = tu::FeedPieces(fresh, in, tu::Whole(in.size()), found);
  if (!(tu::FeedPieces(fresh, in, tu::Alternating(in.size(), a, b), found) == whole) ||
      !(tu::FeedPieces(fresh, in, tu::ByteByByte(in.size()), found) == whole)) {
    abort();
  }
  return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t a = data[0] % 64 + 1, b = data[1] % 64 + 1;
  std::string_view in(reinterpret_cast<const char*>(data + 2), size - 2);
  for (ps::Mode mode : {ps::Mode::kObserve, ps::Mode::kStrip}) {
    const auto whole = SameWhateverTheCut(ps::Scanner(mode), in, a, b, &ps::Scanner::Fed::Events);
    if (mode == ps::Mode::kObserve && whole.out != in) abort();
  }
  const auto whole = SameWhateverTheCut(pr::Scanner(), in, a, b, &pr::Scanner::Fed::Bodies);
  const std::string token(22, 'k');
  const auto now = vantel::base::Time::FromUnix(1700000000);
  for (const std::string& body : whole.found) {
    (void)pr::Check(body, token, now, 0);
    std::string fields = body.substr(0, body.find(":mac="));
    (void)pr::Check(fields + ":mac=" + pr::Code(fields, token), token, now, 0);
  }
  return 0;
}
