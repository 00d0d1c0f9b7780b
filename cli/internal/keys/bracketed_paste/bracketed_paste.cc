#include "cli/internal/keys/bracketed_paste/bracketed_paste.h"

#include <cstring>

#include "cli/internal/terminal/csi/csi.h"

namespace vantel::bracketed_paste {

namespace {
constexpr std::size_t kTailMax = 64;
constexpr char kEsc = 0x1B;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsParamOrIntermediate(char c) { return c >= 0x20 && c <= 0x3F; }

// Whether one of the semicolon-separated parameters is exactly 2004.
bool Names2004(std::string_view params) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = params.find(';', start);
    const std::string_view p = params.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (p == "2004") return true;
    if (at == std::string_view::npos) return false;
    start = at + 1;
  }
}

// Where the walk would stop at an unfinished sequence: an ESC with fewer
// than 3 bytes after it, or a CSI whose parameter bytes run to the end
// (digits and semicolons for the private form, 0x20..0x3F for others).
std::size_t TailStart(std::string_view s) {
  const std::size_t n = s.size();
  const void* last = ::memrchr(s.data(), kEsc, n);
  if (last == nullptr) return n;
  const std::size_t q = static_cast<const char*>(last) - s.data();
  if (n >= 2 && s[n - 2] == kEsc) return n - 2;
  if (q + 3 > n) return q;
  if (s[q + 1] != '[') return n;
  const bool priv = s[q + 2] == '?';
  for (std::size_t j = q + (priv ? 3 : 2); j < n; ++j) {
    if (priv ? !(IsDigit(s[j]) || s[j] == ';') : !IsParamOrIntermediate(s[j])) return n;
  }
  return q;
}

}  // namespace

// Only private sequences (ESC [ ?) can announce, and none of the sequences
// the walk skips can hide one (they hold no ESC), so the scan looks for the
// rare '?' of ESC [ ? instead of visiting every ESC.
void Detector::Feed(std::string_view chunk) {
  std::lock_guard lk(mu_);
  std::string joined;
  const std::string_view data = csi::TakePending(pending_, chunk, joined);
  const std::size_t tail = TailStart(data);
  const std::string_view body = data.substr(0, tail);
  for (std::size_t p = csi::FindIntro(body, 0, '[', '?'); p != std::string_view::npos;) {
    std::size_t j = p + 3;
    while (IsDigit(data[j]) || data[j] == ';') ++j;  // complete before the tail
    const char f = data[j];
    if ((f == 'h' || f == 'l') && Names2004(data.substr(p + 3, j - p - 3))) {
      announced_ = f == 'h' ? AnnounceOn : AnnounceOff;
    }
    p = csi::FindIntro(body, f == kEsc ? j : j + 1, '[', '?');
  }
  if (tail < data.size() && data.size() - tail <= kTailMax) pending_.assign(data.substr(tail));
}

Announcement Detector::Announced() const {
  std::lock_guard lk(mu_);
  return announced_;
}

bool Detector::Enabled() const { return Announced() == AnnounceOn; }

void Detector::Reset() {
  std::lock_guard lk(mu_);
  announced_ = AnnounceNone;
  pending_.clear();
}

namespace {

bool BeginsMarker(std::string_view s) { return kStart.starts_with(s) || kEnd.starts_with(s); }
bool IsMarker(std::string_view s) { return s == kStart || s == kEnd; }

}  // namespace

// Lets one byte out, unless it would finish a marker with the bytes let out
// before it (a marker's pieces joined around a removed one, or across a
// flush): then it is dropped.
void MarkerStripper::Send(char c, std::string& out) {
  sent_.push_back(c);
  if (IsMarker(sent_)) {
    sent_.pop_back();
    return;
  }
  out.push_back(c);
  // A marker has its only ESC in front: the longest end of what went out
  // that may still grow into one is all of it, or this ESC, or nothing.
  if (!BeginsMarker(sent_)) sent_ = c == kEsc ? std::string(1, kEsc) : std::string();
}

std::string MarkerStripper::Filter(std::string_view keys, bool strip) {
  if (!strip) {
    std::string data = std::move(pending_);
    pending_.clear();
    sent_.clear();
    data.append(keys);
    return data;
  }
  std::string out;
  out.reserve(pending_.size() + keys.size());
  for (const char c : keys) {
    if (!pending_.empty()) {
      pending_.push_back(c);
      if (IsMarker(pending_)) {
        pending_.clear();
        continue;
      }
      if (BeginsMarker(pending_)) continue;
      // No marker after all: the held bytes go, and this one is looked at
      // afresh (it may be the ESC of the next).
      pending_.pop_back();
      for (const char h : pending_) Send(h, out);
      pending_.clear();
    }
    if (c == kEsc) {
      pending_.assign(1, kEsc);
    } else {
      Send(c, out);
    }
  }
  return out;
}

std::string MarkerStripper::Flush() {
  std::string out;
  for (const char h : pending_) Send(h, out);
  pending_.clear();
  return out;
}

std::string Wrap(std::string_view text, bool markers) {
  if (text.empty()) return "\r";
  std::string out;
  out.reserve(text.size() + 13);
  if (!markers) {
    out.append(text);
    return out;
  }
  out.append(kStart);
  for (char c : text) {
    if (c != kEsc) out.push_back(c);
  }
  out.append(kEnd);
  return out;
}

}  // namespace vantel::bracketed_paste
