#include "cli/internal/screen_text/view_style/view_style.h"

#include <algorithm>
#include <mutex>

#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/terminal/term_color/term_color.h"

namespace vantel::view_style {

namespace {

// Set once at start-up before any drawing thread exists, read by every
// composer draw; the lock costs nothing there and keeps a late setter safe.
std::mutex& bandMu() {
  static std::mutex mu;
  return mu;
}

std::string& band() {
  static std::string b(kDefaultInputBand);
  return b;
}

std::string joinKeys(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& k : keys) {
    if (k.empty()) continue;
    if (!out.empty()) out += " \u00b7 ";
    out += k;
  }
  return out;
}

int shift(int channel, int by) { return std::clamp(channel + by, 0, 255); }

std::string repeat(std::string_view s, int n) {
  std::string out;
  if (n <= 0) return out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string wrap(std::string_view style, std::string_view text) {
  std::string out;
  out.reserve(style.size() + text.size() + kReset.size());
  out += style;
  out += text;
  out += kReset;
  return out;
}

}  // namespace

std::string InputBand() {
  std::lock_guard<std::mutex> lock(bandMu());
  return band();
}

void SetInputBand(std::string b) {
  std::lock_guard<std::mutex> lock(bandMu());
  band() = std::move(b);
}

std::string Bar(std::string_view title, const std::vector<std::string>& keys) {
  std::string out = wrap(kAccent, title);
  const std::string joined = joinKeys(keys);
  if (!joined.empty()) {
    out += "    ";
    out += wrap(kDim, joined);
  }
  return out;
}

std::string Key(std::string_view name, std::string_view key) {
  std::string out(name);
  out += " (";
  out += key;
  out += ')';
  return out;
}

std::string Marker(bool selected) {
  if (!selected) return "  ";
  return wrap(kAccent, glyph::Now().Cursor) + " ";
}

std::string Row(bool selected, std::string_view style, std::string_view text) {
  const std::string_view st = selected ? kAccent : style;
  std::string out = Marker(selected);
  if (st.empty()) {
    out += text;
  } else {
    out += wrap(st, text);
  }
  return out;
}

std::string Rule(int n) { return wrap(kDim, repeat(glyph::Now().Rule, n)); }

std::string RuleFaint(int n) { return wrap(kFaintRule, repeat(glyph::Now().Rule, n)); }

std::string Dashed(int n) { return wrap(kDashedRule, repeat(glyph::Now().Dash, n)); }

std::string Focus(std::string_view text) { return wrap(kFocusBackground, text); }

std::string SectionLabel(std::string_view icon, std::string_view label) {
  std::string text = " ";
  if (!icon.empty()) {
    text += icon;
    text += ' ';
  }
  text += label;
  text += ' ';
  return wrap(kDim, text);
}

std::string Tab(std::string_view label, bool active) {
  std::string text;
  if (!active) text += ' ';
  text += label;
  text += ' ';
  return wrap(active ? kActiveTab : kDim, text);
}

std::string InputBandFor(std::string_view background) {
  const term_color::RGB c = term_color::ParseRGB(background);
  if (!c.ok) return std::string(kDefaultInputBand);
  const int luma = 299 * c.R + 587 * c.G + 114 * c.B;
  const int by = luma < 128000 ? 28 : -24;
  return "\x1b[48;2;" + std::to_string(shift(c.R, by)) + ";" + std::to_string(shift(c.G, by)) + ";" +
         std::to_string(shift(c.B, by)) + "m";
}

}  // namespace vantel::view_style
