// `sessions <prefix> --rows`: the session picker's header and two-line rows
// for one gateway and user, as text or one JSON object. Off a terminal
// (unless --color) the rows carry no escape sequence and use the text glyphs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "cli/verbs/sessions/sessions_verb.h"
#include "cli/internal/routes/addr/addr.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/sessions/picker/picker.h"
#include "core/protocol/session.h"

namespace vantel::verbs::sessions {

// The rows of the listed sessions joined with this user's local records of
// the gateway; the exit code (1 after "<program>: <why>" when writing fails).
int PrintSessionRows(base::Writer& out, const std::string& daemon_version,
                     const std::vector<protocol::SessionInfo>& sessions, const SessionsFlags& flags,
                     const addr::Resolved& rs, const sessions_io::SessionsEnv& env);

// What the rows take from the session picker, which owns them: its entries
// for a gateway and user (the local records joined with the listed
// sessions, each with its pin) and the notice of unreadable local records.
// The program installs the picker's at start-up; until then there are no
// entries and no notice.
struct RowsPickerSteps {
  std::function<std::vector<picker::Entry>(std::string_view gw_fp, std::string_view user,
                                           const std::vector<local_session::Meta>& records,
                                           const std::vector<protocol::SessionInfo>& sessions)>
      entries;
  std::function<std::string(const std::vector<std::string>& unreadable, const base::Error& err)> local_notice;
};
RowsPickerSteps& RowsPickerStep();

// Replaces the picker steps for its lifetime.
class ScopedRowsPickerSteps {
 public:
  explicit ScopedRowsPickerSteps(RowsPickerSteps steps);
  ~ScopedRowsPickerSteps();
  ScopedRowsPickerSteps(const ScopedRowsPickerSteps&) = delete;
  ScopedRowsPickerSteps& operator=(const ScopedRowsPickerSteps&) = delete;

 private:
  RowsPickerSteps old_;
};

}  // namespace vantel::verbs::sessions
