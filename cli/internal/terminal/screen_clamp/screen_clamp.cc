#include "cli/internal/terminal/screen_clamp/screen_clamp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cli/internal/terminal/csi/csi.h"

namespace vantel::screen_clamp {

namespace {

constexpr std::size_t kHoldMax = 4096;
constexpr int kNumberCap = 1 << 30;

int Atoi(std::string_view s) {
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = std::min<int64_t>(kNumberCap, v * 10 + (c - '0'));
  }
  return static_cast<int>(v);
}

std::string Itoa(int v) { return v < 1 ? "0" : std::to_string(v); }

bool PlainParams(std::string_view p) {
  return std::all_of(p.begin(), p.end(), [](char c) { return (c >= '0' && c <= '9') || c == ';'; });
}

// (before the first semicolon, after it, whether there was one)
struct Split {
  std::string_view first, rest;
  bool semi = false;
};

Split SplitParam(std::string_view p) {
  const std::size_t at = p.find(';');
  if (at == std::string_view::npos) return {p, {}, false};
  return {p.substr(0, at), p.substr(at + 1), true};
}

void ClampRow(std::string& out, std::string_view seq, std::string_view params, char final, int n) {
  const Split s = SplitParam(params);
  if (Atoi(s.first) <= n) {
    out.append(seq);
    return;
  }
  out.append("\x1b[");
  out.append(Itoa(n));
  if (s.semi) {
    out.push_back(';');
    out.append(s.rest);
  }
  out.push_back(final);
}

void ClampRegion(std::string& out, std::string_view seq, std::string_view params, int n) {
  const Split s = SplitParam(params);
  const int bottom = Atoi(s.rest);
  if (bottom >= 1 && bottom <= n) {
    out.append(seq);
    return;
  }
  out.append("\x1b[");
  out.append(s.first.empty() ? std::string_view("1") : s.first);
  out.push_back(';');
  out.append(Itoa(n));
  out.push_back('r');
}

Event AltEvent(std::string_view params, char final) {
  if (final != 'h' && final != 'l') return None;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = params.find(';', start);
    const int v = Atoi(params.substr(start, at == std::string_view::npos ? at : at - start));
    if (v == 47 || v == 1047 || v == 1049) return final == 'h' ? AltEnter : AltLeave;
    if (at == std::string_view::npos) return None;
    start = at + 1;
  }
}

// Whether the sequence may need rewriting or reports an event; everything
// else passes as it came.
bool MayRewrite(std::string_view seq, char final) {
  if (seq.size() == 2) return final == 'c';
  switch (final) {
    case 'H':
    case 'f':
    case 'd':
    case 'J':
    case 'r':
    case 'h':
    case 'l':
      return true;
    default:
      return false;
  }
}

void Rewrite(std::string& out, std::vector<Event>& events, std::string_view seq, char final, int n) {
  if (seq.size() == 2) {
    out.append(seq);
    if (final == 'c') events.push_back(FullReset);
    return;
  }
  std::string_view params = seq.substr(2, seq.size() - 3);
  if (!params.empty() && params[0] == '?') {
    out.append(seq);
    if (Event e = AltEvent(params.substr(1), final); e != None) events.push_back(e);
    return;
  }
  if (!PlainParams(params)) {
    out.append(seq);
    return;
  }
  switch (final) {
    case 'H':
    case 'f':  // HVP positions like CUP
    case 'd':
      ClampRow(out, seq, params, final, n);
      return;
    case 'J':
      if (params == "2") {
        out.append(EraseRegion(n));
      } else if (params != "3") {
        out.append(seq);
      }
      return;
    case 'r':
      ClampRegion(out, seq, params, n);
      return;
    default:
      out.append(seq);
      return;
  }
}

}  // namespace

std::string EraseRegion(int rows) {
  std::string out = "\x1b" "7\x1b[1;1H";
  for (int i = 0; i < rows; ++i) out.append("\x1b[2K\x1b[1B");
  out.append("\x1b" "8");
  return out;
}

Output Filter::Feed(std::string_view bytes) {
  std::string joined;
  std::string_view in = bytes;
  if (!pend_.empty()) {
    joined = std::move(pend_);
    pend_.clear();
    joined.append(bytes);
    in = joined;
  }
  Output o;
  if (RemoteRows <= 0) {
    o.bytes.assign(in);
    return o;
  }
  const int n = RemoteRows;
  const std::size_t len = in.size();
  const char* s = in.data();
  o.bytes.reserve(len);
  // Bytes from `copied` on are appended in one piece at the next rewrite or
  // at the end: most sequences pass as they came.
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < len) {
    const void* esc = std::memchr(s + i, csi::kEsc, len - i);
    if (esc == nullptr) break;
    const std::size_t p = static_cast<const char*>(esc) - s;
    const csi::Sequence q = csi::ScanSequence(in.substr(p));
    if (!q.complete) {
      o.bytes.append(in.substr(copied, p - copied));
      const std::string_view tail = in.substr(p);
      if (tail.size() <= kHoldMax) {
        pend_.assign(tail);
      } else {
        o.bytes.append(tail);
      }
      return o;
    }
    const std::string_view seq = in.substr(p, q.length);
    if (MayRewrite(seq, static_cast<char>(q.final))) {
      o.bytes.append(in.substr(copied, p - copied));
      Rewrite(o.bytes, o.events, seq, static_cast<char>(q.final), n);
      copied = p + q.length;
    }
    i = p + q.length;
  }
  o.bytes.append(in.substr(copied));
  return o;
}

}  // namespace vantel::screen_clamp
