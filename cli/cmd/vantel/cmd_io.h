// The program's standard output and standard error as writers, replaceable
// as a pair for in-process tests.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace vantel::cmd {

// Writes everything to a file descriptor, retrying after signals.
class FdWriter : public base::Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  base::Error Write(std::string_view data) override;

 private:
  int fd_;
};

base::Writer& Stdout();
base::Writer& Stderr();

// Sends Stdout() and Stderr() to the given writers for its lifetime.
class ScopedStdio {
 public:
  ScopedStdio(base::Writer* out, base::Writer* err);
  ~ScopedStdio();
  ScopedStdio(const ScopedStdio&) = delete;
  ScopedStdio& operator=(const ScopedStdio&) = delete;

 private:
  base::Writer* old_out_;
  base::Writer* old_err_;
};

}  // namespace vantel::cmd
