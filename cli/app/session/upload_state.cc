/*
 * Keeps the state of one transfer and the keys typed behind a drop, each under its own mutex.
 * begin hands a worker a generation and a signal; a later cancel closes that signal, which the
 * worker sees through gate, while finish returns the state to idle without closing it.
 */
#include "cli/app/session/upload_state.h"

#include <utility>

namespace vantel::app::session {
namespace {

bool closedNow(const CancelSignal& sig) {
  if (sig.IsNil()) return false;
  // Preset to kOk, so an open signal with nothing in it does not count as fired.
  base::ChanStatus st = base::ChanStatus::kOk;
  (void)sig.TryRecv(&st);
  return st == base::ChanStatus::kClosed;
}

}  // namespace

int UploadCtl::State() const {
  std::lock_guard lk(mu_);
  return state_;
}

std::pair<std::uint64_t, CancelSignal> UploadCtl::begin() {
  std::lock_guard lk(mu_);
  state_ = 1;
  cancel_ = CancelSignal(0);
  ++gen_;
  return {gen_, cancel_};
}

std::uint64_t UploadCtl::generation() const {
  std::lock_guard lk(mu_);
  return gen_;
}

void UploadCtl::finish() {
  std::lock_guard lk(mu_);
  state_ = 0;
}

bool UploadCtl::cancel() {
  std::lock_guard lk(mu_);
  if (state_ != 1) return false;
  state_ = 0;
  if (!cancel_.IsNil()) cancel_.Close();
  cancel_ = CancelSignal::Nil();
  return true;
}

bool UploadCtl::cancelGeneration(std::uint64_t gen) {
  {
    std::lock_guard lk(mu_);
    if (gen != gen_) return false;
  }
  return cancel();
}

bool UploadCtl::gate(const CancelSignal& sig) { return closedNow(sig); }

bool TrellUploadQueue::enqueue(std::string_view keys) {
  std::lock_guard lk(mu_);
  if (busy_) queue_.append(keys);
  return busy_;
}

void TrellUploadQueue::hold(std::string_view keys) {
  std::lock_guard lk(mu_);
  busy_ = true;
  queue_.assign(keys);
}

std::string TrellUploadQueue::take() {
  std::lock_guard lk(mu_);
  // busy stays set while the caller writes what it took, so keys typed meanwhile still queue
  // behind it.
  if (queue_.empty()) busy_ = false;
  return std::exchange(queue_, std::string());
}

bool TrellUploadQueue::busy() const {
  std::lock_guard lk(mu_);
  return busy_;
}

}  // namespace vantel::app::session
