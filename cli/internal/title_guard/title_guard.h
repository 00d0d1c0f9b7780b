// The local window title belongs to the client: the title guard removes the
// remote program's OSC 0, 1 and 2 title sequences from its output.
//
// A title sequence is ESC ] n ; text terminator, with n a number below 3
// (leading zeros allowed, empty counts as 0) and the terminator BEL, CAN, SUB
// or ESC \ (consumed), or an ESC followed by any other byte (which ends the
// title just before that ESC).
#pragma once

#include <string>
#include <string_view>

namespace vantel::title_guard {

// One per stream of remote output; used by one thread, without a lock.
class Filter {
 public:
  // The chunk without title sequences. An unfinished candidate at the end
  // (at most 4096 bytes) is held for the next chunk; a longer one is passed.
  std::string Strip(std::string_view chunk);
  void Reset() { pend_.clear(); }

 private:
  std::string pend_;
};

// The same removal without holding anything: an unfinished candidate at the
// end is copied through.
std::string Strip(std::string_view bytes);

}  // namespace vantel::title_guard
