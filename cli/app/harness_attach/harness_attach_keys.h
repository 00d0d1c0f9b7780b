// The keys of a harness attach: the detach key a person chooses, and the
// scanner that finds it and the take chord (Ctrl+T) in what is typed.
//
// The harness's program writes to this terminal untouched, so it may turn on
// the kitty keyboard protocol or xterm's modifyOtherKeys; both keys are
// therefore found as plain control bytes and as those protocols' escape
// sequences for Ctrl plus the letter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vantel::app::harness_attach {

// Ctrl+T: asks for the writer role.
inline constexpr unsigned char kTakeByte = 20;
// An escape sequence longer than this without its final byte is passed on
// as it is, so that no read of the keyboard is held back for long.
inline constexpr std::size_t kMaxHeldSequence = 32;

// The detach key of a --detach-key name: one byte from 1 to 26 (Ctrl+A to
// Ctrl+Z; enter and tab are Ctrl+M and Ctrl+I). An unknown name, a key of
// another byte or of several bytes fails with the text that says which.
base::Result<unsigned char> HarnessDetachKey(std::string_view name);

enum class KeyKind { kPlain = 0, kDetach = 1, kTake = 2 };

// The length of the control sequence at the start of bytes (an escape and
// "["): up to and with its final byte (64 to 126). A control byte below 32
// breaks it off before that byte: its position is the length and broken is
// set. Nothing when the bytes end before either.
struct CSILength {
  std::size_t length = 0;
  bool broken = false;
};
std::optional<CSILength> AttachCSILen(std::string_view bytes);

// Whether a complete sequence is Ctrl plus the letter of the control byte
// (1 to 26), in the kitty form or the modifyOtherKeys form; other modifiers
// may be held too.
bool IsCtrlLetterChord(std::string_view seq, unsigned char control);

// The scanner of one attach, on the attach's thread only. A sequence a read
// cut off is held for the next chunk, across reconnects too.
class AttachKeys {
 public:
  explicit AttachKeys(unsigned char detach) : detach_(detach) {}

  struct Scan {
    std::string pass;  // the bytes to pass on, the take chord's own among them
    bool detach = false;
    bool take = false;
  };
  // The bytes held from the last chunk, then chunk: everything up to the
  // detach key (the rest dropped), or up to an unfinished sequence (held).
  Scan ScanChunk(std::string_view chunk);

  // The length and kind of the first key of bytes; a length of 0 is an
  // unfinished sequence.
  struct Key {
    std::size_t length = 0;
    KeyKind kind = KeyKind::kPlain;
  };
  Key Next(std::string_view bytes) const;
  // The kind of a complete escape sequence.
  KeyKind Chord(std::string_view seq) const;

  const std::string& held() const { return held_; }

 private:
  unsigned char detach_;
  std::string held_;
};

}  // namespace vantel::app::harness_attach
