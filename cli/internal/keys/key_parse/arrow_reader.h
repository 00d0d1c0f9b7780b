// ArrowReader: the byte-at-a-time key reader of the full-screen menus. It
// reports arrow keys (and page keys when asked) and skips every other
// sequence, bracketed pastes and mouse reports. A sequence split across reads
// simply continues with the next byte; nothing times out inside the reader.
#pragma once

#include <cstdint>

namespace vantel::key_parse {

enum ArrowResult : int {
  ArrowNone = 0,      // consumed as part of a sequence, a paste, or unrecognised
  ArrowUp = 1,
  ArrowDown = 2,
  ArrowLeft = 3,
  ArrowRight = 4,
  ArrowPlain = 5,     // the byte just fed is an ordinary key
  ArrowPageUp = 6,    // only with HasPageKeys
  ArrowPageDown = 7,  // only with HasPageKeys
};

class ArrowReader {
 public:
  // Report Page Up and Page Down (otherwise they are swallowed).
  bool HasPageKeys = false;

  ArrowResult Feed(unsigned char b);

  bool InSequence() const { return state_ != kGround || x10Remaining_ > 0; }
  bool Pasting() const { return pasting_; }
  bool InPasteText() const { return pasting_ && state_ == kGround; }

 private:
  enum State : uint8_t { kGround, kEscape, kCSI, kSS3, kString, kStringEscape, kX10 };
  ArrowResult FinishCSI(unsigned char final);

  State state_ = kGround;
  char params_[16] = {};
  uint8_t paramLen_ = 0;
  bool pasting_ = false;
  int x10Remaining_ = 0;
};

}  // namespace vantel::key_parse
