/*
 * Holds one set of chat counters for the whole process, replaced whole and copied out under one
 * mutex.
 */
#include "cli/internal/messages/chat_panel/chat_panel.h"

#include <mutex>

namespace vantel::chat_panel {
namespace {

std::mutex mu;
ChatCounts current;  // guarded by mu

}  // namespace

ChatCounts Counts() {
  std::lock_guard lock(mu);
  return current;
}

void Publish(const ChatCounts& counts) {
  std::lock_guard lock(mu);
  current = counts;
}

}  // namespace vantel::chat_panel
