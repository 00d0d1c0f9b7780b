#include "cli/internal/terminal/term_title/term_title.h"

#include "base/utf8.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "core/channel/channel.h"

namespace vantel::term_title {

namespace {

constexpr std::string_view kSep = " \u00b7 ";

// Text without control characters: C0, DEL and the C1 range U+0080..U+009F
// (which some terminals act on). Invalid bytes become U+FFFD, so that no raw
// C1 byte survives either.
std::string Clean(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  base::utf8::ForEachRune(s, [&](char32_t r, std::size_t, std::size_t) {
    if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return;
    base::utf8::AppendRune(out, r);
  });
  return out;
}

}  // namespace

std::string SetAskingFor(std::string_view channel_text, bool connected, std::string_view rawName,
                         std::string_view rawGlyph, std::string_view rawWord) {
  std::string name = Clean(rawName);
  const std::string glyph = Clean(rawGlyph);
  const std::string word = Clean(rawWord);
  const bool beta = channel_text == channel::kBetaText;
  if (name.empty()) name = std::string(channel::NamesFor(channel_text).Client);
  if (beta) name = std::string(channel::NamesFor(channel_text).Client) + std::string(kSep) + name;
  std::string asking;
  if (!word.empty()) asking = glyph.empty() ? word : glyph + " " + word;
  if (!asking.empty()) name = asking + std::string(kSep) + name;
  std::string out = "\x1b]2;";
  out += connected ? "\u25cf" : "\u25cb";
  out += " ";
  out += name;
  out += "\x07";
  return out;
}

std::string SetAsking(bool connected, std::string_view name, std::string_view glyph, std::string_view word) {
  return SetAskingFor(build_channel::Text(), connected, name, glyph, word);
}

std::string Set(bool connected, std::string_view name) { return SetAsking(connected, name, "", ""); }

std::string TitleSeq(bool connected, std::string_view title, std::string_view state) {
  if (state.empty()) return SetAsking(connected, title, "", "");
  const glyph::Set g = glyph::Now();
  std::string_view icon;
  if (state == "question") icon = g.Question;
  if (state == "permission") icon = g.Permission;
  if (state == "waiting") icon = g.Waiting;
  return SetAsking(connected, title, icon, state);
}

}  // namespace vantel::term_title
