// Fuzzes the title guard's promise: whatever the input and however it is
// cut, what leaves the guard holds no window title (OSC 0, 1, 2, l, L), no
// screen title, no APC, PM or SOS string and no clipboard query, as a
// terminal would read it, nor a C1 control written in UTF-8; the output
// does not depend on the cut; and it is the input less bytes (plus the ST
// that closes a string whose end was removed). The first two bytes choose
// the chunk sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/feed_testutil.h"
#include "cli/internal/terminal/title_guard/title_guard.h"

namespace {

namespace tu = vantel::base::testutil;

constexpr char kEsc = 0x1B;

std::string StripPieces(std::string_view in, const std::vector<std::size_t>& sizes) {
  vantel::title_guard::Filter f;
  std::string out;
  std::size_t at = 0;
  for (std::size_t n : sizes) {
    out += f.Strip(in.substr(at, n));
    at += n;
  }
  return out;
}

// Whether an OSC body is one the guard promises never to let out.
bool Forbidden(std::string_view body) {
  if (!body.empty() && (body[0] == 'l' || body[0] == 'L')) return true;
  std::size_t i = 0;
  std::uint64_t n = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
    n = n * 10 + static_cast<std::uint64_t>(body[i] - '0');
    if (n > 1000000) n = 1000000;
    ++i;
  }
  if (i >= body.size() || body[i] != ';') return false;
  if (n < 3) return true;
  if (n != 52) return false;
  const std::size_t sel_end = body.find(';', i + 1);
  return sel_end != std::string_view::npos && body.substr(sel_end + 1) == "?";
}

// Reads the output as a terminal does and stops the run at anything the
// guard must have removed. An OSC is judged when it ends: at BEL, CAN, SUB,
// ST, an ESC that cuts it short, or the end of the output.
void CheckAsATerminal(std::string_view out) {
  // A C1 control written in UTF-8 would open or end a string on some
  // terminals: none is let out.
  for (std::size_t i = 1; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (static_cast<unsigned char>(out[i - 1]) == 0xC2 && c >= 0x80 && c <= 0x9F) abort();
  }
  enum { kGround, kEscape, kOsc, kOscEsc, kString, kStringEsc } st = kGround;
  std::string body;
  for (const char c : out) {
    switch (st) {
      case kGround:
        if (c == kEsc) st = kEscape;
        break;
      case kEscape:
        if (c == kEsc) break;
        if (c == 'k' || c == '_' || c == '^' || c == 'X') abort();
        if (c == ']') {
          body.clear();
          st = kOsc;
        } else {
          st = c == 'P' ? kString : kGround;
        }
        break;
      case kOsc:
        if (c == 0x07 || c == 0x18 || c == 0x1A) {
          if (Forbidden(body)) abort();
          st = kGround;
        } else if (c == kEsc) {
          if (Forbidden(body)) abort();
          st = kOscEsc;
        } else {
          body.push_back(c);
        }
        break;
      case kOscEsc:
        if (c == '\\') {
          st = kGround;
        } else {
          if (c == 'k' || c == '_' || c == '^' || c == 'X') abort();
          st = c == ']' ? kOsc : (c == kEsc ? kEscape : kGround);
          body.clear();
        }
        break;
      case kString:
        if (c == kEsc) st = kStringEsc;
        else if (c == 0x07 || c == 0x18 || c == 0x1A) st = kGround;
        break;
      case kStringEsc:
        if (c == '\\') {
          st = kGround;
        } else {
          if (c == 'k' || c == '_' || c == '^' || c == 'X') abort();
          if (c == ']') {
            body.clear();
            st = kOsc;
          } else {
            st = c == kEsc ? kEscape : (c == 'P' ? kString : kGround);
          }
        }
        break;
    }
  }
  if (st == kOsc && Forbidden(body)) abort();
}

std::string WithoutST(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == kEsc && i + 1 < s.size() && s[i + 1] == '\\') {
      ++i;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

bool IsSubsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (const char c : part) {
    at = whole.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t a = data[0] % 64 + 1, b = data[1] % 64 + 1;
  const std::string_view in(reinterpret_cast<const char*>(data + 2), size - 2);

  const std::string whole = StripPieces(in, tu::Whole(in.size()));
  if (StripPieces(in, tu::Alternating(in.size(), a, b)) != whole) abort();
  if (in.size() <= 4096 && StripPieces(in, tu::ByteByByte(in.size())) != whole) abort();
  CheckAsATerminal(whole);
  if (!IsSubsequence(WithoutST(whole), WithoutST(in))) abort();

  // Stored output shown once: the same promise.
  CheckAsATerminal(vantel::title_guard::Strip(in));
  return 0;
}
