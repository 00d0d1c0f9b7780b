// A stream connection whose writes each carry a deadline that grows with
// their size, and on which a small write (a key) goes before the next write
// of a bulk sender (an upload's frames), riding with the end of the frame
// being written.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/conn.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"

namespace vantel::write_bound {

// How long a write of n bytes may take on a stream whose writes have
// `timeout`: timeout + n × 1 s ÷ 4,096 (integer nanoseconds, toward zero),
// so big frames on slow links keep time while small ones fail fast.
base::Duration WriteBound(base::Duration timeout, std::size_t n);

// A connection whose every write carries a deadline of WriteBound from the
// moment it starts (`now` tells when that is), cleared again once the write
// is done, so no deadline outlives its write; reads and closes pass through.
// Each write is one frame. A small one (a key) waiting goes before the next
// write of a bulk sender (a blob's 64 KiB frames), so it waits at most for
// the frame being written; the writer of that frame writes the waiting ones
// in the same write as its frame's last bytes, so a key is held up neither
// by its thread's wait to be woken on a busy machine nor by a wait for room
// in the socket after the frame.
class WriteBoundConn final : public base::Reader, public base::Writer {
 public:
  using SteadyNow = std::function<base::SteadyTime()>;
  WriteBoundConn(std::shared_ptr<base::Conn> conn, base::Duration timeout, SteadyNow now = nullptr);
  // Every later write goes through `through` (which writes to the stream
  // itself) in place of the stream: set before the first write.
  void WriteThrough(std::shared_ptr<base::Writer> through) { through_ = std::move(through); }

  base::Result<std::size_t> Read(char* buf, std::size_t n) override;
  base::Error Write(std::string_view data) override;
  base::Error Close() { return conn_->Close(); }
  bool closed() const { return conn_->closed(); }

  const std::shared_ptr<base::Conn>& conn() const { return conn_; }
  base::Duration timeout() const { return timeout_; }
  // How many small writes wait for the frame being written.
  std::size_t queued() const;

 private:
  struct Pending {
    std::string_view data;
    base::Error err;
    bool done = false;
  };
  // One write on the stream, under its own deadline.
  base::Error WriteOne(std::string_view data);
  // A bulk frame, the small writes queued while it went with its last
  // bytes; called with mu_ let go, returns with it held.
  base::Error WriteBulk(std::string_view data, std::unique_lock<std::mutex>& lk);
  // Writes every queued small write in order; mu_ is let go around each.
  void DrainLocked(std::unique_lock<std::mutex>& lk);

  std::shared_ptr<base::Conn> conn_;
  std::shared_ptr<base::Writer> through_;
  base::Duration timeout_;
  SteadyNow now_;
  mutable std::mutex mu_;
  std::condition_variable changed_;  // writing_ went false or a queued write is done
  bool writing_ = false;             // a thread holds the stream for its writes
  std::vector<Pending*> queue_;      // small writes waiting, oldest first
};

// Writes of at most this many bytes go before a waiting bulk write.
inline constexpr std::size_t kSmallWrite = 4096;
// The last bytes of a bulk frame, written together with the small writes
// queued while the rest of it went.
inline constexpr std::size_t kBulkTail = 512;

}  // namespace vantel::write_bound
