// Fuzzes the attach's output filters in the order the attach runs them on
// each frame (the reply strip, the resume-report scanner, the bracketed-paste
// guard, the status strip, then the title guard): whatever the frames hold
// and however the stream is cut into them, what reaches the terminal holds
// no window title (OSC 0, 1 or 2, with or without leading zeros), no screen
// title and no APC, PM or SOS string. The first two bytes choose the frame
// sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/feed_testutil.h"
#include "cli/internal/keys/bracketed_paste/bracketed_paste.h"
#include "cli/internal/terminal/reply_strip/reply_strip.h"
#include "cli/internal/terminal/status_strip/status_strip.h"
#include "cli/internal/terminal/title_guard/title_guard.h"
#include "core/program_resume/scanner.h"

namespace {

namespace tu = vantel::base::testutil;

constexpr char kEsc = 0x1B;

std::string Filtered(std::string_view in, const std::vector<std::size_t>& sizes) {
  vantel::program_resume::Scanner resume;
  vantel::bracketed_paste::ModeGuard paste;
  vantel::status_strip::Filter status;
  vantel::title_guard::Filter guard;
  std::string out;
  std::size_t at = 0;
  for (std::size_t n : sizes) {
    const std::string unreplied = vantel::reply_strip::StripCaretReplies(in.substr(at, n));
    std::string resumed(resume.Feed(unreplied).Output);
    paste.Filter(resumed);
    out += guard.Strip(status.Strip(resumed));
    at += n;
  }
  return out;
}

// Stops the run at a sequence the title guard promises never to let out,
// wherever it stands: an ESC before k, _, ^ or X, or an OSC whose number
// (leading zeros and all) is below 3 before its ';'.
void CheckLetOut(std::string_view out) {
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] != kEsc) continue;
    const char c = out[i + 1];
    if (c == 'k' || c == '_' || c == '^' || c == 'X') abort();
    if (c != ']') continue;
    std::size_t j = i + 2;
    unsigned n = 0;
    while (j < out.size() && out[j] >= '0' && out[j] <= '9' && n < 1000) n = n * 10 + unsigned(out[j++] - '0');
    if (j < out.size() && out[j] == ';' && n < 3) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t a = data[0] % 64 + 1, b = data[1] % 64 + 1;
  const std::string_view in(reinterpret_cast<const char*>(data + 2), size - 2);
  CheckLetOut(Filtered(in, tu::Whole(in.size())));
  CheckLetOut(Filtered(in, tu::Alternating(in.size(), a, b)));
  if (in.size() <= 4096) CheckLetOut(Filtered(in, tu::ByteByByte(in.size())));
  return 0;
}
