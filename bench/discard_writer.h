// A writer that drops what it is given and counts it: the far end of a
// benchmark's output path.
#pragma once

#include <fcntl.h>
#include <unistd.h>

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

// Writes everything to /dev/null through its descriptor, as a program's
// standard output pointed there would.
class NullWriter : public base::Writer {
 public:
  NullWriter() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
  ~NullWriter() override { ::close(fd_); }
  NullWriter(const NullWriter&) = delete;
  NullWriter& operator=(const NullWriter&) = delete;
  base::Error Write(std::string_view data) override {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n <= 0) return base::MakeError("write /dev/null");
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
};

}  // namespace vantel::bench
