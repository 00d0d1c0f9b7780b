/*
 * Follows the shell's directory by picking reports out of output that arrives in arbitrary chunks.
 * Observe puts any held bytes in front of the new chunk, ScanLocked cuts out each finished report,
 * and RecordLocked stores its path if the URL is acceptable and HostMatches knows the host. What
 * is unfinished goes back into carry_ for the next call, so chunks must be fed in stream order.
 * The Locked methods expect mu_ to be held, as it guards both carry_ and path_.
 */
#include "cli/internal/terminal/remote_cwd/remote_cwd.h"

#include <arpa/inet.h>

#include "base/strings.h"
#include "base/strings_scan.h"
#include "cli/internal/terminal/remote_cwd/file_url.h"

namespace vantel::remote_cwd {
namespace {

constexpr std::string_view kStart = "\x1b]7;";

bool IsIPAddress(std::string_view host) {
  const std::string h(host);
  unsigned char buf[16];
  // Only 1 means the text parsed; inet_pton can also return 0 or -1. The 16 bytes are enough for
  // either family.
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

// Where the next report start is in text at or after from, else npos.
std::size_t FindStart(std::string_view text, std::size_t from) {
  while (from < text.size()) {
    // Only an ESC ] may start one: the other sequences, all but every one
    // in colour output, are jumped over.
    const std::size_t at = base::strings::IndexPair(text, from, '\x1b', "]");
    if (at == std::string_view::npos) return std::string_view::npos;
    // The pair alone is not enough: ESC ] 70 ; also gets here and fails on its fourth byte.
    if (text.substr(at, kStart.size()) == kStart) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

// The longest tail (1 to 3 bytes) of text that begins a report start.
std::size_t PartialStartTail(std::string_view text) {
  for (std::size_t n = std::min(text.size(), kStart.size() - 1); n > 0; --n) {
    if (text.substr(text.size() - n) == kStart.substr(0, n)) return n;
  }
  return 0;
}

}  // namespace

std::string FirstLabel(std::string_view host) {
  if (IsIPAddress(host)) return std::string(host);
  const std::size_t dot = host.find('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(host);
  return std::string(host.substr(0, dot));
}

namespace {
std::vector<std::string> Labels(const std::vector<std::string>& hosts) {
  std::vector<std::string> out;
  for (const std::string& h : hosts) {
    if (!h.empty()) out.push_back(FirstLabel(h));
  }
  return out;
}
}  // namespace

Observer::Observer(const std::vector<std::string>& hosts) : hosts_(Labels(hosts)) {}

std::string_view Observer::Observe(std::string_view chunk) {
  if (chunk.empty()) return chunk;
  std::lock_guard lock(mu_);
  if (carry_.empty()) {
    ScanLocked(chunk);
  } else {
    std::string text = std::move(carry_);
    // A moved-from string has no specified content, and ScanLocked leaves carry_ alone when it
    // drops a report, so it must be empty beforehand.
    carry_.clear();
    text.append(chunk);
    ScanLocked(text);
  }
  return chunk;
}

std::string Observer::Path() const {
  std::lock_guard lock(mu_);
  return path_;
}

void Observer::ScanLocked(std::string_view text) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t start = FindStart(text, at);
    if (start == std::string_view::npos) {
      const std::size_t n = PartialStartTail(text.substr(at));
      // With no partial start n is 0 and carry_ becomes empty; a chunk ending in ESC ] keeps those
      // two bytes.
      carry_.assign(text.substr(text.size() - n));
      return;
    }
    const std::size_t body = start + kStart.size();
    // The first BEL or ESC \ after the start ends the report.
    std::size_t end = body;
    std::size_t term = 0;
    for (; end < text.size(); ++end) {
      if (text[end] == '\x07') {
        term = 1;
        break;
      }
      // An ESC as the last byte decides nothing yet: the report is carried whole, and a backslash
      // opening the next chunk then ends it.
      if (text[end] == '\x1b' && end + 1 < text.size() && text[end + 1] == '\\') {
        term = 2;
        break;
      }
    }
    if (term == 0) {
      if (text.size() - start <= kMaxHeld) carry_.assign(text.substr(start));
      return;
    }
    RecordLocked(text.substr(body, end - body));
    at = end + term;
  }
}

void Observer::RecordLocked(std::string_view body) {
  const auto url = ParseURL(body);
  // A refused report leaves the earlier path in place.
  if (!url || url->scheme != "file" || url->path.empty() || !HostMatches(url->hostname)) return;
  path_ = url->path;
}

bool Observer::HostMatches(std::string_view host) const {
  if (host.empty()) return true;
  const std::string label = FirstLabel(host);
  for (const std::string& h : hosts_) {
    if (base::strings::EqualFold(label, h)) return true;
  }
  return false;
}

std::string_view Observe(Observer* observer, std::string_view chunk) {
  return observer == nullptr ? chunk : observer->Observe(chunk);
}

std::string Path(const Observer* observer) { return observer == nullptr ? std::string() : observer->Path(); }

}  // namespace vantel::remote_cwd
