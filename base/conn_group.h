// The threads that serve a listener's connections, owned so that none
// outlives its server: Close() closes every connection still being served,
// which wakes and fails its blocked calls, and joins every thread. A process
// that ends with such a thread still running would have it touch what the
// exit handlers have already destroyed.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/conn.h"

namespace vantel::base {

class ConnGroup {
 public:
  using ServeFn = std::function<void(std::shared_ptr<Conn>)>;

  ConnGroup() = default;
  ~ConnGroup() { Close(); }
  ConnGroup(const ConnGroup&) = delete;
  ConnGroup& operator=(const ConnGroup&) = delete;

  // Runs serve(conn) on a thread of its own and joins the threads of the
  // connections already served to their end. Once closed, conn is closed
  // instead and nothing runs.
  void Go(std::shared_ptr<Conn> conn, ServeFn serve);

  // Closes the connections being served, waits for their threads, and makes
  // every later Go close its connection. Safe to call more than once and
  // from any thread but a serving one.
  void Close();

  // Closes as Close() does, but lets a connection in the middle of a request
  // finish it first: every blocked read is failed at once (a passed read
  // deadline) and the threads get up to grace to end by themselves. A serve
  // function that sets a read deadline of its own must look for its
  // server's end before it does.
  void CloseAfter(std::chrono::nanoseconds grace);

  // Connections still being served.
  std::size_t Live();

 private:
  struct Entry {
    std::shared_ptr<Conn> conn;
    std::thread thread;
    bool done = false;
  };

  std::mutex mu_;
  std::list<Entry> entries_;
  bool closed_ = false;
};

}  // namespace vantel::base
