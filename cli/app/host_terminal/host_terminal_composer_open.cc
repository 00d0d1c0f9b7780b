#include "cli/app/host_terminal/host_terminal_composer_open.h"

#include <mutex>

#include "cli/app/attach/composer_draw.h"
#include "cli/app/host_terminal/host_terminal_host.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/trell/trell_client/trell_client.h"

namespace vantel::app::host_terminal {

bool SpawnTrellComposer(attach::AttachSession& s) {
  std::shared_ptr<ComposerLayer> layer = Layer();
  if (!layer) return false;
  if (base::Error e = layer->Open()) {
    attach::setComposerNotice(s, trell_client::FallbackLine(glyph::Now().Warn, display_text::Clean(e.Text())));
    return false;
  }
  {
    std::lock_guard lk(s.keys.filterMu);
    s.keys.filter.CloseComposer();
  }
  attach::setComposer(s, false, {}, 0);
  return true;
}

void OpenComposerOrLayer(attach::AttachSession& s) {
  if (!SpawnTrellComposer(s)) attach::openComposerFromKey(s);
}

}  // namespace vantel::app::host_terminal
