/*
 * Supplies key bytes from two kinds of source: one fed by a channel of chunks, which can also wait
 * until a deadline, and one that reads a file descriptor directly. Both keep bytes that have
 * arrived but aren't yet taken in a buffer. The escape calls look only at that buffer, so they are
 * meant for the moment after next has returned an ESC: escIsBare tells whether a sequence seems to
 * follow, and drainEscTail drops the rest of it.
 */
#include "cli/internal/key_source/key_source.h"

#include <unistd.h>

#include <cerrno>

#include "base/select.h"
#include "base/timer.h"
#include "cli/internal/key_parse/key_parse.h"
#include "cli/internal/terminal_io/stdin_reader.h"

namespace vantel::key_source {

bool EscIsBareIn(std::string_view pending) {
  return pending.empty() || !key_parse::IsSequenceIntroducer(static_cast<unsigned char>(pending[0]));
}

// The ESC itself is no longer in pending. For "OP" after an ESC the answer is 2 if it is an SS3
// sequence; fewer than two bytes give 0, so nothing is dropped.
std::size_t EscTailLength(std::string_view pending) {
  if (pending.size() < 2) return 0;
  if (pending[0] == '[') return key_parse::ScanCSILen(pending);
  if (key_parse::IsSS3Sequence(pending)) return 2;
  return 0;
}

// Gives null for a source that has no deadline reads.
DeadlineKeySource* AsDeadline(KeySource& keys) { return dynamic_cast<DeadlineKeySource*>(&keys); }

PumpKeySource::PumpKeySource() : keys_(nullptr), clock_(&base::DefaultClock()), stdin_(true) {}

PumpKeySource::PumpKeySource(terminal_io::KeySource& keys, base::Clock& clock)
    : keys_(&keys), clock_(&clock), stdin_(false) {}

terminal_io::KeySource& PumpKeySource::Keys() {
  if (keys_ == nullptr) {
    // The reader starts with the first screen that reads keys.
    (void)terminal_io::stdinChunks();
    keys_ = &terminal_io::Stdin();
  }
  return *keys_;
}

void PumpKeySource::drainEscTail() {
  std::string& p = Keys().Pending();
  p.erase(0, EscTailLength(p));
}

bool PumpKeySource::escIsBare() { return EscIsBareIn(Keys().Pending()); }

void PumpKeySource::flush() {
  terminal_io::KeySource& k = Keys();
  k.Pending().clear();
  const base::Chan<std::string> chunks = k.Chunks();
  if (chunks.IsNil()) return;
  while (chunks.TryRecv()) {
  }
}

std::optional<unsigned char> PumpKeySource::next() { return Keys().NextByte(); }

TimedByte PumpKeySource::nextUntil(base::Time deadline) {
  terminal_io::KeySource& k = Keys();
  std::string& p = k.Pending();
  if (!p.empty()) {
    // Once the deadline has passed, even a waiting byte is reported as a timeout; it stays in the
    // buffer for the next read.
    if (!clock_->Now().Before(deadline)) return {std::nullopt, true};
    const auto b = static_cast<unsigned char>(p.front());
    p.erase(0, 1);
    return {b, false};
  }
  const base::Chan<std::string> chunks = k.Chunks();
  base::Duration left = deadline.Sub(clock_->Now());
  if (left < base::Duration::zero()) left = base::Duration::zero();
  base::Timer timer(left, *clock_);
  TimedByte got;
  bool more = false;  // an empty chunk: wait for the next byte plainly
  base::Select sel;
  sel.OnRecv(timer.C(), [&](std::optional<base::Time>) { got.timed_out = true; });
  sel.OnRecv(chunks, [&](std::optional<std::string> chunk) {
    // A closed channel leaves both fields unset, so the caller sees the end of input and not a
    // timeout.
    if (!chunk) return;
    if (chunk->empty()) {
      more = true;
      return;
    }
    p.insert(0, *chunk);
    got.byte = static_cast<unsigned char>(p.front());
    p.erase(0, 1);
  });
  sel.Wait();
  timer.Stop();
  if (more) return {k.NextByte(), false};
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
    // A read interrupted by a signal is tried again; end of file and other errors both end the
    // input.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
  }
  const auto b = static_cast<unsigned char>(rem_.front());
  rem_.erase(0, 1);
  return b;
}

}  // namespace vantel::key_source
