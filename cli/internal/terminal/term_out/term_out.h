// The terminal output queue. While an attach runs, every byte that any part
// of the process writes to standard output reaches the local terminal
// through one queue: the queue keeps a duplicate of the terminal for itself
// and puts the write end of a pipe on the standard output descriptor; a pump
// thread moves what arrives in the pipe into an in-memory list of chunks and
// a drain thread writes them to the terminal in order, what waits joined
// into one write (up to kWriteMax). A stalled terminal
// never holds up the writers. Past the cap (64 MiB) the oldest chunks are
// dropped whole, and once the queue has run empty the drop callback (a
// repaint request) is called, once for any number of drops.
//
// Writers must write to standard output unbuffered (WriteStdout, Write, or
// write(2) on descriptor 1), never through a buffered stream. Children
// started while the queue runs must get their standard streams set
// explicitly (the terminal is outputTerminalFd()), or they would hold the
// pipe open.
//
// A writer in this process need not go through the pipe: Write hands its
// bytes to the queue itself, after whatever already waits in the pipe, and
// when the queue is idle (nothing waiting, the drain not writing) writes
// them straight to the terminal on its own thread, through a non-blocking
// descriptor of its own on the terminal (a tty or a pipe, opened afresh), so
// that a keystroke's echo costs no hand-over between threads. What the
// terminal does not take at once is queued as any other output: a stalled
// terminal still holds up nobody.
//
// A writer that already has more output at hand (a stream reader with the
// next frames read) holds the queue (Hold, Release): meanwhile nothing is
// written straight, the drain waits until kWriteMax is queued, and the held
// output goes out in writes of that size rather than one per frame. The
// holder releases before it waits for anything (its stream's next read
// above all), so output never waits on input that has not come.
//
// Stream positions count bytes from 0 at the start of the queue in the order
// they entered standard output; a replay watch tells when a stretch of it has
// really been written to the terminal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/chan.h"
#include "base/duration.h"
#include "base/error.h"

namespace vantel::term_out {

inline constexpr int64_t kLimit = int64_t{64} << 20;
inline constexpr std::size_t kChunkMax = 32 << 10;
// The most the drain writes to the terminal at once: what waits, joined up
// to this size and this many chunks.
inline constexpr std::size_t kWriteMax = 256 << 10;
inline constexpr std::size_t kWriteChunks = 256;
inline constexpr base::Duration kStopLimit = 2 * base::kSecond;
// What a streaming writer lets wait in the queue before it waits for the
// terminal (see waitForRoom), and how long the drain may take over one chunk
// before the terminal counts as stalled and writers stop waiting for it.
inline constexpr int64_t kRoom = int64_t{512} << 10;
inline constexpr base::Duration kStallLimit = 250 * base::kMillisecond;

class TermQueue;

// A watched stretch of output, from its opening to its mark. `fire` is
// called exactly once: true when every byte from the opening up to the mark
// was written to the terminal and none was dropped, false otherwise (a drop,
// a newer watch, the drain's end, an abandoned queue). A fire made by a drop
// or by a newer watch runs with the queue's read lock held: it must not call
// position or watchFrom.
class ReplayWatch {
 public:
  int64_t from() const { return from_; }

 private:
  friend class TermQueue;
  int64_t from_ = 0;
  int64_t mark_ = -1;
  bool dropped_ = false;
  int64_t dropEnd_ = 0;
  std::function<void(bool)> fire_;
};

// What the queue holds right now (for tests and diagnostics).
struct Stats {
  int64_t pushed = 0;     // bytes pushed since start, dropped ones included
  int64_t written = 0;    // stream position the drain has written up to
  int64_t queued = 0;     // bytes waiting in the queue
  int64_t maxQueued = 0;  // the largest queued after any push
  std::size_t chunks = 0;
  bool eof = false;      // the pump has ended
  bool drained = false;  // the drain has ended
};

class TermQueue : public std::enable_shared_from_this<TermQueue> {
 public:
  ~TermQueue();
  TermQueue(const TermQueue&) = delete;
  TermQueue& operator=(const TermQueue&) = delete;

  // The duplicate of the terminal the drain writes to.
  int ttyFd() const { return ttyFd_; }
  // The descriptor whose writes the queue carries (standard output).
  int fd() const { return fd_; }
  // Takes s as if it had been written to fd() (see the top of this file);
  // false once the queue has begun to stop, when s was not taken and the
  // caller writes it to fd() itself, which the stop has sealed or given
  // back to the terminal.
  bool Write(std::string_view s);
  // Takes the pieces as Write takes them joined, without joining them
  // first: a frame's leading and trailing sequences go with it unmoved.
  bool Write(std::span<const std::string_view> pieces);
  // Stops the queue (once): unpublishes it, seals the writers (standard
  // output goes to /dev/null), waits at most `limit` for the drain to write
  // what is left (else discards it), then puts the terminal back on the
  // descriptor.
  void stopWithin(base::Duration limit);
  // Opens a watch at the current stream position; an open watch is settled
  // with false.
  std::shared_ptr<ReplayWatch> watchFrom(std::function<void(bool)> fire);
  // The stream position, counting bytes still waiting in the pipe.
  int64_t position();
  // Closes the watched stretch at mark (nothing when the watch has settled).
  void setMark(const std::shared_ptr<ReplayWatch>& w, int64_t mark);
  // Waits while `room` bytes or more wait in the queue and the terminal
  // takes them: a writer with much to write (remote output) holds back, so
  // the queue stays small while the terminal is only slower than the writer
  // and what is read ahead stays with the sender. It does not wait while
  // the drain has been stuck on one chunk for `stall` (a terminal that
  // stopped reading holds up nobody: the cap and its drops take over), nor
  // once the queue stops.
  void waitForRoom(int64_t room = kRoom, base::Duration stall = kStallLimit);
  // Holds the queue until the matching Release (see the top of this file);
  // holds nest. A stop releases every hold.
  void Hold();
  void Release();
  Stats stats() const;

 private:
  friend std::shared_ptr<TermQueue> startTermQueue(int fd, int64_t limit, std::function<void()> onDrop);
  friend class QueueOnlyWrites;
  using Fire = std::function<void()>;
  TermQueue() = default;

  void pump();
  void push(std::string bytes, bool eof);
  void pushLocked(std::string bytes, Fire* fire);
  bool idleLocked() const;
  bool takeableLocked() const;
  void noteWrittenLocked(int64_t end, Fire* fire);
  void movePipeLocked(Fire* fire);
  void movePipe();
  void drain();
  void noteWritten(int64_t end);
  void settleWatch();
  int64_t pipeBacklog() const;
  void sealWriters();
  void abandon();
  Fire takeWatchLocked();
  static Fire settleFn(std::shared_ptr<ReplayWatch> w, bool ok);
  void noteDropLocked(int64_t start, int64_t end, Fire* fire);

  int fd_ = -1;
  int ttyFd_ = -1;
  int r_ = -1;       // the pipe's read end; closed by the pump (under readMu_)
  int wakeFd_ = -1;  // eventfd that ends the pump when the queue is abandoned
  int directFd_ = -1;  // the terminal opened afresh, non-blocking; -1 when it cannot be

  std::mutex readMu_;
  mutable std::mutex mu_;
  std::deque<std::string> chunks_;
  std::deque<int64_t> ends_;
  int64_t pushed_ = 0;
  int64_t written_ = 0;
  std::shared_ptr<ReplayWatch> watch_;
  int64_t queued_ = 0;
  int64_t maxQueued_ = 0;
  int64_t limit_ = kLimit;
  bool dropped_ = false;
  bool discard_ = false;
  bool eof_ = false;
  bool drainDone_ = false;
  bool closeTtyAtExit_ = false;
  bool stopping_ = false;  // stopWithin has begun: Write takes nothing more
  int holds_ = 0;           // Hold calls not yet released
  bool writing_ = false;                              // the drain holds a chunk
  std::chrono::steady_clock::time_point writeStart_;  // when it took it
  std::condition_variable room_;                      // the drain took or wrote a chunk, or ended
  std::function<void()> onDrop_;
  base::Chan<bool> wake_{1};
  base::Chan<bool> done_{0};  // closed when the drain ends
  std::once_flag once_;
};

// Starts the queue on fd with the given cap: none when one is already
// published or a step fails (then fd is untouched).
std::shared_ptr<TermQueue> startTermQueue(int fd, int64_t limit, std::function<void()> onDrop);

// Starts the queue on standard output with the 64 MiB cap and returns the
// function that stops it within 2 s (a no-op when starting failed; calls
// after the first do nothing).
std::function<void()> startTermOut(std::function<void()> onDrop);

// The running queue, or null.
std::shared_ptr<TermQueue> published();
// stopWithin(limit) on the running queue, if any (the program's final
// restore uses 2 s, the exit on a signal 0).
void stopPublished(base::Duration limit);

// The descriptor of the real terminal: the running queue's duplicate, else
// standard output's own. Whoever asks whether standard output is a terminal
// asks it of this descriptor.
int outputTerminalFd();

// While one lives on a thread, that thread's writes through the queue do
// not first look for bytes waiting in the pipe (an ioctl per write): for a
// thread that itself writes only through the queue and whose output keeps
// no order against other threads' straight writes (a stream reader: remote
// output comes when it comes). What waits in the pipe as it begins goes
// first. Scopes nest.
class QueueOnlyWrites {
 public:
  QueueOnlyWrites();
  ~QueueOnlyWrites();
  QueueOnlyWrites(const QueueOnlyWrites&) = delete;
  QueueOnlyWrites& operator=(const QueueOnlyWrites&) = delete;

 private:
  bool was_;
};

// Writes all of s to fd with unbuffered writes (retrying short writes and
// interruptions); when fd is the running queue's, the queue takes s itself
// (TermQueue::Write).
base::Error Write(int fd, std::string_view s);
// Write of the pieces in order, as one write of them joined.
base::Error Write(int fd, std::initializer_list<std::string_view> pieces);
// Write on standard output.
base::Error WriteStdout(std::string_view s);

}  // namespace vantel::term_out
