// A reader for the frame readers' tests: it hands out its bytes in chunks and
// remembers the largest buffer it was asked to fill, which is what a frame
// reader committed for the payload at that point.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "base/io.h"

namespace vantel::protocol::testutil {

class ChunkReader : public base::Reader {
 public:
  ChunkReader(std::string data, std::size_t chunk) : inner_(std::move(data)), chunk_(chunk) {}
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    largest_ask_ = std::max(largest_ask_, n);
    return inner_.Read(buf, std::min(n, chunk_));
  }
  std::size_t largest_ask() const { return largest_ask_; }

 private:
  base::StringReader inner_;
  std::size_t chunk_;
  std::size_t largest_ask_ = 0;
};

}  // namespace vantel::protocol::testutil
