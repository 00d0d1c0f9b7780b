#include "cli/app/panels/room_panel.h"

#include <memory>

#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/mode_band/mode_band.h"

namespace vantel::app::panels {
namespace {

// A mode band as the panel's one-row form.
class ModeBandPanel final : public prompt_panel::Band {
 public:
  explicit ModeBandPanel(mode_band::Band b) : band_(std::move(b)) {}
  std::string Render(int width) const override { return band_.Render(width); }

 private:
  mode_band::Band band_;
};

}  // namespace

int secondsLeft(base::Duration left) {
  const std::int64_t ns = left.count();
  if (ns <= 0) return 0;
  const std::int64_t sec = base::kSecond.count();
  return static_cast<int>((ns + sec / 2) / sec);
}

prompt_panel::Model panelModel(const write_gate::Panel& p) {
  prompt_panel::Model m;
  m.Title = p.title;
  if (!p.body.empty()) m.Body = {p.body};
  m.Right = p.right;
  m.ShortRight = p.short_right;
  m.Hint = p.hint;
  m.ShortHint = p.short_hint;
  for (const auto& [key, label] : p.options) m.Options.push_back({key, label});
  m.Selected = p.selected;
  return m;
}

std::pair<prompt_panel::Model, bool> roomPanel(base::Duration left, const protocol::SessionEvent& event) {
  const int secs = secondsLeft(left);
  if (event.event == protocol::kEventJoinRequest) {
    prompt_panel::Model m = panelModel(write_gate::JoinRequestPanel(event.from_device, secs));
    m.RightDim = true;
    return {std::move(m), true};
  }
  if (event.event == protocol::kEventTakeRequest) {
    prompt_panel::Model m = panelModel(write_gate::TakeRequestPanel(event.from_device, secs));
    m.RightDim = false;
    m.Selected = 0;
    m.band = std::make_shared<ModeBandPanel>(mode_band::AskBand(display_text::Clean(event.from_device), secs));
    return {std::move(m), true};
  }
  return {prompt_panel::Model{}, false};
}

prompt_panel::Model giveUpPanel(const protocol::SessionEvent& event) {
  prompt_panel::Model m = panelModel(write_gate::GiveUpPanel(event.from_device, event.by_kind));
  m.band = std::make_shared<ModeBandPanel>(mode_band::AskBand(display_text::Clean(event.from_device), -1));
  return m;
}

}  // namespace vantel::app::panels
