// The remote shell's working directory, followed from the OSC 7 reports
// (ESC ] 7 ; file://host/path, ended by BEL or ESC \) in its output, so that
// uploads and the attach control socket know where the shell stands. The
// observer never changes the output; it only reads it.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::remote_cwd {

// The longest unfinished report held for the next chunk; a longer one is
// dropped.
inline constexpr std::size_t kMaxHeld = 4096;

// The host name compared with a report's host: an IP address whole, else its
// part before the first dot (the whole name when it has no dot or begins with
// one).
std::string FirstLabel(std::string_view host);

// Fed from the stream's reader thread while Path is read from others.
class Observer {
 public:
  // hosts: the box's host names (empty ones skipped), matched by their first
  // label ignoring case.
  explicit Observer(const std::vector<std::string>& hosts);

  // Scans chunk, carrying an unfinished report to the next call; returns
  // chunk itself.
  std::string_view Observe(std::string_view chunk);
  // The last accepted directory, empty until one was seen.
  std::string Path() const;

 private:
  void ScanLocked(std::string_view text);
  void RecordLocked(std::string_view body);
  bool HostMatches(std::string_view host) const;

  const std::vector<std::string> hosts_;
  mutable std::mutex mu_;
  std::string carry_;
  std::string path_;
};

// Observe and Path of an observer that may be absent: the chunk passes
// through, the path is empty.
std::string_view Observe(Observer* observer, std::string_view chunk);
std::string Path(const Observer* observer);

}  // namespace vantel::remote_cwd
