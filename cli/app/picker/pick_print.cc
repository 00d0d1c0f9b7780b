#include "cli/app/picker/pick_print.h"

#include <atomic>
#include <utility>

#include "base/files.h"
#include "base/json.h"
#include "cli/app/picker/picker_load.h"
#include "cli/internal/sessions/session_flow/session_flow.h"

namespace vantel::app::picker {
namespace {

// The members in the order the line is read by the tools that ask for it.
struct PickLine {
  std::string gw;
  std::string box;
  std::string user;
  std::string sid;
  bool beside = false;
};
VANTEL_JSON(PickLine, (gw, "gw"), (box, "box"), (user, "user"), (sid, "sid"), (beside, "beside"));

std::atomic<bool> g_installed{false};
std::atomic<bool> g_beside{false};

}  // namespace

std::string PickChoiceLine(const PickChoice& c) {
  base::Result<std::string> text =
      base::json::Marshal(PickLine{.gw = c.gw, .box = c.box, .user = c.user, .sid = c.sid, .beside = c.beside});
  // Plain strings and a bool always encode.
  return (text.ok() ? *text : std::string("{}")) + "\n";
}

void InstallPickPrint(std::string path, std::shared_ptr<client_config::Config> cfg) {
  if (path.empty()) return;
  g_installed.store(true);
  if (!cfg) {
    // The box's name comes from the configuration as it was at start.
    cfg = std::make_shared<client_config::Config>();
    (void)client_config::Load(*cfg);
  }
  session_flow::PickPrint() = [path = std::move(path), cfg = std::move(cfg)](
                                  const std::string& gateway, const std::string& user, const std::string& sid) {
    const PickChoice c{.gw = gateway,
                       .box = pickerBoxLabel(gateway, cfg.get()),
                       .user = user,
                       .sid = sid,
                       .beside = g_beside.exchange(false)};
    return base::WriteFile(path, PickChoiceLine(c), 0600);
  };
}

bool PickPrintInstalled() { return g_installed.load(); }

void MarkPickBeside(bool beside) { g_beside.store(beside); }

}  // namespace vantel::app::picker
