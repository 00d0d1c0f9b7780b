#include "cli/app/composer/ask_panel.h"

#include "cli/app/attach/attach_session.h"
#include "cli/app/composer/prompt_place.h"
#include "cli/app/panels/room_panel.h"
#include "cli/internal/keys/key_source/key_source.h"

namespace vantel::app::composer {
namespace {

bool AskStopped(const base::Chan<session::Pulse>& ch) {
  if (ch.IsNil()) return false;
  base::ChanStatus st = base::ChanStatus::kOk;
  (void)ch.TryRecv(&st);
  return st == base::ChanStatus::kClosed;
}

}  // namespace

int askPanel(attach::AttachSession& s, key_source::DeadlineKeySource& keys, const PanelBuilder& build,
             std::optional<base::Time> deadline, bool hidesCompose, base::Chan<session::Pulse> stop) {
  base::Clock& clock = *s.keys.clock;
  const auto left = [&] { return deadline ? deadline->Sub(clock.Now()) : base::Duration{}; };
  prompt_panel::Model model = build(left());
  panels::panelSelect sel;
  sel.count = static_cast<int>(model.Options.size());
  sel.selected = model.Selected;
  const std::optional<base::Chan<session::Pulse>> own = openPrompt(s, hidesCompose, /*waiting=*/false, model);
  if (!own) return panels::kPanelTimedOut;
  struct Closer {
    attach::AttachSession& s;
    ~Closer() { closePrompt(s); }
  } closer{s};
  keys.flush();
  const auto refresh = [&](base::Duration l) {
    prompt_panel::Model m = build(l);
    m.Selected = sel.selected;
    repaintPrompt(s, std::move(m));
  };
  int last = -1;
  for (;;) {
    if (AskStopped(stop) || AskStopped(*own)) return panels::kPanelTimedOut;
    if (deadline) {
      const base::Duration l = left();
      if (l <= base::Duration{}) return panels::kPanelTimedOut;
      const int secs = panels::secondsLeft(l);
      if (last >= 0 && secs != last) refresh(l);
      last = secs;
    }
    const panels::PanelStep step = readPanelKey(keys, deadline, sel, clock);
    if (step.done) return step.answer;
    if (step.moved) refresh(left());
  }
}

}  // namespace vantel::app::composer
