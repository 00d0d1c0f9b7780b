// What the trell block shows of the session: one root status report for
// the session's own attention, up to 63 child reports for the programs it
// spawned, and the link report while the stream is down. Only changes are
// written, and nothing while a full-screen view is open.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/attention/attention.h"
#include "core/program_status/program_status.h"

namespace vantel::app::host_terminal {

// Child reports beyond this many are counted on the root's title.
inline constexpr std::size_t kMaxChildren = 63;

// The root record of an attention state (no id).
program_status::Record AttentionReport(const attention::Attention& a);

class StatusBridge {
 public:
  using Write = std::function<void(const std::string& bytes)>;
  using Held = std::function<bool()>;
  // write: the terminal (takes the output mutex, after this bridge's);
  // held: a full-screen view is open; kids_held: that, or the lock screen.
  StatusBridge(Write write, Held held, Held kids_held);

  void Observe(const attention::Attention& a);
  // Replaces the children: the first kMaxChildren by rank are kept, the
  // rest counted.
  void SetChildren(std::vector<program_status::Record> kids);
  // A shell prompt went by: working and blocked children are sent again.
  void PromptMark();
  // Writes what changed while held.
  void Resend();
  // The final clear; nothing is written afterwards.
  void Clear();

 private:
  void flushLocked();

  std::mutex mu_;
  const Write write_;
  const Held held_, kids_held_;
  program_status::Record root_;
  std::size_t more_ = 0;
  // The current children, each with its report encoded once when set.
  struct Kid {
    program_status::Record record;
    std::string bytes;
  };
  std::map<std::string, Kid> kids_;
  std::map<std::string, std::string> sent_;
  std::string last_root_;
  bool closed_ = false;
  bool force_ = false;
};

// The link report: "reconnecting…" on the block while the stream is down.
class LinkBridge {
 public:
  LinkBridge(StatusBridge::Write write, StatusBridge::Held held);
  void Down();
  void Up();
  void Resend();

 private:
  void put(std::string bytes);
  void flushLocked();

  std::mutex mu_;
  const StatusBridge::Write write_;
  const StatusBridge::Held held_;
  std::string want_, last_;
};

}  // namespace vantel::app::host_terminal
