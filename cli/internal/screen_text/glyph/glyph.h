// The 39 named symbols every screen draws (status dots, kind icons, box
// corners), in an emoji form and a plain ASCII form for terminals and
// locales that cannot show the emoji. Start-up makes one current, with
// Use(For(ModeFor(...))), before anything draws; later code reads it through
// Now(). The current set is only replaced at start-up and by one-shot
// printers that run while nothing else draws.
#pragma once

#include <string>
#include <string_view>

namespace vantel::glyph {

// One text per glyph role, each short UTF-8 (possibly empty).
struct Set {
  std::string Pinned;
  std::string Local;
  std::string Remote;
  std::string Idle;
  std::string Live;
  std::string Stopped;
  std::string Self;
  std::string Cursor;
  std::string Rule;
  std::string Dash;
  std::string Sep;
  std::string Question;
  std::string Permission;
  std::string Waiting;
  std::string Done;
  std::string Rest;
  std::string Working;
  std::string Error;
  std::string TUI;
  std::string Agent;
  std::string App;
  std::string AllSessions;
  std::string NoRecord;
  std::string HolderOlder;
  std::string Watched;
  std::string Handoff;
  std::string Notify;
  std::string Write;
  std::string OK;
  std::string Step;
  std::string Warn;
  std::string Fail;
  std::string LinkDown;
  std::string BoxTopLeft;
  std::string BoxTopRight;
  std::string BoxBottomLeft;
  std::string BoxBottomRight;
  std::string BoxSide;
  std::string BoxEdge;

  bool operator==(const Set&) const = default;
};

enum Mode { ModeEmoji = 0, ModeText = 1 };

// The variant for this run: VANTEL_ICONS ("text" or "emoji", blanks and case
// ignored) wins; otherwise a locale that is not UTF-8 (the first non-empty
// of LC_ALL, LC_CTYPE, LANG) or a plain terminal type (empty, dumb, linux,
// vt100, vt102, vt220, any case) gives the text set.
Mode ModeFor(std::string_view icons, std::string_view lcAll, std::string_view lcCtype, std::string_view lang,
             std::string_view term);

// The text set for ModeText, the emoji set for any other mode.
Set For(Mode mode);

// Makes a copy of set the current set.
void Use(const Set& set);

// The current set (the emoji set until start-up chooses). The set referred
// to never changes: a later Use makes another set current.
const Set& Now();

// Whether the current set is the text set, compared as a whole.
bool TextInForce();

}  // namespace vantel::glyph
