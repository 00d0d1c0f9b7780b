// The relay of the whole-process harness benchmarks: it stands on the
// program's daemon socket and passes every stream on to the stand-in, frame
// by frame from the client, until a harness stream's init line comes; that
// stream is then the benchmark's, to feed faster than the stand-in could.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/conn.h"
#include "base/unix_socket.h"
#include "core/protocol/frame.h"

namespace vantel::bench_rig {

class HarnessRelay {
 public:
  HarnessRelay(std::string listen_path, std::string upstream) : upstream_(std::move(upstream)) {
    auto l = base::ListenUnix(listen_path);
    if (!l.ok()) return;
    listener_ = std::move(*l);
    accept_ = std::thread([this] { AcceptLoop(); });
  }
  ~HarnessRelay() {
    if (listener_) (void)listener_->Close();
    if (accept_.joinable()) accept_.join();
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& c : conns_) (void)c->Close();
    for (std::thread& t : threads_) t.join();
  }
  bool ok() const { return listener_ != nullptr; }
  // The harness stream, once its init line has passed.
  std::shared_ptr<base::Conn> Harness() { return harness_.get_future().get(); }

 private:
  void AcceptLoop() {
    while (true) {
      auto c = listener_->Accept();
      if (!c.ok()) return;
      std::lock_guard<std::mutex> lock(mu_);
      conns_.push_back(*c);
      threads_.emplace_back([this, client = *c] { Serve(client); });
    }
  }
  void Serve(std::shared_ptr<base::Conn> client) {
    auto up = base::DialUnix(upstream_, std::chrono::seconds(5));
    if (!up.ok()) return;
    std::shared_ptr<base::Conn> server = *up;
    {
      std::lock_guard<std::mutex> lock(mu_);
      conns_.push_back(server);
    }
    std::thread back([client, server] {
      char buf[65536];
      while (true) {
        auto n = server->Read(buf, sizeof buf);
        if (!n.ok() || *n == 0 || client->Write(std::string_view(buf, *n))) return;
      }
    });
    while (true) {
      base::Result<std::string> f = protocol::ReadFrameMax(*client, protocol::MaxFrame);
      if (!f.ok()) break;
      if (f->starts_with(R"({"kind":"harness")")) {
        (void)server->Close();
        back.join();
        harness_.set_value(client);
        return;
      }
      if (protocol::WriteFrame(*server, *f)) break;
    }
    (void)server->Close();
    back.join();
  }

  std::string upstream_;
  std::unique_ptr<base::Listener> listener_;
  std::thread accept_;
  std::mutex mu_;
  std::vector<std::shared_ptr<base::Conn>> conns_;
  std::vector<std::thread> threads_;
  std::promise<std::shared_ptr<base::Conn>> harness_;
};

}  // namespace vantel::bench_rig
