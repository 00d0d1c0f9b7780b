// Bracketed paste (mode 2004) on the remote side.
//
// Detector follows the remote program's announcements of mode 2004 in its
// output; ModeGuard keeps them from reaching the local terminal, whose mode
// is the client's own; MarkerStripper takes paste markers out of keys sent
// to a remote program that does not understand them; Wrap builds the bytes
// that submit a composer line.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace vantel::bracketed_paste {

inline constexpr std::string_view kStart = "\x1b[200~";
inline constexpr std::string_view kEnd = "\x1b[201~";

// The last announcement of mode 2004 seen in the output (the values of the
// shell's Announcement: 0 nothing seen, 1 on, 2 off).
enum Announcement : int {
  AnnounceNone = 0,
  AnnounceOn = 1,
  AnnounceOff = 2,
};

class Detector {
 public:
  void Feed(std::string_view chunk);
  Announcement Announced() const;
  // Announced() is AnnounceOn.
  bool Enabled() const;
  void Reset();

 private:
  mutable std::mutex mu_;
  Announcement announced_ = AnnounceNone;
  std::string pending_;
};

// Keeps the local terminal's bracketed-paste mode on while the client runs,
// whatever the remote program asks: its sets, resets and restores of mode
// 2004 (ESC [ ? Pm h, l and r) lose that mode, the other modes of the same
// sequence staying, and a full reset (ESC c) is followed by the mode set
// again. Were the remote program's reset to reach the terminal, a paste
// would arrive unbracketed, as typed keys, and its line breaks would be
// Enter. What the remote program asked for is the Detector's to follow; it
// is fed the output before this.
class ModeGuard {
 public:
  // Rewrites one chunk of output in place. An unfinished sequence at its
  // end that may yet name the mode (at most 64 bytes) is held and put in
  // front of the next chunk.
  void Filter(std::string& bytes);
  // Forgets a held tail (a new stream's bytes never join an old one's).
  void Reset();

 private:
  std::mutex mu_;
  std::string pending_;
  // The last chunk ended inside an escape sequence it did not hold (one the
  // next chunk's first ESC abandons).
  bool dangling_ = false;
};

// Used only by the one thread that writes keys to the remote program.
class MarkerStripper {
 public:
  // With strip, the keys without ESC[200~ and ESC[201~. Any beginning of a
  // marker at the end, a lone ESC included, is held for the next call (at
  // most 5 bytes); what is let out never holds a whole marker, not even one
  // that a removal or a call boundary joined from its pieces. Without
  // strip, the keys unchanged after anything held.
  std::string Filter(std::string_view keys, bool strip);
  // Lets out what is held: a read that was the Escape key alone goes now,
  // not with the next keys.
  std::string Flush();
  void Reset() {
    pending_.clear();
    sent_.clear();
  }

 private:
  void Send(char c, std::string& out);

  std::string pending_;  // a held beginning of a marker
  std::string sent_;     // the end of what was let out, when it begins a marker
};

// The bytes that submit a composer line: CR alone for an empty text; else the
// text, between paste markers when `markers`. Between markers the text loses
// its ESC bytes, so that no text can end the paste early and run the rest as
// typed keys. The result has room for the caller's Enter byte.
std::string Wrap(std::string_view text, bool markers);

}  // namespace vantel::bracketed_paste
