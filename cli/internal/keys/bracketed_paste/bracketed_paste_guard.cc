// ModeGuard: the local terminal's mode 2004 belongs to the client.
#include "cli/internal/keys/bracketed_paste/bracketed_paste.h"

#include <cstring>
#include <optional>
#include <string>

#include "base/strings_scan.h"
#include "cli/internal/terminal/csi/csi.h"

namespace vantel::bracketed_paste {

// Named apart from the other files' helpers: the sources build as one unit.
namespace guard {
namespace {

constexpr std::size_t kGuardTailMax = 64;
constexpr char kEsc = 0x1B;
constexpr std::string_view kModeOn = "\x1b[?2004h";
// A string terminator: an ESC that does nothing of its own.
constexpr std::string_view kEndEscape = "\x1b\\";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsModeParam(char c) { return IsDigit(c) || c == ';'; }

// A parameter naming mode 2004, leading zeros included: the terminal reads
// the number, not the text.
bool IsMode2004(std::string_view p) {
  if (p.empty()) return false;
  for (char c : p) {
    if (!IsDigit(c)) return false;
  }
  const std::size_t nz = p.find_first_not_of('0');
  return nz != std::string_view::npos && p.substr(nz) == "2004";
}

// The parameters without mode 2004 (and without empty ones, which name no
// mode); nullopt when 2004 is not among them.
std::optional<std::string> WithoutMode(std::string_view params) {
  std::string kept;
  bool named = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = params.find(';', start);
    const std::string_view p = params.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (IsMode2004(p)) {
      named = true;
    } else if (!p.empty()) {
      if (!kept.empty()) kept.push_back(';');
      kept.append(p);
    }
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (!named) return std::nullopt;
  return kept;
}

// Where an unfinished sequence that may still set or reset the mode, or be
// a full reset, begins at the end of s: a lone ESC, ESC [, or ESC [ ? with
// only digits and semicolons after it. s.size() when there is none, or when
// it is longer than the tail limit (that one is never recognised).
std::size_t GuardTail(std::string_view s) {
  const std::size_t n = s.size();
  const std::size_t look = n < kGuardTailMax ? n : kGuardTailMax;
  const void* last = ::memrchr(s.data() + (n - look), kEsc, look);
  if (last == nullptr) return n;
  const std::size_t q = static_cast<const char*>(last) - s.data();
  const std::string_view rest = s.substr(q);
  if (rest.size() == 1) return q;
  if (rest[1] != '[') return n;
  if (rest.size() == 2) return q;
  if (rest[2] != '?') return n;
  for (std::size_t j = 3; j < rest.size(); ++j) {
    if (!IsModeParam(rest[j])) return n;
  }
  return q;
}

// Whether the bytes just before at are an unfinished escape sequence that
// the ESC at at abandons: a lone ESC, or ESC [ with parameter and
// intermediate bytes; `carried` says whether the chunk before began one
// that runs on into these bytes. Cutting the sequence at at out would let
// that one run on into what follows it. The walk back never passes an ESC,
// so all the walks of a chunk cover it at most once.
bool DanglesBefore(std::string_view s, std::size_t at, bool carried) {
  std::size_t k = at;
  while (k > 0 && csi::IsParamOrIntermediate(static_cast<unsigned char>(s[k - 1]))) --k;
  if (k == 0) return carried;
  if (k == at && s[k - 1] == kEsc) return true;
  return k >= 2 && s[k - 1] == '[' && s[k - 2] == kEsc;
}

// The next full reset (ESC c) at or after from, or npos.
std::size_t FindFullReset(std::string_view s, std::size_t from) {
  for (;;) {
    const std::size_t at = base::strings::IndexPair(s, from, kEsc, "c");
    if (at == std::string_view::npos || at + 1 >= s.size()) return std::string_view::npos;
    if (s[at + 1] == 'c') return at;
    from = at + 1;
  }
}

}  // namespace
}  // namespace guard

using guard::DanglesBefore;
using guard::FindFullReset;
using guard::GuardTail;
using guard::IsModeParam;
using guard::WithoutMode;
using guard::kEndEscape;
using guard::kModeOn;

// Only two kinds of sequence matter, ESC [ ? and ESC c, so the walk jumps
// from one to the next and copies nothing unless one of them has to change.
void ModeGuard::Filter(std::string& bytes) {
  std::lock_guard lk(mu_);
  if (!pending_.empty()) {
    bytes.insert(0, pending_);
    pending_.clear();
  }
  const std::size_t tail = GuardTail(bytes);
  if (tail < bytes.size()) {
    pending_.assign(bytes, tail, std::string::npos);
    bytes.resize(tail);
  }
  const std::string_view body = bytes;
  const std::size_t n = body.size();
  std::string out;
  bool changed = false;
  std::size_t copied = 0;
  std::size_t priv = csi::FindIntro(body, 0, '[', '?');
  std::size_t reset = FindFullReset(body, 0);
  while (priv != std::string_view::npos || reset != std::string_view::npos) {
    if (reset < priv) {
      // A full reset leaves the terminal without bracketed paste.
      out.append(body, copied, reset + 2 - copied);
      out.append(kModeOn);
      copied = reset + 2;
      changed = true;
      reset = FindFullReset(body, reset + 2);
      continue;
    }
    std::size_t j = priv + 3;
    while (j < n && IsModeParam(body[j])) ++j;
    if (j == n) break;  // unfinished and too long to hold: it passes
    const char f = body[j];
    if (f == 'h' || f == 'l' || f == 'r') {
      if (std::optional<std::string> kept = WithoutMode(body.substr(priv + 3, j - priv - 3))) {
        out.append(body, copied, priv - copied);
        if (!kept->empty()) {
          out.append("\x1b[?").append(*kept).push_back(f);
        } else if (DanglesBefore(body, priv, dangling_)) {
          out.append(kEndEscape);  // still ends the sequence before, as the ESC did
        }
        copied = j + 1;
        changed = true;
      }
    }
    const std::size_t next = f == guard::kEsc ? j : j + 1;
    priv = csi::FindIntro(body, next, '[', '?');
    if (reset != std::string_view::npos && reset < next) reset = FindFullReset(body, next);
  }
  dangling_ = DanglesBefore(body, n, dangling_);
  if (!changed) return;
  out.append(body, copied, std::string_view::npos);
  bytes = std::move(out);
}

void ModeGuard::Reset() {
  std::lock_guard lk(mu_);
  pending_.clear();
  dangling_ = false;
}

}  // namespace vantel::bracketed_paste
