// An ACP harness in a harness attach: it has no terminal, so its transcript
// lines are printed as text (as `harness read` prints them) on the raw
// terminal, after a one-line notice that the attach is view only.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/io.h"
#include "cli/internal/harnesses/acp_transcript/acp_transcript_text.h"

namespace vantel::app::harness_attach {

// "view only · <ref> — acp harness: send with <program> message send h:<ref>".
std::string ACPViewOnlyLine(std::string_view ref);
// Text for a raw terminal: every line feed written as CR LF; nothing for no text.
void WriteTerminalText(base::Writer& out, std::string_view text);

// The renderer of one attach; the stream reader and the attach's thread
// both call in, under its lock.
class ACPAttach {
 public:
  // The notice, on the first call only (each frame read calls it).
  void Announce(base::Writer& out, std::string_view ref);
  // A new stream begins: a partial line of the lost one is dropped (the
  // next stream sends it again from the line offset), and an open message
  // line is ended.
  void Restart(base::Writer& out);
  // Prints the whole lines of payload (a partial one waits for the rest)
  // and gives how many there were.
  int64_t Render(base::Writer& out, std::string_view payload);
  // Typed keys: "acp harness is view only" on a line of its own.
  void RefuseKeys(base::Writer& out);

 private:
  std::mutex mu_;
  acp_transcript::ACPTranscriptText text_;
  std::string pending_;
  bool announced_ = false;
};

}  // namespace vantel::app::harness_attach
