#include "cli/internal/routes/liveness/ping_watchdog.h"

#include "base/select.h"
#include "base/strings.h"
#include "core/protocol/pty_frame.h"

namespace vantel::liveness {

namespace {

// "v" then at least three dot-separated decimal numbers; anything after the
// third is ignored.
bool ParseStampedSemver(std::string_view v, std::uint64_t out[3]) {
  if (v.empty() || v[0] != 'v') return false;
  const std::vector<std::string> parts = base::strings::Split(v.substr(1), ".");
  if (parts.size() < 3) return false;
  for (int i = 0; i < 3; ++i) {
    const std::string& p = parts[static_cast<std::size_t>(i)];
    if (p.empty() || p.size() > 18) return false;
    std::uint64_t n = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    out[i] = n;
  }
  return true;
}

}  // namespace

bool SupportsPingPong(std::string_view version) {
  if (version == "dev") return true;
  std::uint64_t v[3];
  if (!ParseStampedSemver(version, v)) return false;
  if (v[0] != 0) return v[0] > 0;
  if (v[1] != 1) return v[1] > 1;
  return v[2] >= 24;
}

PingWatchdog::PingWatchdog(SendPing send_ping, OnDead on_dead)
    : send_ping_(std::move(send_ping)), on_dead_(std::move(on_dead)) {}

void PingWatchdog::Run(const base::Chan<base::Time>& ticks, const Stop& stop_a, const Stop& stop_b) {
  for (;;) {
    bool stopped = false;
    base::Select wait;
    wait.OnRecv(ticks, [&](std::optional<base::Time> t) { stopped = !t.has_value(); })
        .OnRecv(stop_a, [&](std::optional<std::monostate>) { stopped = true; })
        .OnRecv(stop_b, [&](std::optional<std::monostate>) { stopped = true; });
    wait.Wait();
    if (stopped) return;
    if (reset_.exchange(false, std::memory_order_acq_rel)) misses_ = 0;
    if (send_ping_(seq_)) {
      on_dead_(kCausePingMiss);
      return;
    }
    ++seq_;
    if (++misses_ >= kPingMisses) {
      on_dead_(kCausePingMiss);
      return;
    }
  }
}

PingWatchdog::SendPing PingOn(std::shared_ptr<base::Conn> stream) {
  return [stream = std::move(stream)](std::uint64_t seq) { return protocol::WritePing(*stream, seq); };
}

}  // namespace vantel::liveness
