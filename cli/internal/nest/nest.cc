#include "cli/internal/nest/nest.h"

#include <cstring>

namespace vantel::nest {

Scanner::Fed Scanner::Feed(std::string_view chunk) {
  out_.clear();
  events_.clear();
  std::size_t i = 0;
  while (i < chunk.size()) {
    if (buf_.empty()) {
      // Plain text up to the next ESC goes straight out.
      const void* esc = std::memchr(chunk.data() + i, 0x1b, chunk.size() - i);
      const std::size_t at = esc == nullptr ? chunk.size() : static_cast<const char*>(esc) - chunk.data();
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
