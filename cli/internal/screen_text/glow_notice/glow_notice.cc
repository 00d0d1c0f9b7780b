#include "cli/internal/screen_text/glow_notice/glow_notice.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/format.h"
#include "cli/internal/screen_text/cell_cut/cell_cut.h"
#include "cli/internal/screen_text/text_width/text_width.h"

namespace vantel::glow_notice {
namespace {

constexpr int kMinWidth = 8;
constexpr int kLastStep = 5;
constexpr std::array<int, 3> kFrom = {255, 215, 70};
constexpr std::array<int, 3> kTo = {184, 149, 46};
constexpr base::Duration kStepTime = 200 * base::kMillisecond;
constexpr std::string_view kText = "\x1b[1;38;2;20;20;20m";
constexpr std::string_view kHint = "\x1b[22;38;2;58;49;16m";
constexpr std::string_view kEnd = "\x1b[0m";

int Width(std::string_view s) { return text_width::String(s); }

}  // namespace

std::string Cut(std::string_view text, int width) { return cell_cut::CutRight(text, width); }

std::string FitFrom(std::string_view text, int width) {
  if (Width(text) <= width) return std::string(text);
  return width > 1 ? Cut(text, width) : std::string();
}

std::string Background(int step) {
  step = std::clamp(step, 0, kLastStep);
  std::array<long, 3> c{};
  for (std::size_t i = 0; i < c.size(); ++i) {
    // std::lround rounds halves away from zero.
    c[i] = kFrom[i] + std::lround(static_cast<double>((kTo[i] - kFrom[i]) * step) / kLastStep);
  }
  return base::Sprintf("\x1b[48;2;%d;%d;%dm", c[0], c[1], c[2]);
}

int FadeStep(base::Duration elapsed) {
  if (elapsed < base::Duration(0)) return 0;
  const int phase = static_cast<int>((elapsed / kStepTime) % (2 * (kLastStep + 1)));
  return phase <= kLastStep ? phase : 2 * kLastStep + 1 - phase;
}

std::string Render(const Bar& bar, int width, int step) {
  if (width < kMinWidth) return {};
  const std::string head = " ● " + bar.Kind + "  ";
  const std::string more = bar.More > 0 ? base::Sprintf("  +%d more", bar.More) : std::string();
  std::string hint = bar.Hint.empty() ? std::string() : bar.Hint + " ";
  std::string sender = FitFrom(bar.From, width - Width(head) - Width(more) - Width(hint) - 1);
  if (sender.empty() && !bar.From.empty()) {
    hint.clear();
    sender = FitFrom(bar.From, width - Width(head) - Width(more) - 1);
  }
  const std::string body = Cut(head + sender + more, width - Width(hint));
  std::string out = Background(step);
  out += kText;
  out += body;
  const int fill = width - Width(body) - Width(hint);
  if (fill > 0) out.append(static_cast<std::size_t>(fill), ' ');
  out += kHint;
  out += hint;
  out += kEnd;
  return out;
}

}  // namespace vantel::glow_notice
