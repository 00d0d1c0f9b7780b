// Threads that the process's end waits for.
//
// A caller may stop waiting for a step it started on a thread of its own (a
// dial whose context ended) while the step still runs to its own bound. Such
// a thread must not be running while the process tears down its statics and
// libraries (the crypto library frees its state at exit): it is let go of
// here, and the program joins every such thread before it exits.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace vantel::base {

class ExitJoinedThread {
 public:
  // Runs fn on a thread of its own.
  explicit ExitJoinedThread(std::function<void()> fn);
  ExitJoinedThread(const ExitJoinedThread&) = delete;
  ExitJoinedThread& operator=(const ExitJoinedThread&) = delete;
  // A thread neither joined nor let go of is let go of.
  ~ExitJoinedThread();

  // Waits for fn to return.
  void Join();
  // Leaves the thread to JoinLetGoThreads.
  void LetGo();

 private:
  std::thread thread_;
  std::shared_ptr<bool> done_;  // set, under the registry's lock, once fn returned
};

// Joins every thread let go of, waiting until deadline at most; false when
// some still ran then (the caller ends the process by _exit after flushing
// its output, so nothing is torn down under them).
bool JoinLetGoThreads(std::chrono::steady_clock::time_point deadline);

}  // namespace vantel::base
