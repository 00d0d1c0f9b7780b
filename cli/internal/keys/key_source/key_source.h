// The key sources of the full-screen menus: the one interface through which
// every menu, prompt and picker reads key bytes, with the pump over the
// process-wide stdin reader (bytes one screen leaves unread are the next
// screen's first keys) and a plain reader over a descriptor.
//
// One screen at a time reads keys: a source is owned by the thread that runs
// its screen and takes no lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/chan.h"
#include "base/clock.h"
#include "base/timefmt.h"

namespace vantel::terminal_io {
class KeySource;
}

namespace vantel::key_source {

// Whether an ESC just read stands alone, given the bytes still pending: true
// when none are, or the first is no sequence introducer.
bool EscIsBareIn(std::string_view pending);
// How many pending bytes drainEscTail drops after an ESC: a CSI sequence
// through its final byte, or a two-byte SS3 sequence; 0 when the sequence is
// not complete yet or is neither.
std::size_t EscTailLength(std::string_view pending);

// A source of key bytes.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // After an ESC was read, drops the rest of a CSI or SS3 sequence that is
  // already pending.
  virtual void drainEscTail() = 0;
  // Whether the ESC just read is a key by itself.
  virtual bool escIsBare() = 0;
  // Drops all pending input without waiting for more.
  virtual void flush() = 0;
  // The next key byte, waiting for one; nullopt once input has ended.
  virtual std::optional<unsigned char> next() = 0;
};

struct TimedByte {
  std::optional<unsigned char> byte;  // nullopt: timed out, woken or input ended
  bool timed_out = false;  // also set when woken
  bool woke = false;       // the source's wake channel ended the wait
};

// A source that can also wait with a deadline.
class DeadlineKeySource : public KeySource {
 public:
  // As next, but gives up at the deadline; a deadline already passed wins
  // over pending bytes.
  virtual TimedByte nextUntil(base::Time deadline) = 0;
};

// The deadline form of a source, or null when it has none.
DeadlineKeySource* AsDeadline(KeySource& keys);

// The pump: reads a chunk queue and its pending bytes, by default the
// process's standard input (started on first use), so it keeps no state of
// its own: what one screen leaves pending is the next one's first keys.
class PumpKeySource final : public DeadlineKeySource {
 public:
  PumpKeySource();
  // Over another keyboard source, which the caller has started.
  explicit PumpKeySource(terminal_io::KeySource& keys, base::Clock& clock = base::DefaultClock());
  // Over a screen's own queue of chunks (closed at the end of input) and
  // the pending bytes it shares with the next reader.
  PumpKeySource(base::Chan<std::string> chunks, std::string* pending, base::Clock& clock = base::DefaultClock());

  void drainEscTail() override;
  bool escIsBare() override;
  void flush() override;
  std::optional<unsigned char> next() override;
  TimedByte nextUntil(base::Time deadline) override;
  // A pulse on wake ends a wait of nextUntil early (its screen has
  // something to draw, a resize say), as a timed out wait that woke.
  void WakeOn(base::Chan<std::monostate> wake) { wake_ = std::move(wake); }

 private:
  void Bind();

  base::Chan<std::string> chunks_ = base::Chan<std::string>::Nil();
  base::Chan<std::monostate> wake_ = base::Chan<std::monostate>::Nil();
  std::string* pending_ = nullptr;
  base::Clock* clock_;
};

// Reads a descriptor directly, 16 bytes at a time; no deadline.
class StdinKeySource final : public KeySource {
 public:
  explicit StdinKeySource(int fd) : fd_(fd) {}

  void drainEscTail() override;
  bool escIsBare() override;
  void flush() override;
  std::optional<unsigned char> next() override;

 private:
  int fd_;
  std::string rem_;
};

}  // namespace vantel::key_source
