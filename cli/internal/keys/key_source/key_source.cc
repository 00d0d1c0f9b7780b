/*
 * Hands out key bytes one at a time, from a chunk queue or directly from a descriptor. Both
 * sources refill a buffer when it runs empty and take bytes from its front. The escape helpers
 * look at that buffer alone, so a screen calls them right after next has returned an ESC, before
 * it reads on. The pump's buffer belongs to someone else, which is how unread keys reach the next
 * screen.
 */
#include "cli/internal/keys/key_source/key_source.h"

#include <unistd.h>

#include <cerrno>

#include "base/select.h"
#include "base/timer.h"
#include "cli/internal/keys/key_parse/key_parse.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"

namespace vantel::key_source {

bool EscIsBareIn(std::string_view pending) {
  return pending.empty() || !key_parse::IsSequenceIntroducer(static_cast<unsigned char>(pending[0]));
}

std::size_t EscTailLength(std::string_view pending) {
  if (pending.size() < 2) return 0;
  // An unfinished CSI gives 0, so nothing is dropped: "[12" stays pending whole.
  if (pending[0] == '[') return key_parse::ScanCSILen(pending);
  if (key_parse::IsSS3Sequence(pending)) return 2;
  return 0;
}

// The pointer form of the cast gives null on a mismatch, where the reference form would throw.
DeadlineKeySource* AsDeadline(KeySource& keys) { return dynamic_cast<DeadlineKeySource*>(&keys); }

PumpKeySource::PumpKeySource() : clock_(&base::DefaultClock()) {}

// Keeps pointers to the source's pending bytes and to the clock, so both must outlive the pump.
PumpKeySource::PumpKeySource(terminal_io::KeySource& keys, base::Clock& clock)
    : chunks_(keys.Chunks()), pending_(&keys.Pending()), clock_(&clock) {}

PumpKeySource::PumpKeySource(base::Chan<std::string> chunks, std::string* pending, base::Clock& clock)
    : chunks_(std::move(chunks)), pending_(pending), clock_(&clock) {}

void PumpKeySource::Bind() {
  // A null pending_ means not bound yet. The default constructor leaves it so, and every operation
  // on the keys calls Bind first.
  if (pending_ != nullptr) return;
  // The reader starts with the first screen that reads keys.
  chunks_ = terminal_io::stdinChunks();
  pending_ = &terminal_io::pendingKeys();
}

void PumpKeySource::drainEscTail() {
  Bind();
  pending_->erase(0, EscTailLength(*pending_));
}

bool PumpKeySource::escIsBare() {
  Bind();
  return EscIsBareIn(*pending_);
}

void PumpKeySource::flush() {
  Bind();
  pending_->clear();
  if (chunks_.IsNil()) return;
  while (chunks_.TryRecv()) {
  }
}

std::optional<unsigned char> PumpKeySource::next() {
  Bind();
  // A loop, since a received chunk may be empty and hold no byte to return.
  while (pending_->empty()) {
    // A queue that never started has no input to wait for.
    if (chunks_.IsNil()) return std::nullopt;
    std::optional<std::string> chunk = chunks_.Recv();
    if (!chunk) return std::nullopt;
    *pending_ = std::move(*chunk);
  }
  const auto b = static_cast<unsigned char>(pending_->front());
  pending_->erase(0, 1);
  return b;
}

TimedByte PumpKeySource::nextUntil(base::Time deadline) {
  Bind();
  std::string& p = *pending_;
  if (!p.empty()) {
    // Checked before the byte is taken, so a late call leaves it pending for the next read.
    if (!clock_->Now().Before(deadline)) return {std::nullopt, true};
    const auto b = static_cast<unsigned char>(p.front());
    p.erase(0, 1);
    return {b, false};
  }
  base::Duration left = deadline.Sub(clock_->Now());
  // The deadline may already have passed, so the wait is held at zero or more.
  if (left < base::Duration::zero()) left = base::Duration::zero();
  base::Timer timer(left, *clock_);
  TimedByte got;
  bool more = false;  // an empty chunk: wait for the next byte plainly
  base::Select sel;
  sel.OnRecv(timer.C(), [&](std::optional<base::Time>) { got.timed_out = true; });
  bool wake_closed = false;
  sel.OnRecv(wake_, [&](std::optional<std::monostate> w) {
    got.timed_out = true;
    // A pulse carries a value; a closed channel does not, and counts as a time out without a wake.
    got.woke = w.has_value();
    wake_closed = !w;
  });
  sel.OnRecv(chunks_, [&](std::optional<std::string> chunk) {
    // The queue was closed: byte stays empty and timed_out false, which is how a caller tells the
    // end of input.
    if (!chunk) return;
    if (chunk->empty()) {
      more = true;
      return;
    }
    // Keeps the rest for later calls: "xyz" returns x and leaves "yz".
    p.insert(0, *chunk);
    got.byte = static_cast<unsigned char>(p.front());
    p.erase(0, 1);
  });
  sel.Wait();
  timer.Stop();
  // A closed channel would end every later wait at once, so it is replaced by the nil one.
  if (wake_closed) wake_ = base::Chan<std::monostate>::Nil();
  if (more) return {next(), false};
  return got;
}

void StdinKeySource::drainEscTail() { rem_.erase(0, EscTailLength(rem_)); }

bool StdinKeySource::escIsBare() { return EscIsBareIn(rem_); }

void StdinKeySource::flush() { rem_.clear(); }

std::optional<unsigned char> StdinKeySource::next() {
  while (rem_.empty()) {
    char buf[16];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      rem_.assign(buf, static_cast<std::size_t>(n));
      break;
    }
    // A signal interrupted the read, which is no end of input; other errors and a read of 0 bytes
    // end it.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
  }
  const auto b = static_cast<unsigned char>(rem_.front());
  rem_.erase(0, 1);
  return b;
}

}  // namespace vantel::key_source
