/*
 * Turns the writer's last input time into the texts of the take-over band, and wraps a rendered
 * band in the bytes that paint the last row. idleFor and typedAgo share sinceInput and shortAgo
 * but differ when the time is unknown: one gives nothing, the other "a moment". The current time
 * is passed in, so no clock is read here.
 */
#include "cli/app/view_core/take_band.h"

#include "base/format.h"
#include "cli/internal/screen_text/mode_band/mode_band.h"

namespace vantel::app::view_core {

std::string shortAgo(base::Duration d) {
  if (d < base::Duration::zero()) d = base::Duration::zero();
  if (d < base::kMinute) return base::Sprintf("%d s", d / base::kSecond);
  if (d < base::kHour) return base::Sprintf("%dm", d / base::kMinute);
  return base::Sprintf("%dh", d / base::kHour);
}

std::optional<base::Duration> sinceInput(const protocol::ModeFrame& frame, base::Time now) {
  if (frame.writer_input_at.empty()) return std::nullopt;
  base::Result<base::Time> at = base::ParseRFC3339(frame.writer_input_at);
  if (!at.ok()) return std::nullopt;
  const base::Duration d = now.Sub(*at);
  // A writer's clock ahead of now counts as 0, which still differs from nullopt, an unknown time.
  return d < base::Duration::zero() ? base::Duration::zero() : d;
}

std::string idleFor(const std::optional<protocol::ModeFrame>& frame, base::Time now) {
  if (!frame) return {};
  const std::optional<base::Duration> d = sinceInput(*frame, now);
  return d ? shortAgo(*d) : std::string();
}

std::string typedAgo(const std::optional<protocol::ModeFrame>& frame, base::Time now) {
  const std::string ago = idleFor(frame, now);
  return ago.empty() ? std::string("a moment") : ago;
}

mode_band::Band takeBandFor(std::string_view label, bool nobody, const std::optional<protocol::ModeFrame>& frame,
                            int held, base::Time now) {
  const std::string device = nobody ? std::string("nobody writes") : std::string(label);
  return mode_band::TakeBand(device, idleFor(frame, now), "", held, /*asking=*/false);
}

mode_band::Band askingBandFor(std::string_view label, const std::optional<protocol::ModeFrame>& frame, int held,
                              base::Time now) {
  return mode_band::TakeBand(mode_band::ShortDevice(label), "", typedAgo(frame, now), held, /*asking=*/true);
}

std::string takeBandRow(const mode_band::Band& band, int cols, int rows) {
  if (cols <= 0 || rows <= 0) {
    cols = 80;
    rows = 24;
  }
  // The row is cleared before the band is written. The literals are split because "\x1b7" would be
  // read as one longer hex escape.
  return base::Sprintf("\x1b" "7\x1b[%d;1H\x1b[2K%s\x1b" "8", rows, band.Render(cols));
}

}  // namespace vantel::app::view_core
