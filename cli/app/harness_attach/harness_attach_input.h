// The terminal side of a harness attach: raw mode on the alternate screen
// and its restore, and the reader of standard input that hands each read to
// the attach's thread and can be stopped at any moment.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/chan.h"
#include "base/error.h"
#include "base/fd.h"
#include "base/io.h"
#include "base/result.h"

namespace vantel::app::harness_attach {

// What entering writes: the alternate screen, the cursor home, the screen cleared.
inline constexpr std::string_view kEnterSequence = "\033[?1049h\033[H\033[2J";
// What the restore writes: bracketed paste and focus reports off, the
// alternate screen left, the scrolling region reset, every mouse mode and
// encoding off, every kitty keyboard mode popped, the cursor shown; modes
// the harness's program may have turned on in this terminal.
inline constexpr std::string_view kRestoreSequence =
    "\033[?2004l\033[?1004l\033[?1049l\033[r\033[?9l\033[?1000l\033[?1002l\033[?1003l\033[?1005l\033[?1006l"
    "\033[?1015l\033[?1016l\033[<9999u\033[?25h";
// The most one read of standard input takes.
inline constexpr std::size_t kInputChunk = 4096;

// Puts in_fd into raw mode and out on the alternate screen. The restore it
// gives back does its work once however often it is called: the restore
// sequence, then the saved terminal settings (a failure there is ignored).
// A failed raw mode is returned before anything is written.
base::Result<std::function<void()>> EnterHarnessTerminal(int in_fd, base::Writer& out);

// The reader of standard input: one thread that waits in select() on the
// descriptor and a pipe of its own, and offers each read (at most 4 KiB)
// on an unbuffered queue, which it closes when it ends (the end of input,
// a failed read, or Stop). A chunk waits in the queue until the attach
// takes it, and what is typed after it waits in the terminal.
class HarnessInput {
 public:
  static base::Result<std::unique_ptr<HarnessInput>> Start(int fd);
  ~HarnessInput();
  HarnessInput(const HarnessInput&) = delete;
  HarnessInput& operator=(const HarnessInput&) = delete;

  const base::Chan<std::string>& chunks() const { return chunks_; }
  // Stops the reader, whether it waits for input or for the attach to take
  // a chunk, waits for its thread, then closes the pipe. Later calls do nothing.
  void Stop();

  // One read: a chunk, nothing (the pipe woke the wait, or the end of
  // input), or a failure. The reader thread's own step.
  base::Result<std::optional<std::string>> Next();

 private:
  HarnessInput(int fd, base::Fd wake_r, base::Fd wake_w);
  void Run();

  int fd_;
  base::Fd wake_r_;
  base::Fd wake_w_;
  base::Chan<std::string> chunks_{0};
  base::Chan<bool> quit_{0};
  std::thread thread_;
  bool stopped_ = false;
};

}  // namespace vantel::app::harness_attach
