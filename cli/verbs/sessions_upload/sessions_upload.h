// `vantel sessions upload <addr> <path>`: one local file or folder copied to
// the box of a session without an attach, and the place it landed printed.
// A file goes to the box's dated upload folder (or with --into into a named
// scratch folder, as a paste does); a folder is packed into a temporary
// tar.gz first and sent as an archive. A broken or silent stream is tried
// again, continuing where the daemon stopped; the record of an unfinished
// file upload lets a later run continue it too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "base/timefmt.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/transfers/transfer/transfer_errors.h"
#include "cli/verbs/sessions_io/sessions_sub_verb.h"

namespace vantel::verbs::sessions_upload {

// The sessions table's handlers: the words checked before any identity is
// loaded (usage failures exit 2), then the run (0, or 1 after a message).
sessions_io::SubPrecheck PrecheckSessionsUpload(const std::vector<std::string>& args);
int RunSessionsUpload(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env);

// The test-only seam of the waits between tries, in milliseconds: every
// wait is that long (and the retry line says so).
inline constexpr const char* kRetryWaitEnv = "VANTEL_TEST_UPLOAD_RETRY_MS";

// The replaceable environment of one upload.
struct UploadEnv {
  std::function<base::Result<agent_target::Dialled>()> dial;  // a stream after login, with the hello
  std::function<base::Time()> now;
  std::function<std::string()> suffix;  // 8 lower-case hex digits
  std::function<base::SteadyTime(base::Duration)> deadline;
  std::int64_t maxUpload = 0;  // bytes; 0 or less: no cap
  std::function<std::string(std::string_view name)> tmpArchive;  // empty: none can be made
  std::function<void()> afterCheck;  // optional, after the source is ready
  std::string partsHome;             // empty: no resume records
  transfer::Retry retry;
};
// The environment of a target: its dial, the clock, the configuration's cap,
// the client temporary folder, the per-user folder, five tries.
UploadEnv UploadEnvOf(const agent_target::Target& target, const client_config::Config& cfg);

// Copies the path to the box and reports it: 0, or 1 after a message on err.
int uploadToBox(const std::string& path, const std::string& sid, const std::string& gateway, bool json,
                const std::string& into, UploadEnv env, base::Writer& out, base::Writer& err);

// The destination of a name: with into, intoUploadDest; else the dated
// upload folder with a unique base (a folder ends in "/").
std::string uploadDestFor(base::Time now, std::string_view suffix, std::string_view into, std::string_view name,
                          bool archive, std::string_view version);
// The sanitised stem cut so the whole stays within 230 bytes, "-", suffix,
// the extension: My_Report-0a1b2c3d.pdf.
std::string uniqueUploadBase(std::string_view name, std::string_view suffix, bool keep_ext);
// The name and its extension (from the last dot, sanitised); the whole name
// and none without keep_ext, for a dot file, or past 16 bytes.
std::pair<std::string, std::string> splitUploadExt(std::string_view name, bool keep_ext);

// One line for a failure: a time-out's own text, a failed dial as the
// connection chain's line, else the error's text; white space folded.
std::string uploadFailureLine(const base::Error& err);

}  // namespace vantel::verbs::sessions_upload
