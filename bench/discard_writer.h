// A writer that drops what it is given and counts it: the far end of a
// benchmark's output path.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/io.h"

namespace vantel::bench {

class Discard : public base::Writer {
 public:
  base::Error Write(std::string_view data) override {
    bytes += data.size();
    return {};
  }
  std::size_t bytes = 0;
};

}  // namespace vantel::bench
