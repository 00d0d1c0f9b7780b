// The keyboard input of an interactive process: one thread reads the
// terminal for the whole life of the process and hands each read on, as one
// chunk, through a queue of capacity 0 (every send waits for a receiver, so
// at most one chunk waits in the reader's hand and further input stays in
// the terminal's own buffer). Readers first use up the pending key bytes,
// which start out holding the stray bytes of the start-up probes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/chan.h"

namespace vantel::terminal_io {

// One keyboard source: a reader thread over a descriptor, its hand-off queue,
// the pending bytes and the end flag. The process-wide one reads standard
// input (below); tests make their own.
class KeySource {
 public:
  KeySource();
  KeySource(const KeySource&) = delete;
  KeySource& operator=(const KeySource&) = delete;

  // Starts the reader thread on a duplicate of fd (once; later calls return
  // the same queue). The queue is closed when the first read fails (end of
  // input included), after Ended() turned true.
  base::Chan<std::string> Start(int fd);
  // The hand-off queue; Nil before Start.
  base::Chan<std::string> Chunks() const;
  // Key bytes received but not consumed yet. Not guarded: one consumer at a
  // time (the probe driver before the reader starts, then whoever reads keys).
  std::string& Pending() { return pending_; }
  bool Ended() const;
  // The next key byte, waiting for input when none is pending; nullopt once
  // the queue is closed (or was never started) and nothing is pending.
  std::optional<unsigned char> NextByte();

 private:
  struct Core {
    base::Chan<std::string> q{0};
    std::atomic<int32_t> ended{0};
  };
  std::shared_ptr<Core> core_;
  std::atomic<bool> started_{false};
  std::string pending_;
};

// The process-wide source over standard input.
KeySource& Stdin();
// Starts the stdin reader (once) and returns stdinChunkQueue.
base::Chan<std::string> stdinChunks();
// The process-wide pending key bytes (pendingKeys).
std::string& pendingKeys();
// stdinEnded: the stdin reader has ended.
bool stdinEnded();
// The next key byte of standard input (nextKeyByte).
std::optional<unsigned char> nextKeyByte();

}  // namespace vantel::terminal_io
