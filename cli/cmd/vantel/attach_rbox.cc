#include "cli/cmd/vantel/attach_rbox.h"

#include <algorithm>
#include <utility>

#include "cli/cmd/vantel/attach_daemon.h"
#include "cli/cmd/vantel/attach_output.h"
#include "cli/cmd/vantel/attach_session.h"
#include "cli/cmd/vantel/attach_stream.h"
#include "cli/internal/pairing/pairing.h"

namespace vantel::cmd {

// The record.

void ReconnectBoxState::show(std::string status) {
  std::lock_guard lk(mu_);
  up_ = true;
  selected_ = -1;
  status_ = std::move(status);
  routes_ = RouteOffer::kUnasked;
}

bool ReconnectBoxState::take() {
  std::lock_guard lk(mu_);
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
  return {status_, std::min(selected_, count - 1)};
}

void ReconnectBoxState::move(int delta, int count) {
  std::lock_guard lk(mu_);
  if (selected_ < 0) {
    selected_ = delta > 0 ? 0 : count - 1;
  } else {
    selected_ += delta;
  }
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

std::optional<std::string> routeStatus(AttachSession& s, std::string_view text) {
  const bool route = std::any_of(std::begin(kRouteStatusPrefixes), std::end(kRouteStatusPrefixes),
                                 [&](std::string_view p) { return text.starts_with(p); });
  if (!route || !s.rbox.state.isUp()) return std::string(text);
  s.rbox.state.setStatus(std::string(text));
  return std::nullopt;
}

std::vector<reconnect_box::Option> reconnectOptions(AttachSession&) { return {}; }

reconnect_box::Model reconnectBoxModel(AttachSession&, int width, int height) {
  reconnect_box::Model m;
  m.Width = width;
  m.Height = height;
  return m;
}

reconnect_box::Model questionBoxModel(std::string status, std::vector<reconnect_box::Option> options, int width,
                                      int height, std::string hint, std::string short_hint) {
  reconnect_box::Model m;
  m.Status = std::move(status);
  m.Options = std::move(options);
  m.Width = width;
  m.Height = height;
  m.Hint = std::move(hint);
  m.ShortHint = std::move(short_hint);
  return m;
}

void showReconnectBox(AttachSession& s) { showReconnectBoxWith(s, "reconnecting…"); }
void showReconnectBoxWith(AttachSession& s, std::string status) { s.rbox.state.show(std::move(status)); }
void paintReconnectStrip(AttachSession&) {}
bool paintReconnectOnly(AttachSession&) { return false; }
void payReconnectBox(AttachSession&) {}
void endReconnectKeys(AttachSession&) {}
void retireReconnectBox(AttachSession& s) { (void)s.rbox.state.take(); }
void hideReconnectBox(AttachSession& s, bool) { (void)s.rbox.state.take(); }
bool applyReconnectEvent(AttachSession&, const key_filter::Event&) { return false; }
void runReconnectOption(AttachSession&, char32_t) {}
void enterBoxModal(AttachSession&) {}
void repairFromBox(AttachSession&) {}

}  // namespace vantel::cmd
