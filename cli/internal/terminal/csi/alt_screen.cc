#include "cli/internal/terminal/csi/alt_screen.h"

#include "cli/internal/terminal/csi/csi.h"

namespace vantel::csi {

namespace {

// The alternate-screen sequence starting at p (ESC [ ?), if any: its length
// and whether it enters; length 0 when there is none.
struct AltMatch {
  std::size_t length = 0;
  bool enters = false;
};

AltMatch MatchAt(std::string_view s, std::size_t p) {
  // All six are ESC [ ? digits h|l with the digits 1049, 1047 or 47.
  const std::string_view rest = s.substr(p);
  for (std::string_view digits : {std::string_view("1049"), std::string_view("1047"), std::string_view("47")}) {
    const std::size_t len = 3 + digits.size() + 1;
    if (rest.size() < len || rest.substr(3, digits.size()) != digits) continue;
    const char f = rest[len - 1];
    if (f == 'h') return {len, true};
    if (f == 'l') return {len, false};
  }
  return {};
}

// Calls f(p, match) for each alternate-screen sequence of s, from the last
// one backwards, until f returns true.
template <class F>
void FromEnd(std::string_view s, F&& f) {
  std::size_t end = s.size();
  for (;;) {
    const std::size_t p = FindIntroBefore(s, end, '[', '?');
    if (p == std::string_view::npos) return;
    const AltMatch m = MatchAt(s, p);
    if (m.length != 0 && f(p, m)) return;
    end = p + 2;  // the next '?' searched lies before this one
  }
}

}  // namespace

bool scanAltScreen(std::string_view chunk, bool now) {
  bool state = now;
  FromEnd(chunk, [&](std::size_t, AltMatch m) {
    state = m.enters;
    return true;
  });
  return state;
}

std::size_t lastAltExitEnd(std::string_view chunk) {
  std::size_t end = chunk.size();
  FromEnd(chunk, [&](std::size_t p, AltMatch m) {
    if (m.enters) return false;
    end = p + m.length;
    return true;
  });
  return end;
}

std::size_t lastAltEnterStart(std::string_view chunk) {
  std::size_t start = chunk.size();
  FromEnd(chunk, [&](std::size_t p, AltMatch m) {
    if (m.enters) start = p;
    return true;
  });
  return start;
}

}  // namespace vantel::csi
