#include "cli/app/session/upload_state.h"

namespace vantel::app::session {
namespace {

bool closedNow(const CancelSignal& sig) {
  if (sig.IsNil()) return false;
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

}  // namespace vantel::app::session
