#include "cli/app/host_terminal/host_terminal_activity.h"

#include <mutex>

#include "cli/app/attach/attach_output.h"

namespace vantel::app::host_terminal {
namespace {

struct Bridges {
  std::mutex mu;
  std::shared_ptr<StatusBridge> status;
  std::shared_ptr<LinkBridge> link;
};

Bridges& TheBridges() {
  static Bridges* b = new Bridges;  // never destroyed: a late report may still come
  return *b;
}

std::shared_ptr<LinkBridge> Link() {
  std::lock_guard lock(TheBridges().mu);
  return TheBridges().link;
}

}  // namespace

void StartBridges(attach::AttachSession& s, bool inside, bool trell_mode) {
  attach::AttachSession* raw = &s;  // the bridges go at EndBridges, before the record
  // The bridge's mutex is taken before the output mutex.
  StatusBridge::Write write = [raw](const std::string& bytes) {
    std::lock_guard lk(raw->stdout_mu);
    attach::WriteThrough(*raw, bytes);
  };
  StatusBridge::Held held = [raw] { return raw->pager_open.load(); };
  std::lock_guard lock(TheBridges().mu);
  if (inside) {
    TheBridges().status =
        std::make_shared<StatusBridge>(write, held, [raw] { return raw->pager_open.load() || raw->suppress.load(); });
  }
  if (!trell_mode) return;
  TheBridges().link = std::make_shared<LinkBridge>(write, held);
  attach::DropHooks& h = s.drop.hooks;
  auto down = [](auto inner) {
    return [inner](auto&&... args) {
      if (std::shared_ptr<LinkBridge> l = Link()) l->Down();
      if (inner) inner(std::forward<decltype(args)>(args)...);
    };
  };
  auto up = [](auto inner) {
    return [inner](auto&&... args) {
      if (inner) inner(std::forward<decltype(args)>(args)...);
      if (std::shared_ptr<LinkBridge> l = Link()) l->Up();
    };
  };
  h.show_reconnect_box = down(h.show_reconnect_box);
  h.show_reconnect_box_with = down(h.show_reconnect_box_with);
  h.hide_reconnect_box = up(h.hide_reconnect_box);
  h.retire_reconnect_box = up(h.retire_reconnect_box);
}

void EndBridges() {
  std::shared_ptr<StatusBridge> status;
  std::shared_ptr<LinkBridge> link;
  {
    std::lock_guard lock(TheBridges().mu);
    status = std::move(TheBridges().status);
    link = std::move(TheBridges().link);
  }
  if (status) status->Clear();
  if (link) link->Up();
}

std::shared_ptr<StatusBridge> Status() {
  std::lock_guard lock(TheBridges().mu);
  return TheBridges().status;
}

}  // namespace vantel::app::host_terminal
