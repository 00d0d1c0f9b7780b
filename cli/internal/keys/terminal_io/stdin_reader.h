// The keyboard input of an interactive process: one thread reads the
// terminal for the whole life of the process and hands each read on, as one
// chunk, through a queue of capacity 0 (every send waits for a receiver, so
// at most one chunk waits in the reader's hand and further input stays in
// the terminal's own buffer). Readers first use up the pending key bytes,
// which start out holding the stray bytes of the start-up probes.
//
// The descriptor may be lent to one thread that waits for keys beside other
// work (an attach's key loop, through Select::OnReadable): it reads the keys
// itself, so that a key costs no hand-over between threads, while the reader
// thread reads nothing. Whoever asks for the queue (Chunks, Start, NextByte,
// and so stdinChunks) takes the descriptor back first, and the thread takes
// it back itself when keys wait while the holder has not polled for
// kLeaseIdle (a holder busy elsewhere, or a reader of the queue that asked
// for it before the lease began).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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
  base::Chan<std::string> Chunks();
  // The queue, for the holder of a lease that keeps it (the holder's select
  // waits on both: the thread sends on it once it has taken the lease back).
  base::Chan<std::string> ChunksLeaseKept() const;

  // Lends the descriptor to the caller until it is taken back, and returns
  // it (for a poll), or -1 when there is none (not started, or ended). Keys
  // the thread had read already join Pending().
  int Lend();
  // Whether the descriptor is lent (a holder lends it again once it was
  // taken back).
  bool Lent() const;
  // The holder tells when it goes into poll on the descriptor (true) and
  // when it comes out, to read or to do something else (false).
  void Polling(bool waiting);
  // What the lent descriptor holds, read once poll has said it is readable;
  // empty when the lease was taken back (the thread reads the keys), at the
  // end of input (the thread then ends the queue) or after a spurious
  // readiness.
  std::string ReadLent();
  // Takes the descriptor back from its holder (nothing when it is not lent).
  void TakeBack();
  // Key bytes received but not consumed yet. Not guarded: one consumer at a
  // time (the probe driver before the reader starts, then whoever reads keys).
  std::string& Pending() { return pending_; }
  bool Ended() const;
  // The next key byte, waiting for input when none is pending; nullopt once
  // the queue is closed (or was never started) and nothing is pending.
  std::optional<unsigned char> NextByte();

 private:
  static constexpr std::chrono::milliseconds kLeaseIdle{50};
  struct Core {
    Core() = default;
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    ~Core();
    void Run();

    base::Chan<std::string> q{0};
    std::atomic<int32_t> ended{0};
    int fd = -1;                      // the reader's own duplicate
    int wake_r = -1, wake_w = -1;     // a lease's start wakes the thread's poll
    std::mutex mu;
    std::condition_variable cv;
    bool lent = false;                // under mu
    bool reading = false;             // under mu: the thread polls, reads or hands over
    bool input_ended = false;         // under mu: a holder's read met the end of input
    std::atomic<std::int64_t> lessee_busy_since{0};  // steady ns; 0 while the holder polls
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
