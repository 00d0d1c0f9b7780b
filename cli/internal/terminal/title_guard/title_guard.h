// The local window title belongs to the client, and the local clipboard to
// the user: the title guard takes out of the remote program's output every
// sequence that would set the local window title or read the clipboard.
//
// Removed, with their terminators:
// - OSC titles: ESC ] n ; text, with n a number below 3 (leading zeros
//   allowed, empty counts as 0), and the dtterm forms ESC ] l and ESC ] L;
// - screen-style titles, ESC k text;
// - APC strings, ESC _ text (kitty images, status-line titles), and the
//   other strings a terminal keeps to itself, PM (ESC ^ text) and SOS
//   (ESC X text);
// - clipboard queries, ESC ] 52 ; selections ; ? (a write, with data, passes).
// A string ends at BEL, CAN, SUB or ESC \ (consumed with it), or just before
// an ESC followed by any other byte. A C1 control written in UTF-8 (0xC2 and
// a byte of 0x80 to 0x9F, which some terminals read as the 8-bit OSC, APC,
// PM, SOS or ST) loses its second byte. Everything else passes byte for byte.
//
// The guard reads its input the way a terminal does, one byte at a time in
// one state that carries across chunks, so how the output is cut never
// matters, and removing a sequence can never join what was before it to what
// comes after into a new one (an ESC ESC loses its first, inert, ESC; a
// string that a removed sequence cut short is closed with ESC \). It is the
// last stage that takes bytes out of the output: nothing behind it can
// rebuild what it removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantel::title_guard {

// Bytes an undecided sequence may hold before it is given up and discarded
// to its terminator.
inline constexpr std::size_t kHoldMax = 4096;

// One per stream of remote output; used by one thread, without a lock.
class Filter {
 public:
  // The chunk without the removed sequences. The start of a sequence not yet
  // decided (at most kHoldMax bytes) is held for the next chunk.
  std::string Strip(std::string_view chunk);
  // What Strip gives, without a copy where it would change nothing: the
  // chunk itself when nothing is pending and it holds no ESC and no 0xC2
  // (the bulk of most output), else Strip's result, kept in `out`.
  std::string_view Pass(std::string_view chunk, std::string& out);
  // Forgets a held or half-read sequence (a new stream starts).
  void Reset();

  // Whether a held lone ESC is all that is pending.
  bool HoldsLoneEscape() const;

 private:
  enum class State : std::uint8_t {
    kGround,
    kEsc,         // held: ESC
    kOscNumber,   // held: ESC ] and digits
    kClipSel,     // held: ESC ] 52 ; and selection letters
    kClipData,    // held: ESC ] 52 ; selections ;
    kClipQuery,   // held: ESC ] 52 ; selections ; ?
    kPass,        // inside a string that passes
    kPassEsc,     // held: an ESC inside a string that passes
    kDrop,        // inside a string being removed
    kDropEsc,     // an ESC inside a string being removed
  };

  void Step(char b, std::string& out);
  void Release(std::string& out);
  void StartDrop(std::string& out);
  void DropC1(std::string& out);

  State state_ = State::kGround;
  std::string held_;
  std::uint32_t number_ = 0;
  bool digits_ = false;
  // A passed string was ended by an ESC that starts the next sequence: the
  // terminal is inside that string until it sees that ESC.
  bool open_string_ = false;
  // The last byte let out was 0xC2: a byte of 0x80 to 0x9F may not follow.
  bool after_c2_ = false;
};

// The same removal over bytes shown once (stored output): nothing is held;
// a lone ESC at the end is copied, an undecided sequence is not.
std::string Strip(std::string_view bytes);

}  // namespace vantel::title_guard
