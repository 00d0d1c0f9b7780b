// The answers a terminal gives to the probes the program sends when it
// starts (cursor position, cursor style, colours), for benchmarks that play
// the terminal on the master side of the program's pty.
#pragma once

#include <string>
#include <string_view>

namespace vantel::bench_rig {

class ProbeAnswers {
 public:
  // Takes what the program wrote; reply(bytes) for each probe seen whole.
  template <typename Reply>
  void Feed(std::string_view got, Reply reply) {
    seen_.append(got);
    Answer("\x1b[6n", "\x1b[1;1R", reply);
    Answer("\x1bP$q q\x1b\\", "\x1bP1$r2 q\x1b\\", reply);
    Answer("\x1b]12;?\x07",
           "\x1b]10;rgb:d0d0/d0d0/d0d0\x07\x1b]11;rgb:1e1e/1e1e/1e1e\x07\x1b]12;rgb:ffff/ffff/ffff\x07", reply);
    // Only the tail can hold the start of a probe cut by a read.
    if (seen_.size() > 4096) seen_.erase(0, seen_.size() - 64);
  }

 private:
  template <typename Reply>
  void Answer(std::string_view query, std::string_view answer, Reply& reply) {
    const std::size_t at = seen_.find(query);
    if (at == std::string::npos) return;
    reply(answer);
    seen_.erase(0, at + query.size());
  }

  std::string seen_;
};

}  // namespace vantel::bench_rig
