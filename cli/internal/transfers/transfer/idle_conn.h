// A transfer stream whose every read and write carries a deadline, so that a
// silent daemon ends the attempt with a typed time-out instead of a hang,
// and whose every failure is sorted into the kinds Retryable reads.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/conn.h"
#include "base/duration.h"
#include "base/io.h"

namespace vantel::transfer {

class IdleConn final : public base::Reader, public base::Writer {
 public:
  // When a wait of d that starts now ends; unset: the steady clock's now + d.
  using DeadlineFn = std::function<base::SteadyTime(base::Duration d)>;

  // verb names the transfer in messages ("upload", "download"); idle bounds
  // each read and write; ack (0 or less: idle) bounds reads once AwaitAck
  // was called.
  IdleConn(std::shared_ptr<base::Conn> conn, std::string verb, base::Duration idle, base::Duration ack = {},
           DeadlineFn deadline = {});

  // A read's time-out is "<verb> timed out: no data from the daemon for
  // <bound>", a write's "<verb> timed out: the daemon accepted no data for
  // <bound>"; the end of stream comes back unchanged; any other failure is a
  // BrokenError around it.
  base::Result<std::size_t> Read(char* buf, std::size_t n) override;
  base::Error Write(std::string_view data) override;
  // From now on reads wait at most the ack bound.
  void AwaitAck() { awaiting_ack_ = true; }

  base::Error Close() { return conn_->Close(); }
  base::Conn& conn() { return *conn_; }

 private:
  base::SteadyTime deadline(base::Duration d) const;
  base::Error classify(const base::Error& err, const char* waiting, base::Duration bound) const;

  std::shared_ptr<base::Conn> conn_;
  std::string verb_;
  base::Duration idle_;
  base::Duration ack_;
  DeadlineFn deadline_;
  bool awaiting_ack_ = false;
};

}  // namespace vantel::transfer
