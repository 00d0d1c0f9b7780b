#include "cli/app/harness_view/harness_view_wiring.h"

#include <mutex>

#include "base/format.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/harness_view/harness_command.h"
#include "cli/app/history/history_pager_ui.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"

namespace vantel::app::harness_view {

namespace {

// `/history` of the shown harness: its last lines paged; the session's
// history otherwise.
Composed ComposedHistory(AttachSession& s, const std::string& arg) {
  const std::shared_ptr<ShownHarness> shown = s.harness.shown.load();
  if (!shown) return composer::RunProcessHook(s, session::kActionHistory, arg);
  const auto [width, height] = history::pagerGeometry(s);
  base::Result<history_pager::Pager> pager = harnessHistoryPager(*shown, width, height);
  if (!pager.ok()) {
    history::writeFrame(s, base::Sprintf("\r\n%s: history: %s\r\n", verb_kit::ProgramName(), pager.error().Text()));
    return {};
  }
  history::pageAltScreen(s, std::move(*pager));
  return {};
}

}  // namespace

void InstallHarnessView() {
  static std::once_flag once;
  std::call_once(once, [] {
    composer::ViewDispatchHooks& hooks = composer::ActiveViewDispatchHooks();
    hooks.composed_view = composedView;
    hooks.keeps_open_now = keepsComposerOpenNow;
    hooks.send_text = sendComposedText;
  });
}

void WireHarnessView(const std::shared_ptr<AttachSession>& s) {
  s->dispatch.hooks[session::kActionHistory] = ComposedHistory;
  s->dispatch.hooks[session::kActionSwitch] = composedSwitch;
  s->harness.hooks.pane_writer = [](AttachSession& a) { return paneWriterNow(a); };
}

}  // namespace vantel::app::harness_view
