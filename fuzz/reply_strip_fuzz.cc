// Fuzzes the reply strip's scanners against the same rules written as
// regular expressions: for any bytes, both strips must cut exactly the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/internal/terminal/reply_strip/reply_strip.h"
#include "cli/internal/terminal/reply_strip/reply_strip_re2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace rs = vantel::reply_strip;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (rs::StripScrollback(in) != rs::re2_form::StripScrollback(in)) abort();
  if (rs::StripCaretReplies(in) != rs::re2_form::StripCaretReplies(in)) abort();
  return 0;
}
