// Character attributes into the cell template, palette overrides and colour
// queries, and the current hyperlink.
#include <mutex>

#include "base/format.h"
#include "headless-term/terminal.h"

namespace vantel::term {

namespace {

void SetUnderline(CellFlags& f, CellFlags style) {
  f = static_cast<CellFlags>((f & ~kUnderlineMask) | style);
}

Color RequestColor(const AttributeRequest& req, int fallback_name) {
  if (req.RGB) return Color::RGB(req.RGB->R, req.RGB->G, req.RGB->B);
  if (req.Index) return Color::Indexed(*req.Index);
  return Color::Named(req.Named.value_or(fallback_name));
}

}  // namespace

void Terminal::SetTerminalCharAttributeInternal(const AttributeRequest& req) {
  std::unique_lock lock(mu_);
  SetCharAttributeLocked(req);
}

void Terminal::SetCharAttributeLocked(const AttributeRequest& req) {
  term::Cell& t = template_.Cell;
  CellFlags& f = t.Flags;
  auto clear = [&f](CellFlags bits) { f = static_cast<CellFlags>(f & ~bits); };
  switch (req.Code) {
    case 0: {
      // Colours, underline colour and flags; the hyperlink is not part of it.
      template_ = CellTemplate{};
      break;
    }
    case 1: f |= CellFlagBold; break;
    case 2: f |= CellFlagDim; break;
    case 3: f |= CellFlagItalic; break;
    case 4: SetUnderline(f, CellFlagUnderline); break;
    case 5: SetUnderline(f, CellFlagDoubleUnderline); break;
    case 6: SetUnderline(f, CellFlagCurlyUnderline); break;
    case 7: SetUnderline(f, CellFlagDottedUnderline); break;
    case 8: SetUnderline(f, CellFlagDashedUnderline); break;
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
    case 22: t.Fg = RequestColor(req, kNamedForeground); break;
    case 23: t.Bg = RequestColor(req, kNamedBackground); break;
    case 24:
      if (!req.RGB && !req.Index && !req.Named) {
        t.UnderlineColor = Color();
      } else {
        t.UnderlineColor = RequestColor(req, kNamedForeground);
      }
      break;
    default:
      break;
  }
}

void Terminal::SetColorInternal(int index, Color color) {
  std::unique_lock lock(mu_);
  colors_[index] = color;
}

void Terminal::ResetColorInternal(int index) {
  std::unique_lock lock(mu_);
  colors_.erase(index);
}

void Terminal::SetDynamicColorInternal(const std::string& prefix, int index, const std::string& terminator) {
  RGBA8 c;
  {
    std::shared_lock lock(mu_);
    auto it = colors_.find(index);
    if (it != colors_.end()) {
      c = ResolveDefaultColor(it->second, true);
    } else if (index < 0 || index >= 256) {
      // The default colours are answered only once a program has set them.
      return;
    } else {
      c = Palette()[static_cast<std::size_t>(index)];
    }
  }
  WriteResponse(base::Sprintf("\x1b]%s;rgb:%02x/%02x/%02x%s", prefix, static_cast<int>(c.R),
                              static_cast<int>(c.G), static_cast<int>(c.B), terminator));
}

void Terminal::SetHyperlinkInternal(const std::optional<term::Hyperlink>& link) {
  std::unique_lock lock(mu_);
  if (!link) {
    current_hyperlink_ = 0;
    return;
  }
  current_hyperlink_ =
      hyperlinks_.Intern(*link, [this](std::vector<bool>& used) { CollectHyperlinks(used); });
}

}  // namespace vantel::term
