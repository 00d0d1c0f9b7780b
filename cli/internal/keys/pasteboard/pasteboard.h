// Board: the system clipboard. This platform has no system pasteboard, so the
// only implementation refuses both operations; copy actions that get that
// error fall back to an OSC 52 clipboard sequence on the local terminal.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "base/result.h"

namespace vantel::pasteboard {

// "pasteboard: no system pasteboard on this OS"
extern const base::Error& kUnsupported;

class Board {
 public:
  virtual ~Board() = default;
  virtual base::Result<std::string> Read() = 0;
  virtual base::Error Write(const std::string& text) = 0;
};

// The implementation of this platform: every call returns kUnsupported.
std::shared_ptr<Board> unsupported();

}  // namespace vantel::pasteboard
