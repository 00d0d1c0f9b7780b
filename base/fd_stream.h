// A reader and writer over a descriptor owned elsewhere (standard input, an
// opened terminal device).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "base/result.h"

namespace vantel::base {

// Reads retry after EINTR and a read of nothing is kEOF; writes are
// WriteFull. The descriptor is never closed here.
class FdStream final : public Reader, public Writer {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override;
  Error Write(std::string_view data) override;

 private:
  int fd_;
};

}  // namespace vantel::base
