// Fuzzes the transcript tee over a real model: numbered lines of text
// (soft-wrapped ones among them) and height changes chosen by the input are
// fed through the emulator; after a flush the sink must hold exactly the
// lines no longer on the screen, each once, in order. Any break aborts.
//
// Input (teetest::CheckBytes): byte 0 chooses the columns, byte 1 the rows,
// byte 2 whether the recorder takes back lines pulled onto the screen; each
// further byte below 200 is a line of text, any other a new height.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/screen/tee_testutil.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string why = vantel::screen::teetest::CheckBytes(data, size);
  if (!why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::abort();
  }
  return 0;
}
