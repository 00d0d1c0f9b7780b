/*
 * Keeps the box's visibility, highlight, status and route answer behind one mutex, taken once per
 * call, so each operation is a single step to other threads.
 */
#include "cli/app/session/box_state.h"

#include <algorithm>

namespace vantel::app::session {

void ReconnectBoxState::show(std::string status) {
  std::lock_guard lk(mu_);
  up_ = true;
  selected_ = -1;
  status_ = std::move(status);
  routes_ = RouteOffer::kUnasked;
}

bool ReconnectBoxState::take() {
  std::lock_guard lk(mu_);
  // Read and cleared under one lock, so of two callers closing the box only one gets true.
  const bool was = up_;
  up_ = false;
  selected_ = -1;
  return was;
}

bool ReconnectBoxState::isUp() const {
  std::lock_guard lk(mu_);
  return up_;
}

void ReconnectBoxState::setStatus(std::string status) {
  std::lock_guard lk(mu_);
  status_ = std::move(status);
}

std::pair<std::string, int> ReconnectBoxState::snapshot(int count) const {
  std::lock_guard lk(mu_);
  // Limits only the returned copy; a count of 0 gives -1.
  return {status_, std::min(selected_, count - 1)};
}

void ReconnectBoxState::move(int delta, int count) {
  std::lock_guard lk(mu_);
  if (selected_ < 0) {
    selected_ = delta > 0 ? 0 : count - 1;
  } else {
    selected_ += delta;
  }
  // The highlight stops at the ends instead of wrapping: with 3 choices, 2 + 1 stays 2.
  selected_ = std::clamp(selected_, 0, std::max(count - 1, 0));
  if (count <= 0) selected_ = -1;
}

RouteOffer ReconnectBoxState::routeOffer() const {
  std::lock_guard lk(mu_);
  return routes_;
}

void ReconnectBoxState::noteRouteOffer(bool yes) {
  std::lock_guard lk(mu_);
  routes_ = yes ? RouteOffer::kYes : RouteOffer::kNo;
}

}  // namespace vantel::app::session
