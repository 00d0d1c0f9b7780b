// The uploads' share of the attach record: the attach's one transfer control
// (running or idle, the cancel signal, the generation that tells a current
// outcome from a stale one) and the transfer shown on the composer's status.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/chan.h"
#include "cli/app/session/pulse.h"

namespace vantel::app::session {

// Directions of a shown transfer.
inline constexpr int kTransferUpload = 3;
inline constexpr int kTransferDownload = 4;

// A transfer's cancel signal: closed to cancel.
using CancelSignal = base::Chan<Pulse>;

// The attach's transfer control. Every operation takes its mutex.
class UploadCtl {
 public:
  // 0 idle, 1 running.
  int State() const;
  // Running, a fresh cancel signal (the old one is left open), the next
  // generation.
  std::pair<std::uint64_t, CancelSignal> begin();
  std::uint64_t generation() const;
  // Idle; the signal and the generation stay.
  void finish();
  // When running: idle, the signal closed and dropped; whether it was running.
  bool cancel();
  // cancel, only for the current generation.
  bool cancelGeneration(std::uint64_t gen);
  // Whether the signal has fired, without waiting.
  static bool gate(const CancelSignal& sig);

 private:
  mutable std::mutex mu_;
  int state_ = 0;
  CancelSignal cancel_ = CancelSignal::Nil();
  std::uint64_t gen_ = 0;
};

// The transfer shown on the composer's status row; replaced whole, never
// changed in place.
struct TransferShow {
  std::uint64_t owner = 0;  // the generation of the transfer it belongs to
  int dir = kTransferUpload;
  std::string text;  // empty until the first progress report
};

// The keys typed while a file dropped from trell is being uploaded: held
// back so that they reach the remote after the remote path, in order. The
// key loop queues; the drop's end takes them. Every operation takes mu.
class TrellUploadQueue {
 public:
  // While a drop is being uploaded: keys appended to the queue; whether
  // they were (busy).
  bool enqueue(std::string_view keys);
  // A drop starts: busy, the queue a copy of keys (possibly empty).
  void hold(std::string_view keys);
  // The queued keys, the queue emptied; an empty take ends busy.
  std::string take();
  bool busy() const;

 private:
  mutable std::mutex mu_;
  bool busy_ = false;
  std::string queue_;
};

// The fields of AttachSession this part owns.
struct UploadFields {
  UploadCtl ctl;
  std::atomic<std::shared_ptr<const TransferShow>> transfer;
  // The tag of the paste upload in flight (key loop only).
  int placeholder_start = 0;
  int placeholder_len = 0;
  std::string ref;
  // The trell server this attach's application talks to (may be empty),
  // and the keys held behind a drop from it.
  std::string trell_server;
  TrellUploadQueue trell_up;
};

}  // namespace vantel::app::session
