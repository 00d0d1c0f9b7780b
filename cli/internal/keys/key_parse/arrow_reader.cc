/*
 * Runs a state machine over single bytes that turns key sequences into results. Feed moves from
 * ground through the escape states and hands a finished CSI to FinishCSI, which reports a key,
 * switches pasting on or off, or starts a mouse report. State lives in the reader between calls,
 * so one reader must see the bytes in order.
 */
#include "cli/internal/keys/key_parse/arrow_reader.h"

#include <string_view>

namespace vantel::key_parse {

namespace {
ArrowResult Arrow(unsigned char f) {
  switch (f) {
    case 'A': return ArrowUp;
    case 'B': return ArrowDown;
    case 'C': return ArrowRight;
    case 'D': return ArrowLeft;
    default: return ArrowNone;
  }
}
}  // namespace

ArrowResult ArrowReader::Feed(unsigned char b) {
  switch (state_) {
    case kGround:
      if (b == 0x1B) {
        state_ = kEscape;
        return ArrowNone;
      }
      return pasting_ ? ArrowNone : ArrowPlain;
    case kEscape:
      if (b == '[') {
        state_ = kCSI;
        paramLen_ = 0;
        return ArrowNone;
      }
      if (b == 'O') {
        state_ = kSS3;
        return ArrowNone;
      }
      if (b == 'P' || b == 'X' || b == ']' || b == '^' || b == '_') {
        state_ = kString;
        return ArrowNone;
      }
      state_ = kGround;
      return pasting_ ? ArrowNone : ArrowPlain;
    case kCSI:
      if (b >= 0x20 && b <= 0x3F) {
        // Bytes past the 16th are consumed but not stored.
        if (paramLen_ < sizeof params_) params_[paramLen_++] = static_cast<char>(b);
        return ArrowNone;
      }
      // Ground is set before FinishCSI runs, because FinishCSI may move on to kX10.
      state_ = kGround;
      return FinishCSI(b);
    case kSS3:
      state_ = kGround;
      return pasting_ ? ArrowNone : Arrow(b);
    case kString:
      if (b == 0x07) state_ = kGround;
      else if (b == 0x1B) state_ = kStringEscape;
      return ArrowNone;
    case kStringEscape:
      if (b == '\\') state_ = kGround;
      else if (b != 0x1B) state_ = kString;
      return ArrowNone;
    case kX10:
      if (--x10Remaining_ <= 0) {
        x10Remaining_ = 0;
        state_ = kGround;
      }
      return ArrowNone;
  }
  return ArrowNone;
}

ArrowResult ArrowReader::FinishCSI(unsigned char final) {
  const std::string_view params(params_, paramLen_);
  if (params.empty()) {
    if (final == 'M') {
      state_ = kX10;
      // The three bytes after ESC [ M are raw data and may even be ESC.
      x10Remaining_ = 3;
      return ArrowNone;
    }
    return pasting_ ? ArrowNone : Arrow(final);
  }
  if (final == '~') {
    // The paste markers are checked even while pasting, or a paste could never end.
    if (params == "200") {
      pasting_ = true;
    } else if (params == "201") {
      pasting_ = false;
    } else if (!pasting_ && HasPageKeys) {
      if (params == "5") return ArrowPageUp;
      if (params == "6") return ArrowPageDown;
    }
  }
  return ArrowNone;
}

}  // namespace vantel::key_parse
