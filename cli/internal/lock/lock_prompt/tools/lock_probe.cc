// lock-probe: runs the settings editor's passphrase prompt on the real
// terminal, reading keys through the process's key pump, so tests can drive
// it under tmux.
//
//   lock-probe --out FILE [--trace FILE]
//
// Appends to --out the prompt's message line and then "hash: " with the
// idle-lock hash it left ("hash: none" when empty); --trace gets every byte
// the prompt wrote.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/fd.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"
#include "cli/internal/lock/lock_prompt/lock_prompt.h"

namespace {

// The terminal, and a copy of every byte in the trace file when there is one.
class ScreenWriter : public vantel::base::Writer {
 public:
  explicit ScreenWriter(int trace) : trace_(trace) {}
  vantel::base::Error Write(std::string_view data) override {
    if (trace_ >= 0) (void)vantel::base::WriteFull(trace_, data);
    return vantel::base::WriteFull(STDOUT_FILENO, data);
  }

 private:
  int trace_;
};

int OpenAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantel;
  std::string out_path;
  std::string trace_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--out") {
      out_path = argv[i + 1];
    } else if (a == "--trace") {
      trace_path = argv[i + 1];
    } else {
      out_path.clear();
      break;
    }
  }
  if (out_path.empty() || argc % 2 == 0) {
    std::fprintf(stderr, "usage: lock-probe --out FILE [--trace FILE]\n");
    return 2;
  }
  const int out = OpenAppend(out_path);
  const int trace = trace_path.empty() ? -1 : OpenAppend(trace_path);
  if (out < 0 || (!trace_path.empty() && trace < 0)) {
    std::perror("lock-probe");
    return 1;
  }
  auto raw = terminal_io::MakeRaw(STDIN_FILENO);
  if (!raw.ok()) {
    std::fprintf(stderr, "lock-probe: %s\n", raw.error().Text().c_str());
    return 1;
  }
  // Pastes arrive bracketed, as inside an attach.
  (void)base::WriteFull(STDOUT_FILENO, "\x1b[?2004h\x1b[H\x1b[2Jpassphrase prompt");
  ScreenWriter w(trace);
  key_source::PumpKeySource keys;
  std::string hash;
  const std::string answer = lock_prompt::PromptPassphraseOn(w, keys, hash);
  (void)base::WriteFull(STDOUT_FILENO, "\x1b[?2004l\r\n" + answer + "\r\n");
  (void)(*raw)();
  (void)base::WriteFull(out, answer + "\nhash: " + (hash.empty() ? std::string("none") : hash) + "\n");
  return 0;
}
