// The nest markers: another copy of this program, started inside the remote
// session, announces that it attaches (ESC ] 5227 ; nest=1 BEL) and detaches
// (ESC ] 5227 ; nest=0 BEL). The scanner removes the markers from the output
// and reports them in order, carrying a marker split across chunks.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::nest {

inline constexpr std::string_view kEnterMarker = "\x1b]5227;nest=1\x07";
inline constexpr std::string_view kLeaveMarker = "\x1b]5227;nest=0\x07";

enum class Event : int { kEnter = 0, kLeave = 1 };

// Used by the reader thread only.
class Scanner {
 public:
  // What one feed gave; both views stay valid until the next Feed or Reset.
  struct Fed {
    std::string_view Output;
    std::span<const Event> Events;
  };
  // The chunk without markers. A held possible start of a marker (a trailing
  // ESC included) comes out, or completes a marker, with the next chunk.
  Fed Feed(std::string_view chunk);
  // Forgets a held prefix.
  void Reset() { buf_.clear(); }

 private:
  std::string buf_;
  std::string out_;
  std::vector<Event> events_;
};

}  // namespace vantel::nest
