// Process-wide signal dispositions, and signals delivered as queue values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <initializer_list>

#include "base/chan.h"

namespace vantel::base {

// Ignores SIGPIPE for the whole process, so a write to a closed pipe or socket
// fails with EPIPE instead of killing the program. Idempotent and thread-safe;
// call it at program start (tests call it too). Children started by Spawn get
// the default disposition back.
void IgnoreSigpipe();

// A queue of the given capacity (at least 1) that receives the signal's
// number each time one of the given signals arrives; a signal that comes
// while the queue is full is dropped (merged into those queued). The handler
// only writes the number to a pipe; one thread turns the pipe's bytes into
// queue sends, so nothing else runs in the handler and no thread's signal
// mask matters. While a signal has a subscriber it no longer has its earlier
// disposition.
Chan<int> NotifySignals(std::initializer_list<int> signals, std::size_t capacity = 1);
// Stops feeding a queue returned by NotifySignals; a signal left with no
// subscriber gets back the disposition it had before the first one.
void StopSignals(const Chan<int>& ch);

// A count that moves on each time sig arrives and each time it gains or
// loses its subscribers, while it has any; nullopt while it has none (an
// arrival then goes unseen). What was learnt after reading a value stays
// true while the value stays the same: the window size after a SIGWINCH.
std::optional<std::uint64_t> SignalGeneration(int sig);

}  // namespace vantel::base
