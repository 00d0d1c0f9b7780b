// The pinned font: which release of the program's font and which five files
// make it up, with the SHA-256 digest each downloaded file must have. The pin
// is a small text compiled into the program; the installer fetches exactly
// what it lists.
//
// The text: LF-ended lines, no CR anywhere, no blank lines; fields split at
// single spaces. One "version <tag>" record and five
// "file <name> <sha256> <url>" records, in any order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace vantel::font_pin {

struct File {
  std::string name;    // the plain file name it is installed under
  std::string sha256;  // 64 lowercase hex digits
  std::string url;     // https://…
};

struct Pin {
  std::string version;      // the font release's tag (v3.5.1)
  std::vector<File> files;  // in the pin's order
};

// "font_pin: malformed pin": every parse error wraps it.
extern const base::Error& kMalformedPin;

// How many file records a pin has.
inline constexpr int kFileCount = 5;

// Parses a pin text. Errors read "font_pin: malformed pin: line N: <why>"
// for a bad line, "font_pin: malformed pin: <why>" otherwise.
base::Result<Pin> Parse(std::string_view text);

// The pin text of the pinned font (its release tag, names and digests) with
// every file fetched from below base (which ends in '/').
std::string PinText(std::string_view base);

// The download location setting (VANTEL_FONT_BASE); in a test build a
// non-empty VANTEL_TEST_FONT_BASE replaces it.
std::string FontBase();

// The program's pin, parsed on first use: PinText(FontBase()), or in a test
// build the text of the file VANTEL_TEST_FONT_PIN names when that is set.
// Read-only afterwards.
const base::Result<Pin>& Pinned();

// Whether a test build was pointed at a font host (VANTEL_TEST_FONT_BASE or
// VANTEL_TEST_FONT_PIN set); always true in a release build.
bool FontHostGiven();

}  // namespace vantel::font_pin
