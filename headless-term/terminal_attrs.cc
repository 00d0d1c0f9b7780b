// Character attributes into the cell template, palette overrides and colour
// queries, and the current hyperlink.
#include <mutex>

#include "base/format.h"
#include "headless-term/terminal.h"
#include "headless-term/terminal_attrs.h"

namespace vantel::term {

void Terminal::SetTerminalCharAttributeInternal(const AttributeRequest& req) {
  std::unique_lock lock(mu_);
  ApplyAttribute(template_, req);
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
