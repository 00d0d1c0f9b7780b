#include "cli/internal/sessions/take_io/take_text.h"

#include <optional>
#include <string_view>

#include "base/format.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/sessions/take_io/take_io.h"
#include "cli/internal/verb_support/verb_kit/status.h"

namespace vantel::take_io {
namespace {

bool Contains(const base::Error& err, std::string_view text) { return err.Text().find(text) != std::string::npos; }

}  // namespace

std::pair<std::string, int> explainTakeError(const base::Error& err) {
  if (std::optional<std::string> ro = agent_target::ReadOnlyRefusal(err)) return {*ro, 3};
  if (Contains(err, "writer refused")) return {"the current writer refused the take-over", 3};
  if (Contains(err, "take already pending")) return {std::string(verb_kit::WithoutProgram(err.Text())), 3};
  if (Contains(err, "unknown verb")) {
    const std::string_view client = build_channel::Names().Client;
    return {base::Sprintf("the gateway's %s predates session.take; an interactive attach (`%s <addr>`) still takes "
                          "the session over the old way",
                          build_channel::Names().Daemon, client),
            1};
  }
  return {verb_kit::ClassifyChainError(err), 1};
}

std::pair<std::string, int> takeExit(const base::Error& err) {
  if (!err) return {"", 0};
  if (IsTakeCancelled(err)) return {"take cancelled", 130};
  return explainTakeError(err);
}

std::string takesFailText(const base::Error& err) {
  if (Contains(err, "unknown verb")) {
    return base::Sprintf("the gateway's %s predates session.takes and keeps no take log",
                         build_channel::Names().Daemon);
  }
  return verb_kit::ClassifyChainError(err);
}

}  // namespace vantel::take_io
