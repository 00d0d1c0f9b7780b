#include "cli/internal/screen_text/glyph/glyph.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "base/strings.h"

namespace vantel::glyph {

namespace {

const Set& emojiSet() {
  static const Set s{
      .Pinned = "\U0001F4CC",
      .Local = "\U0001F4BB",
      .Remote = "\U0001F310",
      .Idle = "\U0001F4A4",
      .Live = "\U0001F7E2",
      .Stopped = "\U0001F6D1",
      .Self = "\U0001F535",
      .Cursor = "\u25B8",
      .Rule = "\u2500",
      .Dash = "\u254C",
      .Sep = "\u00B7",
      .Question = "\u2753",
      .Permission = "\u2757",
      .Waiting = "\u23F3",
      .Done = "\u2705",
      .Rest = "\U0001F4A4",
      .Working = "\U0001F504",
      .Error = "\u274C",
      .TUI = "\U0001F464",
      .Agent = "\U0001F916",
      .App = "\U0001F4F1",
      .AllSessions = "\u2733",
      .NoRecord = "\U0001F47B",
      .HolderOlder = "\U0001F53C",
      .Watched = "\U0001F440",
      .Handoff = "\U0001F500",
      .Notify = "\U0001F514",
      .Write = "\u270E",
      .OK = "\u2713",
      .Step = "->",
      .Warn = "!",
      .Fail = "\u2717",
      .LinkDown = "\u25CB",
      .BoxTopLeft = "\u256D",
      .BoxTopRight = "\u256E",
      .BoxBottomLeft = "\u2570",
      .BoxBottomRight = "\u256F",
      .BoxSide = "\u2502",
      .BoxEdge = "\u2500",
  };
  return s;
}

const Set& textSet() {
  static const Set s{
      .Pinned = "*",
      .Local = "@",
      .Remote = "~",
      .Idle = "-",
      .Live = "+",
      .Stopped = "x",
      .Self = "o",
      .Cursor = ">",
      .Rule = "-",
      .Dash = "-",
      .Sep = "|",
      .Question = "?",
      .Permission = "!",
      .Waiting = ".",
      .Done = "v",
      .Rest = "z",
      .Working = ">",
      .Error = "x",
      .TUI = "T",
      .Agent = "A",
      .App = "M",
      .AllSessions = "",
      .NoRecord = "#",
      .HolderOlder = "^",
      .Watched = "w",
      .Handoff = "h",
      .Notify = "n",
      .Write = "w",
      .OK = "ok",
      .Step = "->",
      .Warn = "!",
      .Fail = "!!",
      .LinkDown = "o",
      .BoxTopLeft = "+",
      .BoxTopRight = "+",
      .BoxBottomLeft = "+",
      .BoxBottomRight = "+",
      .BoxSide = "|",
      .BoxEdge = "-",
  };
  return s;
}

// The current set is written at start-up and by one-shot printers and read
// by every row of every screen, many times a paint. Each set made current
// is kept, never changed or freed (equal ones are made once), so that a
// reader takes the current one by a pointer's load rather than a copy of
// its 39 texts under a lock, and a reference it holds stays good.
std::mutex& setsMu() {
  static std::mutex mu;
  return mu;
}

std::vector<std::unique_ptr<const Set>>& sets() {
  static std::vector<std::unique_ptr<const Set>> all;
  return all;
}

std::atomic<const Set*>& current() {
  static std::atomic<const Set*> at = [] {
    sets().push_back(std::make_unique<const Set>(emojiSet()));
    return sets().back().get();
  }();
  return at;
}

// The first of the three locale variables that is set, as the C library
// chooses.
std::string_view firstSet(std::string_view a, std::string_view b, std::string_view c) {
  if (!a.empty()) return a;
  if (!b.empty()) return b;
  return c;
}

bool utf8Locale(std::string_view locale) {
  const std::string l = base::strings::ToLower(locale);
  return base::strings::Contains(l, "utf-8") || base::strings::Contains(l, "utf8");
}

// Terminal types that cannot be trusted to show emoji or box drawing.
bool plainTerminal(std::string_view term) {
  const std::string t = base::strings::ToLower(term);
  return t.empty() || t == "dumb" || t == "linux" || t == "vt100" || t == "vt102" || t == "vt220";
}

}  // namespace

Mode ModeFor(std::string_view icons, std::string_view lcAll, std::string_view lcCtype, std::string_view lang,
             std::string_view term) {
  const std::string setting = base::strings::ToLower(base::strings::TrimSpace(icons));
  if (setting == "text") return ModeText;
  if (setting == "emoji") return ModeEmoji;
  if (!utf8Locale(firstSet(lcAll, lcCtype, lang))) return ModeText;
  return plainTerminal(term) ? ModeText : ModeEmoji;
}

Set For(Mode mode) { return mode == ModeText ? textSet() : emojiSet(); }

void Use(const Set& set) {
  std::lock_guard<std::mutex> lock(setsMu());
  std::atomic<const Set*>& at = current();
  for (const std::unique_ptr<const Set>& kept : sets()) {
    if (*kept == set) {
      at.store(kept.get(), std::memory_order_release);
      return;
    }
  }
  sets().push_back(std::make_unique<const Set>(set));
  at.store(sets().back().get(), std::memory_order_release);
}

const Set& Now() { return *current().load(std::memory_order_acquire); }

bool TextInForce() { return Now() == textSet(); }

}  // namespace vantel::glyph
