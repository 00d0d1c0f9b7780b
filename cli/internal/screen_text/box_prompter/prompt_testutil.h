// Typed keys for the prompt tests: a pipe holding the bytes, closed after
// them, read through the plain descriptor source.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cli/internal/keys/key_source/key_source.h"

namespace vantel::box_prompter::prompt_testutil {

class Typed {
 public:
  // The bytes must fit the pipe's buffer (64 KiB).
  explicit Typed(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    fd_ = fds[0];
    keys_ = std::make_unique<key_source::StdinKeySource>(fd_);
  }
  ~Typed() { ::close(fd_); }
  Typed(const Typed&) = delete;
  Typed& operator=(const Typed&) = delete;
  key_source::KeySource& keys() { return *keys_; }

 private:
  int fd_ = -1;
  std::unique_ptr<key_source::StdinKeySource> keys_;
};

}  // namespace vantel::box_prompter::prompt_testutil
