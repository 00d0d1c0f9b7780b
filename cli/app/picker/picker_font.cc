// The font attempt's notice on the picker's notice line.
#include "base/select.h"
#include "cli/app/font_attempt/font_attempt.h"
#include "cli/app/picker/picker_run.h"

namespace vantel::app::picker {

void PickerPass::StartFontNotice() {
  PickerPass* self = this;
  StartBackground(shared_, [shared = shared_, self] {
    font_attempt::FontAttempt& attempt = font_attempt::PinnedFontAttempt();
    bool ended = false;
    base::Select sel;
    sel.OnRecv(attempt.Done());
    sel.OnRecv(shared->leaving, [&](auto) { ended = true; });
    sel.OnRecv(shared->ended, [&](auto) { ended = true; });
    sel.Wait();
    if (ended || !attempt.HasNotice()) return;
    // A notice not shown here (the pass ended first) stays for a later pass.
    (void)PostUpdate(shared, [self] {
      std::optional<std::string> line = font_attempt::TakeFontNotice(font_attempt::PinnedFontAttempt());
      if (!line) return;
      self->model_.notice = *line;
      self->Render();
    });
  });
}

}  // namespace vantel::app::picker
