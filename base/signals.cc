/*
 * Delivers signals as queue values through a pipe. The handler writes the signal's number as one
 * byte, and a detached thread reads the bytes and offers each number to the queues subscribed to
 * it. Subscribing installs the handler for signals not yet handled, and unsubscribing restores the
 * saved disposition once no queue wants the signal. The registry's mutex guards subscribers and
 * dispositions; the handler takes no lock and touches only atomics and the pipe.
 */
#include "base/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vantel::base {

void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa = {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
  });
}

namespace {

// The pipe's write end, or -1 until StartReader has made it; the handler then skips the write.
std::atomic<int> g_signalWrite{-1};

constexpr int kSignals = 65;
// Per signal: arrivals and changes of subscription, counted by two (the
// low bit says whether the signal has subscribers).
std::atomic<std::uint64_t> g_generation[kSignals];

// Moves the count to the next even number, then sets the low bit if watched, so no earlier value
// comes back: 0 becomes 3 on subscribing, 4 on stopping and 7 on subscribing again.
void NoteGeneration(int sig, bool watched) {
  if (sig <= 0 || sig >= kSignals) return;
  std::uint64_t g = g_generation[sig].load();
  while (!g_generation[sig].compare_exchange_weak(g, ((g | 1) + 1) | (watched ? 1 : 0))) {
  }
}

// Runs in whatever code the signal interrupted, so errno is put back as it was. The count moves by
// two to keep the low bit, and moves before the write, so whoever receives the number already
// finds the new generation.
void OnSignal(int sig) {
  const int saved = errno;
  if (sig > 0 && sig < kSignals) g_generation[sig].fetch_add(2);
  const int w = g_signalWrite.load(std::memory_order_relaxed);
  if (w >= 0) {
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t r = ::write(w, &b, 1);
  }
  errno = saved;
}

struct Subscriber {
  Chan<int> ch;
  std::vector<int> signals;
};

struct Registry {
  std::mutex mu;
  std::vector<Subscriber> subs;
  std::map<int, struct sigaction> saved;  // the disposition before our handler, per handled signal
};

Registry& R() {
  static Registry* r = new Registry;  // lives as long as the process and its thread
  return *r;
}

void StartReader() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return;
  ::fcntl(p[1], F_SETFL, ::fcntl(p[1], F_GETFL) | O_NONBLOCK);
  g_signalWrite.store(p[1]);
  std::thread([r = p[0]] {
    unsigned char buf[64];
    for (;;) {
      const ssize_t n = ::read(r, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::lock_guard lk(R().mu);
      for (ssize_t i = 0; i < n; ++i) {
        for (const Subscriber& s : R().subs) {
          for (int sig : s.signals) {
            // A full queue drops the value here, so one slow receiver does not hold up the others
            // while the lock is held.
            if (sig == buf[i]) (void)s.ch.TrySend(sig);
          }
        }
      }
    }
  }).detach();
}

bool Wanted(const Registry& r, int sig) {
  for (const Subscriber& s : r.subs) {
    for (int x : s.signals) {
      if (x == sig) return true;
    }
  }
  return false;
}

}  // namespace

Chan<int> NotifySignals(std::initializer_list<int> signals, std::size_t capacity) {
  static std::once_flag once;
  std::call_once(once, StartReader);
  Chan<int> ch(capacity < 1 ? 1 : capacity);
  Registry& r = R();
  std::lock_guard lk(r.mu);
  r.subs.push_back(Subscriber{ch, std::vector<int>(signals)});
  for (int sig : signals) {
    // Saving again would record OnSignal itself as the earlier disposition.
    if (r.saved.count(sig) != 0) continue;
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(sig, &sa, &old) == 0) {
      r.saved[sig] = old;
      NoteGeneration(sig, true);
    }
  }
  return ch;
}

void StopSignals(const Chan<int>& ch) {
  Registry& r = R();
  std::lock_guard lk(r.mu);
  std::erase_if(r.subs, [&](const Subscriber& s) { return s.ch == ch; });
  for (auto it = r.saved.begin(); it != r.saved.end();) {
    if (Wanted(r, it->first)) {
      ++it;
      continue;
    }
    ::sigaction(it->first, &it->second, nullptr);
    NoteGeneration(it->first, false);
    it = r.saved.erase(it);
  }
}

std::optional<std::uint64_t> SignalGeneration(int sig) {
  if (sig <= 0 || sig >= kSignals) return std::nullopt;
  const std::uint64_t g = g_generation[sig].load();
  if ((g & 1) == 0) return std::nullopt;
  return g;
}

}  // namespace vantel::base
