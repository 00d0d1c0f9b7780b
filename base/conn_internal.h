// What the socket helpers of this library need from Conn beyond its public
// face: raw calls run under its locks, deadlines and Close. Not for use
// outside base_io.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "base/conn.h"

namespace vantel::base {

struct ConnInternals {
  using IoFn = Conn::IoFn;

  // Enter/Leave as a scope: while entered, the descriptors stay open.
  class Scope {
   public:
    explicit Scope(Conn& c) : c_(c), entered_(c.Enter()) {}
    ~Scope() {
      if (entered_) c_.Leave();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    bool entered() const { return entered_; }

   private:
    Conn& c_;
    bool entered_;
  };

  // Runs op on the read side like Read does (read lock, waits, deadline,
  // Close); returns op's first non-negative result.
  static Result<ssize_t> ReadOp(Conn& c, IoFn op, void* ctx);
  // Under the write lock: runs op once successfully (it sends a first part of
  // data, at least one byte, and says how much), then writes the rest of data.
  static Error WriteAfter(Conn& c, IoFn first, void* ctx, std::string_view data);
};

}  // namespace vantel::base
