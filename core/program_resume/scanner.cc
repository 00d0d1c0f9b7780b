/*
 * Separates a byte stream into text to pass on and the bodies of resume reports, using a state
 * machine that survives chunk borders. Feed copies ground text in bulk and goes byte by byte once
 * an ESC might open a report. Bytes of a partly matched introducer are held back and written out
 * only if the match fails. A body that grows too long is dropped and the rest skipped up to its
 * terminator or another escape sequence.
 */
#include "core/program_resume/scanner.h"

#include "base/strings_scan.h"
#include "core/program_resume/program_resume.h"

namespace vantel::program_resume {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kIntroducer = "\x1b]7577;";

}  // namespace

std::string Scanner::Reset() {
  std::string held;
  // The held bytes are by definition a prefix of the introducer, so their count is enough to
  // rebuild them.
  if (state_ == State::kIntroducer) held = std::string(kIntroducer.substr(0, prefix_));
  state_ = State::kGround;
  prefix_ = 0;
  body_.clear();
  return held;
}

// Handles the byte after an ESC that cut off a body or a discarded one. That ESC has not been
// written yet, so each branch must either output it or count it in prefix_.
void Scanner::AfterEscape(char c) {
  if (c == ']') {
    state_ = State::kIntroducer;
    prefix_ = 2;
  } else if (c == kEsc) {
    out_.push_back(kEsc);
    state_ = State::kIntroducer;
    prefix_ = 1;
  } else {
    out_.push_back(kEsc);
    out_.push_back(c);
    state_ = State::kGround;
  }
}

void Scanner::EndBody(bool fits) {
  state_ = State::kGround;
  if (fits && body_ != "?") bodies_.push_back(body_);
  body_.clear();
}

Scanner::Fed Scanner::Feed(std::string_view chunk) {
  out_.clear();
  bodies_.clear();
  const char* p = chunk.data();
  const char* end = p + chunk.size();
  while (p < end) {
    if (state_ == State::kGround) {
      // Plain text and other escape sequences are most of the stream: jump
      // to the next ESC that may open a report (ESC ESC included, where the
      // second one may).
      const std::size_t at = base::strings::IndexPair(chunk, static_cast<std::size_t>(p - chunk.data()), kEsc, "]\x1b");
      const char* stop = at == std::string_view::npos ? end : chunk.data() + at;
      out_.append(p, stop);
      p = stop;
      if (p == end) break;
      // The ESC is held back rather than written, and prefix_ = 1 stands for it.
      ++p;
      state_ = State::kIntroducer;
      prefix_ = 1;
      continue;
    }
    char c = *p++;
    switch (state_) {
      case State::kIntroducer:
        if (c == kIntroducer[prefix_]) {
          if (++prefix_ == kIntroducer.size()) {
            state_ = State::kBody;
            body_.clear();
          }
        } else if (c == kEsc) {
          out_.append(kIntroducer.substr(0, prefix_));
          prefix_ = 1;
        } else {
          out_.append(kIntroducer.substr(0, prefix_));
          out_.push_back(c);
          state_ = State::kGround;
        }
        break;
      case State::kBody:
        // The terminators are tested before the length, so a body of exactly kMaxBody bytes can
        // still end here.
        if (c == '\a') {
          EndBody(true);
        } else if (c == kEsc) {
          state_ = State::kBodyEscape;
        } else if (body_.size() >= kMaxBody) {
          body_.clear();
          state_ = State::kDiscard;
        } else {
          body_.push_back(c);
        }
        break;
      case State::kBodyEscape:
        if (c == '\\') {
          // The 9 is the 7-byte introducer plus the 2-byte ST: a body of 2039 bytes makes 2048 and
          // fits, one of 2040 does not.
          EndBody(body_.size() + 9 <= kMaxSequence);
        } else {
          body_.clear();  // an interrupted report is dropped
          AfterEscape(c);
        }
        break;
      case State::kDiscard:
        if (c == '\a') {
          state_ = State::kGround;
        } else if (c == kEsc) {
          state_ = State::kDiscardEscape;
        }
        break;
      case State::kDiscardEscape:
        if (c == '\\') {
          state_ = State::kGround;
        } else {
          AfterEscape(c);
        }
        break;
      case State::kGround:
        break;
    }
  }
  return Fed{out_, bodies_};
}

}  // namespace vantel::program_resume
