#include "cli/internal/screen_text/gap_divider/gap_divider.h"

#include "base/format.h"
#include "cli/internal/screen_text/reconnect_box/reconnect_box.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::gap_divider {
namespace {

constexpr std::string_view kFrame = "\x1b[38;2;116;120;128m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kJoin = "  ·  ";

int Width(std::string_view s) { return text_width::String(s); }

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string JoinParts(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += kJoin;
    out += p;
  }
  return out;
}

// The gap's start as the user's clock shows it: the time of day when it is
// today in the local zone, else the date too.
std::string StampPart(base::Time start, base::Time now) {
  if (start.IsZero()) return {};
  start = start.Local();
  now = now.Local();
  const std::string clock = base::Sprintf("%02d:%02d", start.Hour(), start.Minute());
  if (start.Year() == now.Year() && start.Month() == now.Month() && start.Day() == now.Day()) return clock;
  return base::Sprintf("%04d-%02d-%02d ", start.Year(), start.Month(), start.Day()) + clock;
}

std::string SkipPart(std::int64_t skipped, bool known, base::Time start, base::Time now, bool span) {
  if (!known) return "earlier output skipped";
  std::string out = Thousands(skipped) + (skipped == 1 ? " line" : " lines") + " skipped";
  if (span && !start.IsZero()) out += " (" + Duration(now.Sub(start)) + ")";
  return out;
}

}  // namespace

std::string Thousands(std::int64_t n) {
  const bool negative = n < 0;
  // Digits of the magnitude, safe for the smallest value too.
  std::string digits;
  std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + m % 10));
    m /= 10;
  } while (m != 0);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

std::string Duration(base::Duration d) {
  std::int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (secs < 60) return "<1 min";
  struct Unit {
    std::int64_t seconds;
    std::string_view text;
  };
  static constexpr Unit kUnits[] = {{86'400, "d"}, {3'600, "h"}, {60, "min"}};
  std::string out;
  int written = 0;
  for (const Unit& u : kUnits) {
    const std::int64_t count = secs / u.seconds;
    if (count > 0) {
      if (!out.empty()) out += ' ';
      out += base::Sprintf("%d %s", count, u.text);
      secs -= count * u.seconds;
      if (++written == 2) break;
    } else if (written > 0) {
      break;
    }
  }
  return out;
}

std::string FitText(int width, std::int64_t skipped, bool known, base::Time start, base::Time now) {
  const std::string stamp = StampPart(start, now);
  const std::string long_skip = SkipPart(skipped, known, start, now, true);
  const std::string short_skip = SkipPart(skipped, known, start, now, false);
  for (const std::string& c : {JoinParts({stamp, long_skip, "/history to see"}), JoinParts({stamp, long_skip}),
                               JoinParts({stamp, short_skip}), short_skip}) {
    if (Width(c) <= width) return c;
  }
  return short_skip;
}

std::vector<std::string> Render(int width, std::int64_t skipped, bool known, base::Time start, base::Time now) {
  if (width < 7) return {};
  const std::string text = reconnect_box::Clip(FitText(width - 4, skipped, known, start, now), width - 4);
  const int tw = Width(text);
  const int left = (width - tw - 2) / 2;
  const int right = width - tw - 2 - left;
  const std::string frame(kFrame);
  const std::string reset(kReset);
  const std::string rule = Repeat("─", width - 2);
  return {
      frame + "╭" + rule + "╮" + reset,
      frame + "│" + reset + std::string(left, ' ') + text + std::string(right, ' ') + frame + "│" + reset,
      frame + "╰" + rule + "╯" + reset,
  };
}

}  // namespace vantel::gap_divider
