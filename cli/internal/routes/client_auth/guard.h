// The access guard: the one gate of every change to who may reach a box. It
// refuses in a loop-bound run and without an operator at a terminal, and can
// ask the operator "<program>: <change>? [y/N] " on the terminal device.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fd.h"
#include "base/io.h"

namespace vantel::client_auth {

extern const base::Error& kErrLoopBound;     // "LOOP_BOUND_PROJECT is set — ..."
extern const base::Error& kErrNotAtTerminal; // "stdin and stdout are not both a terminal — ..."
extern const base::Error& kErrNotConfirmed;  // "not confirmed"
extern const base::Error& kErrNoTerminalDevice;  // "no /dev/tty — a config edit needs ..."

// The refusal: "<change> refused: <reason>"; unwraps to the reason.
struct AccessRefusal {
  std::string change;
  base::Error reason;
};

struct AccessGuard {
  std::function<std::string(const std::string& name)> getenv;
  std::function<bool()> interactive;
  std::function<bool(const std::string& change)> confirm;

  // Whether the change may go on to its own confirmation.
  base::Error Check(const std::string& change) const;
  // Check, then the given confirmation.
  base::Error ApproveWith(const std::string& change, const std::function<bool(const std::string&)>& confirm) const;
  // ApproveWith the guard's own confirm.
  base::Error Approve(const std::string& change) const;
};

// The program's guard: the process environment, StdinAndStdoutAreTerminals,
// ConfirmOnTTY.
const AccessGuard& OperatorGuard();

// The guard of changes asked about on the terminal device alone (`config
// apply`, `box adopt`): standard input and output may be pipes. Approve
// refuses in a loop-bound run and when the device does not open; otherwise
// the operator's answer on the device decides.
struct TTYGuard {
  std::function<std::string(const std::string& name)> getenv;
  // The terminal device, opened for reading and writing; invalid when none.
  std::function<base::Fd()> open_tty;

  base::Error Approve(const std::string& change) const;
};

// The program's: the process environment and /dev/tty.
const TTYGuard& OperatorTTYGuard();

// Standard input and the output terminal (term_out::outputTerminalFd: the
// terminal behind the output queue while it runs) are both terminals.
bool StdinAndStdoutAreTerminals();
// Asks on /dev/tty; a device that cannot be opened is a no.
bool ConfirmOnTTY(const std::string& change);
// Writes the question to w and reads one line from r: yes for "y" or "yes" in
// any letter case, white space trimmed.
bool ConfirmOn(base::Reader& r, base::Writer& w, const std::string& change);

// The refusal text with the outside-session hint added when it applies.
std::string WithDeviceAgentHint(std::string_view text);

}  // namespace vantel::client_auth
