#include "cli/internal/terminal/nest/nest.h"

#include "base/strings_scan.h"

namespace vantel::nest {

Scanner::Fed Scanner::Feed(std::string_view chunk) {
  out_.clear();
  events_.clear();
  std::size_t i = 0;
  while (i < chunk.size()) {
    if (buf_.empty()) {
      // Everything up to the next ESC that may open a marker goes straight
      // out: another escape sequence is passed whole, as the bytes below
      // would pass it.
      std::size_t at = base::strings::IndexPair(chunk, i, '\x1b', "]\x1b");
      if (at == std::string_view::npos) at = chunk.size();
      out_.append(chunk.substr(i, at - i));
      if (at == chunk.size()) break;
      buf_.push_back('\x1b');
      i = at + 1;
      continue;
    }
    const char c = chunk[i++];
    const std::size_t k = buf_.size();
    if (c == kEnterMarker[k] || c == kLeaveMarker[k]) {
      buf_.push_back(c);
      if (buf_ == kEnterMarker) {
        events_.push_back(Event::kEnter);
        buf_.clear();
      } else if (buf_ == kLeaveMarker) {
        events_.push_back(Event::kLeave);
        buf_.clear();
      }
      continue;
    }
    out_.append(buf_);
    buf_.clear();
    if (c == '\x1b') {
      buf_.push_back(c);
    } else {
      out_.push_back(c);
    }
  }
  return Fed{out_, events_};
}

}  // namespace vantel::nest
