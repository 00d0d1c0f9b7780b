// prompt-probe: runs the full-screen menus' box prompts in a real terminal,
// reading keys through the process's key pump, and appends each answer to a
// file, so tests can drive the prompts under tmux.
//
//   prompt-probe --out FILE [--width N] STEP...
//
// STEP is confirm, input, below, choice or sheet. Each step draws a box
// titled "step N: STEP" and appends one line: "N confirm yes|no",
// "N input ok TEXT" / "N input cancel", "N choice ok INDEX", "N sheet ok
// INDEX TEXT".
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fd.h"
#include "cli/verbs/box/box_prompter.h"
#include "cli/internal/keys/terminal_io/terminal_io.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: prompt-probe --out FILE [--width N] confirm|input|below|choice|sheet...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantel;
  std::string out_path;
  int width = 0;
  std::vector<std::string> steps;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      out_path = argv[++i];
    } else if (a == "--width" && i + 1 < argc) {
      width = std::atoi(argv[++i]);
    } else if (a == "confirm" || a == "input" || a == "below" || a == "choice" || a == "sheet") {
      steps.push_back(a);
    } else {
      return Usage();
    }
  }
  if (out_path.empty() || steps.empty()) return Usage();
  const int log = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) {
    std::perror("prompt-probe");
    return 1;
  }
  if (width < 1) {
    auto ws = terminal_io::Size(STDOUT_FILENO);
    width = ws.ok() && ws->cols > 0 ? ws->cols : 80;
  }
  auto raw = terminal_io::MakeRaw(STDIN_FILENO);
  if (!raw.ok()) {
    std::fprintf(stderr, "prompt-probe: %s\n", raw.error().Text().c_str());
    return 1;
  }
  // Pastes arrive bracketed, as in the program's own runs.
  (void)base::WriteFull(STDOUT_FILENO, "\x1b[?2004h");
  box_prompter::BoxPrompter p;  // no key source of its own: the process's pump
  p.out = [](std::string_view s) { (void)base::WriteFull(STDOUT_FILENO, s); };
  p.width = width;
  const std::vector<std::string> choices = {"viewer", "writer", "owner"};
  for (std::size_t n = 0; n < steps.size(); ++n) {
    const std::string& step = steps[n];
    p.out("\x1b[H\x1b[2J");
    list_frame::FrameBox box;
    box.title_text = "step " + std::to_string(n + 1) + ": " + step;
    box.panel_lines = {"type and press enter"};
    box.tone = list_frame::kAccent;
    std::string line = std::to_string(n + 1) + " " + step + " ";
    if (step == "confirm") {
      line += p.promptConfirm(box) ? "yes" : "no";
    } else if (step == "input") {
      const box_prompter::PromptText t = p.promptInput("", nullptr, box);
      line += t.ok ? "ok " + t.text : "cancel";
    } else if (step == "below") {
      const box_prompter::PromptText t = p.promptInputBelow("label ", nullptr, {box, "", nullptr});
      line += t.ok ? "ok " + t.text : "cancel";
    } else if (step == "choice") {
      const box_prompter::PromptChoice c = p.promptChoiceBelow("role  ", 0, {box, choices, 0});
      line += c.ok ? "ok " + std::to_string(c.index) : "cancel";
    } else {
      const box_prompter::PromptSheet s = p.promptInputChoice("", nullptr, {box, choices, 0});
      line += s.ok ? "ok " + std::to_string(s.index) + " " + s.text : "cancel";
    }
    (void)base::WriteFull(log, line + "\n");
  }
  p.out("\x1b[?2004l\x1b[H\x1b[2Jdone\r\n");
  (void)(*raw)();
  ::close(log);
  return 0;
}
