#include "cli/internal/keys/pasteboard/pasteboard.h"

namespace vantel::pasteboard {

const base::Error& kUnsupported = base::Sentinel("pasteboard: no system pasteboard on this OS");

namespace {
class Unsupported final : public Board {
 public:
  base::Result<std::string> Read() override { return kUnsupported; }
  base::Error Write(const std::string&) override { return kUnsupported; }
};
}  // namespace

std::shared_ptr<Board> unsupported() { return std::make_shared<Unsupported>(); }

}  // namespace vantel::pasteboard
