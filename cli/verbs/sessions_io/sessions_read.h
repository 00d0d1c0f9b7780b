// `sessions read`: the last lines of a session's output, from the backlog
// of a headless attach of it on this machine when that can answer, else
// from the daemon; with --raw, the ring's bytes read over a terminal stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "base/result.h"
#include "cli/verbs/sessions_io/sessions_send.h"
#include "cli/verbs/sessions_io/sessions_sub_verb.h"
#include "cli/internal/sessions/attach_handle/follow.h"

namespace vantel::verbs::sessions_io {

// "all" is -1; a decimal count of 0 or more is itself; else
// "-n takes a line count or \"all\", got %q".
base::Result<std::int64_t> ParseTail(std::string_view text);

using OpenControlStreamFn = std::function<base::Result<std::shared_ptr<base::Conn>>()>;
// The text read: the attach's handle first; its backlog refusal or no
// attach sends the read to the daemon.
base::Result<std::string> ReadTextViaDialers(const HandleConnFn& attach, const OpenControlStreamFn& daemon,
                                             std::string_view gateway_fp, std::string_view sid, std::int64_t tail);
// The ring's bytes: a "pty" stream at 120x40, its replay collected until
// live output, a close or the command history, then released. Also the
// template read of `sessions new --like`.
base::Result<std::string> ReadRawViaDialer(const attach_handle::DialRawFn& dial, std::string_view sid);
// Empty when a raw read of a session in this state is allowed (live or
// closed), else the refusal line.
std::string RawReadRefusal(std::string_view address, std::string_view state);

}  // namespace vantel::verbs::sessions_io
