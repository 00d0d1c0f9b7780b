// The locks of an attach's messages: the desk's, the chat's and the side
// panel's. They are never nested, in any order, and none is held while the
// attach's output lock (stdout_mu) is taken: a paint writes the terminal
// under stdout_mu, and no lock of these is held across a paint. Taking one
// of them under stdout_mu is allowed (the view band reads the counts while
// it paints). Debug and sanitizer builds check every lock against this and
// abort, naming both locks, on the first one taken out of order; release
// builds only lock.
#pragma once

#include <mutex>

namespace vantel::app::messages {

enum class MessageLock : int { kDesk = 0, kChat = 1, kPanel = 2 };

// The name of a lock as a violation message says it.
const char* MessageLockName(MessageLock l);

// Whether this build checks the order.
bool MessageLockOrderChecked();

// How many times this thread holds the lock now (0 in builds without the
// check).
int MessageLockDepth(MessageLock l);

// The lock of these this thread holds, if any (builds with the check):
// the output lock's check asks it before stdout_mu is taken.
const char* HeldMessageLock();

// Aborts, in builds with the check, when this thread holds one of the locks
// now: none is held across a daemon call, which may wait on the network
// while the key loop and the paints wait on the lock. `what` names the call
// in the message.
void CheckNoneHeldAcross(const char* what);

// A std::mutex that knows which of the message locks it is.
class MessageMutex {
 public:
  explicit MessageMutex(MessageLock rank) : rank_(rank) {}
  MessageMutex(const MessageMutex&) = delete;
  MessageMutex& operator=(const MessageMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  std::mutex mu_;
  MessageLock rank_;
};

}  // namespace vantel::app::messages
