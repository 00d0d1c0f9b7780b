/*
 * Runs a small state machine over terminal bytes: ground, after ESC, inside an OSC string, and
 * after an ESC inside one. Feed skips plain text in ground and gives other bytes to AfterEscape,
 * Store or Terminator, and Finish turns a completed string into an event. In strip mode a sequence
 * is held back while it may still be a status report, then either released to the output or
 * dropped. State and the partial sequence survive between calls, so chunk borders do not matter.
 */
#include "core/program_status/scanner.h"

#include "base/strings_scan.h"

namespace vantel::program_status {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\a';
constexpr std::string_view kIntroducer = "\x1b]7501;";

}  // namespace

void Scanner::Reset() {
  state_ = State::kGround;
  seq_.clear();
  holding_ = false;
  overflow_ = false;
}

void Scanner::Begin() {
  seq_.assign(1, kEsc);
  holding_ = mode_ == Mode::kStrip;
  overflow_ = false;
}

// Leaves seq_ intact: a released title or prompt mark must still be recognised when its terminator
// comes.
void Scanner::Release() {
  if (!holding_) return;
  out_ += seq_;
  holding_ = false;
}

// After ESC ESC the first one goes out and the second starts afresh, as it may open a report. ESC
// c is reported and also passed on.
void Scanner::AfterEscape(char c) {
  switch (c) {
    case kEsc:
      Release();
      Begin();
      state_ = State::kEscape;
      return;
    case ']':
      seq_.push_back(c);
      state_ = State::kOsc;
      return;
    case 'c':
      events_.push_back(Event{EventKind::kReset, {}, {}});
      [[fallthrough]];
    default:
      Release();
      state_ = State::kGround;
      Pass(c);
  }
}

void Scanner::Store(char c) {
  if (overflow_) {
    Pass(c);
    return;
  }
  if (seq_.size() >= kMaxSequence) {
    overflow_ = true;
    Release();
    Pass(c);
    return;
  }
  seq_.push_back(c);
  if (!holding_) {
    Pass(c);
    return;
  }
  // Compares as much of the introducer as has arrived, so ESC ]7502; is let go at the 2.
  std::size_t n = seq_.size() < kIntroducer.size() ? seq_.size() : kIntroducer.size();
  if (seq_.compare(0, n, kIntroducer, 0, n) != 0) Release();
}

void Scanner::Terminator() {
  // The terminator counts towards the limit: 4095 bytes stored plus 2 make 4097, too long.
  if (!overflow_ && seq_.size() + 2 > kMaxSequence) {
    overflow_ = true;
    Release();
  }
  if (overflow_) {
    state_ = State::kGround;
    Pass(kEsc);
    Pass('\\');
    return;
  }
  seq_.push_back(kEsc);
  seq_.push_back('\\');
  if (!holding_) {
    Pass(kEsc);
    Pass('\\');
  }
  Finish(2);
}

// t is the terminator's length at the end of seq_: 1 for BEL, 2 for ESC \.
void Scanner::Finish(std::size_t t) {
  state_ = State::kGround;
  if (overflow_) {
    Release();
    return;
  }
  std::string_view content(seq_);
  content = content.substr(2, content.size() - 2 - t);
  if (content.size() >= 5 && content.substr(0, 5) == "7501;") {
    auto report = ParseReport(content.substr(5));
    if (report.ok()) {
      // The kind is settled before the report is moved from. A report with both a state and a
      // notify code counts as a status.
      EventKind kind = report->IsQuery          ? EventKind::kQuery
                       : !report->State.empty() ? EventKind::kStatus
                                                : EventKind::kNotify;
      events_.push_back(Event{kind, std::move(*report), {}});
    }
    holding_ = false;  // cut out, parsed or not
    return;
  }
  if (content == "133;A" || content.starts_with("133;A;")) {
    events_.push_back(Event{EventKind::kPromptStart, {}, {}});
  } else if (content.starts_with("0;") || content.starts_with("2;")) {
    events_.push_back(Event{EventKind::kTitle, {}, std::string(content.substr(2))});
  }
  Release();
}

Scanner::Fed Scanner::Feed(std::string_view chunk) {
  // Overwrites what the previous Feed's views point at.
  out_.clear();
  events_.clear();
  const bool strip = mode_ == Mode::kStrip;
  const char* p = chunk.data();
  const char* end = p + chunk.size();
  while (p < end) {
    if (state_ == State::kGround) {
      // Plain text and other escape sequences are most of the stream: jump
      // to the next ESC that may open a string, reset the terminal, or be
      // followed by another that may.
      const std::size_t at = base::strings::IndexPair(chunk, static_cast<std::size_t>(p - chunk.data()), kEsc, "]c\x1b");
      const char* stop = at == std::string_view::npos ? end : chunk.data() + at;
      if (strip) out_.append(p, stop);
      p = stop;
      if (p == end) break;
      ++p;
      Begin();
      state_ = State::kEscape;
      continue;
    }
    char c = *p++;
    switch (state_) {
      case State::kEscape:
        AfterEscape(c);
        break;
      case State::kOsc:
        if (c == kEsc) {
          state_ = State::kOscEscape;
        } else {
          Store(c);
          // BEL is already stored, so it counts towards the size limit.
          if (c == kBel) Finish(1);
        }
        break;
      case State::kOscEscape:
        if (c == '\\') {
          Terminator();
        } else {
          // The string was broken off; its ESC begins a new sequence, which may be a report.
          Release();
          Begin();
          AfterEscape(c);
        }
        break;
      case State::kGround:
        break;
    }
  }
  return Fed{strip ? std::string_view(out_) : chunk, events_};
}

}  // namespace vantel::program_status

namespace vantel::program_status {

bool SawPromptStart(std::string_view bytes) {
  Scanner s(Mode::kObserve);
  // The span points into s, so the scanner must outlive the loop.
  for (const Event& e : s.Feed(bytes).Events) {
    if (e.Kind == EventKind::kPromptStart) return true;
  }
  return false;
}

}  // namespace vantel::program_status
