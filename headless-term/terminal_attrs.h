// Internal: one attribute change applied to the template of the characters
// written next. Inline so that the dispatcher's loop over an SGR sequence
// compiles it in place; the hook path applies the same requests through it.
#pragma once

#include "headless-term/actions.h"
#include "headless-term/cell.h"

namespace vantel::term {

[[gnu::always_inline]] inline void ApplyAttribute(CellTemplate& tmpl, const AttributeRequest& req) {
  term::Cell& t = tmpl.Cell;
  CellFlags& f = t.Flags;
  auto set_underline = [&f](CellFlags style) { f = static_cast<CellFlags>((f & ~kUnderlineMask) | style); };
  auto clear = [&f](CellFlags bits) { f = static_cast<CellFlags>(f & ~bits); };
  auto color = [&req](int fallback_name) {
    if (req.RGB) return Color::RGB(req.RGB->R, req.RGB->G, req.RGB->B);
    if (req.Index) return Color::Indexed(*req.Index);
    return Color::Named(req.Named.value_or(fallback_name));
  };
  switch (req.Code) {
    case 0:
      // Colours, underline colour and flags; the hyperlink is not part of it.
      tmpl = CellTemplate{};
      break;
    case 1: f |= CellFlagBold; break;
    case 2: f |= CellFlagDim; break;
    case 3: f |= CellFlagItalic; break;
    case 4: set_underline(CellFlagUnderline); break;
    case 5: set_underline(CellFlagDoubleUnderline); break;
    case 6: set_underline(CellFlagCurlyUnderline); break;
    case 7: set_underline(CellFlagDottedUnderline); break;
    case 8: set_underline(CellFlagDashedUnderline); break;
    case 9: f |= CellFlagBlinkSlow; break;
    case 10: f |= CellFlagBlinkFast; break;
    case 11: f |= CellFlagReverse; break;
    case 12: f |= CellFlagHidden; break;
    case 13: f |= CellFlagStrike; break;
    case 14: clear(CellFlagBold); break;
    case 15: clear(CellFlagBold | CellFlagDim); break;
    case 16: clear(CellFlagItalic); break;
    case 17: clear(kUnderlineMask); break;
    case 18: clear(CellFlagBlinkSlow | CellFlagBlinkFast); break;
    case 19: clear(CellFlagReverse); break;
    case 20: clear(CellFlagHidden); break;
    case 21: clear(CellFlagStrike); break;
    case 22: t.Fg = color(kNamedForeground); break;
    case 23: t.Bg = color(kNamedBackground); break;
    case 24:
      if (!req.RGB && !req.Index && !req.Named) {
        t.UnderlineColor = Color();
      } else {
        t.UnderlineColor = color(kNamedForeground);
      }
      break;
    default:
      break;
  }
}

}  // namespace vantel::term
