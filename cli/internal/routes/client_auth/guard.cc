/*
 * Decides whether a change of access or configuration may go ahead, by requiring an operator who
 * answers at a terminal. One guard tests the environment and the standard streams before it asks;
 * the other skips the stream test and asks on a terminal device it opens itself. Both refuse when
 * LOOP_BOUND_PROJECT is set, and both report a refusal through Refuse, with a sentinel as the
 * reason. An empty error means approval.
 */
#include "cli/internal/routes/client_auth/guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "base/conn.h"
#include "base/fd.h"
#include "base/fd_stream.h"
#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/terminal/term_out/term_out.h"

namespace vantel::client_auth {

const base::Error& kErrLoopBound =
    base::Sentinel("LOOP_BOUND_PROJECT is set — a loop-bound session never changes access");
const base::Error& kErrNotAtTerminal =
    base::Sentinel("stdin and stdout are not both a terminal — an access change needs the operator at one");
const base::Error& kErrNotConfirmed = base::Sentinel("not confirmed");
const base::Error& kErrNoTerminalDevice =
    base::Sentinel("no /dev/tty — a config edit needs the operator at a terminal");

namespace {

constexpr std::size_t kLineBuffer = 4096;

base::Error Refuse(const std::string& change, const base::Error& reason) {
  // The reason is passed along as well as printed, so callers can tell the refusals apart without
  // parsing text such as "<change> refused: not confirmed".
  return base::Error::Make(AccessRefusal{change, reason}, change + " refused: " + reason.Text(), {reason});
}

}  // namespace

base::Error AccessGuard::Check(const std::string& change) const {
  // Tested first, so a loop-bound session is refused before any terminal is examined or any
  // question appears.
  if (!getenv("LOOP_BOUND_PROJECT").empty()) return Refuse(change, kErrLoopBound);
  if (!interactive()) return Refuse(change, kErrNotAtTerminal);
  return {};
}

base::Error AccessGuard::ApproveWith(const std::string& change,
                                     const std::function<bool(const std::string&)>& ask) const {
  // The question is put only after the checks pass, so ask can assume an interactive session.
  VANTEL_TRY(Check(change));
  if (!ask(change)) return Refuse(change, kErrNotConfirmed);
  return {};
}

base::Error AccessGuard::Approve(const std::string& change) const { return ApproveWith(change, confirm); }

const AccessGuard& OperatorGuard() {
  static const AccessGuard guard{
      [](const std::string& name) {
        const char* v = std::getenv(name.c_str());
        // An unset variable becomes "", so the guards treat unset and empty alike.
        return std::string(v ? v : "");
      },
      StdinAndStdoutAreTerminals, ConfirmOnTTY};
  return guard;
}

base::Error TTYGuard::Approve(const std::string& change) const {
  if (!getenv("LOOP_BOUND_PROJECT").empty()) return Refuse(change, kErrLoopBound);
  // The device is the process's controlling terminal, so this guard still works with stdin or
  // stdout redirected. The descriptor stays owned by tty, which is declared before the stream and
  // so outlives it.
  base::Fd tty = open_tty();
  if (!tty) return Refuse(change, kErrNoTerminalDevice);
  base::FdStream s(tty.get());
  if (!ConfirmOn(s, s, change)) return Refuse(change, kErrNotConfirmed);
  return {};
}

const TTYGuard& OperatorTTYGuard() {
  static const TTYGuard guard{OperatorGuard().getenv,
                              [] { return base::Fd(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)); }};
  return guard;
}

// While the output queue runs, standard output is its pipe; the operator's
// terminal is the queue's own descriptor.
bool StdinAndStdoutAreTerminals() {
  return ::isatty(STDIN_FILENO) == 1 && ::isatty(term_out::outputTerminalFd()) == 1;
}

bool ConfirmOnTTY(const std::string& change) {
  base::Fd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
  // With no terminal to ask on, the answer is no.
  if (!tty) return false;
  base::FdStream s(tty.get());
  return ConfirmOn(s, s, change);
}

bool ConfirmOn(base::Reader& r, base::Writer& w, const std::string& change) {
  // If the prompt cannot be written, nobody has seen the question, so it counts as declined.
  if (w.Write(base::Sprintf("%s: %s? [y/N] ", build_channel::Names().Client, change))) return false;
  // One line, read a byte at a time so that nothing after it is taken from
  // the terminal; the line is capped at the read buffer's size.
  std::string line;
  char c = 0;
  while (line.size() < kLineBuffer) {
    auto n = r.Read(&c, 1);
    // The end of input or a read error ends the line, and what came before it is still judged:
    // nothing at all means no, while a "y" without a newline means yes.
    if (!n.ok()) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  std::string answer = base::strings::ToLower(base::strings::TrimSpace(line));
  // Only these two words approve, after trimming and lowercasing: " YES" passes, while "yep" or a
  // bare Enter declines.
  return answer == "y" || answer == "yes";
}

std::string WithDeviceAgentHint(std::string_view text) {
  const char* sid = std::getenv("VANTEL_SID");
  // Inside a session the hint would not apply, so the text is returned unchanged.
  if (sid != nullptr && *sid != '\0') return std::string(text);
  // The refusals are recognised by their wording, the first anywhere in the text and the second
  // only as the whole text. Rewording either message where it is produced would silently drop the
  // hint.
  if (base::strings::Contains(text, "a device outside a Vantel session is an agent, and no grant can name it") ||
      text == "only a person can grant") {
    return std::string(text) +
           "\nhint: this shell is outside every Vantel session; open one with vantel (or attach yours with vantel -s "
           "<sid>) and type the command at its prompt";
  }
  return std::string(text);
}

}  // namespace vantel::client_auth
