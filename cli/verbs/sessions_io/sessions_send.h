// `sessions send`: text and named keys typed into a session without a
// terminal. The text goes first and, a moment later, the keys and the
// Enter, through the handle of a headless attach of the session on this
// machine when one runs, else as session.input on a control connection.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/conn.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/verbs/sessions_io/sessions_sub_verb.h"

namespace vantel::verbs::sessions_io {

// The bytes of a comma-separated key list, then CR with enter. A piece that
// is no key name fails with "unknown key %q (known: …)".
base::Result<std::string> BuildTail(bool enter, std::string_view keys);

struct InputParts {
  std::string body;  // the text, or standard input's bytes
  std::string tail;  // the keys, then the Enter
};
base::Result<InputParts> BuildInputParts(const std::vector<std::string>& words, bool enter, std::string_view keys,
                                         base::Reader* stdin_reader, bool use_stdin);

// A run whose text arrived and whose keys did not.
struct PartialDeliveryError {
  base::Error err;
  bool has_enter = false;
  bool has_keys = false;
};

// The input writer of one connection and the way to close it.
struct InputWriter {
  std::function<base::Error(std::string_view sid, std::string_view bytes)> write;
  std::function<void()> close;
};
using HandleConnFn =
    std::function<base::Result<std::shared_ptr<base::Conn>>(std::string_view gateway_fp, std::string_view sid)>;
using DaemonInputFn = std::function<base::Result<InputWriter>()>;
using PauseFn = std::function<void(base::Duration)>;

// The running attach's handle for a gateway and session, on the default
// path; the replaceable step that send and read dial first.
HandleConnFn& HandleConnStep();
// The pause between text and keys (a plain sleep).
PauseFn& SendPauseStep();

// The writer on one connection: each write under a 5 s deadline.
InputWriter InputWriterOn(std::shared_ptr<base::Conn> conn);
base::Result<InputWriter> OpenInputWriter(const HandleConnFn& attach, const DaemonInputFn& daemon,
                                          std::string_view gateway_fp, std::string_view sid);
base::Error SendInputPartsViaDialers(const HandleConnFn& attach, const DaemonInputFn& daemon, const PauseFn& pause,
                                     std::string_view gateway_fp, std::string_view sid, std::string_view body,
                                     std::string_view tail);

// The line after "<program>: " and the exit code of a failed delivery.
std::pair<std::string, int> ExplainSendError(const base::Error& err);

}  // namespace vantel::verbs::sessions_io
