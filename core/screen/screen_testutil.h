// Helpers shared by the screen model's tests.
#pragma once

#include <memory>
#include <string>

#include "core/screen/screen.h"

namespace vantel::screen::testutil {

// A cols x rows model fed bytes through its real write path.
inline std::unique_ptr<Model> Fed(int cols, int rows, const std::string& bytes) {
  std::unique_ptr<Model> m = NewVTWithTranscript(cols, rows, nullptr);
  m->Feed(bytes);
  return m;
}

}  // namespace vantel::screen::testutil
