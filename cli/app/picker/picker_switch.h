// The session picker over a live attach: /switch with no argument. The
// picker runs on the attach's key loop, reading the attach's own keyboard,
// while the attach holds its output back (a full-screen view covers it).
// Esc, q or a pick of the attached session itself stay in the attach; a
// pick of another session ends the attach with a switch to it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/internal/routes/client_auth/role.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/picker/picker_harnesses.h"
#include "cli/internal/sessions/local_session/local_session.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::picker {

// What the switch picker is asked to show.
struct SwitchPickArgs {
  std::string socket;
  std::string bound_local_id;  // the attached session's record
  std::string bound_sid;       // and its remote session id
  std::string gw_fp;
  client_auth::AuthState auth;
  std::string user_flag;
  terminal_io::KeySource* keys = nullptr;  // the attach's keyboard; null: standard input
  std::function<void(std::string_view)> out;  // the attach's screen; empty: standard output
  // The harness section's source; none: no section.
  std::shared_ptr<SwitchHarnesses> harnesses;
};

// What it answered: the picked record (none for a stay), an error, and
// whether the run asked to quit.
struct SwitchPick {
  std::shared_ptr<local_session::Session> session;
  base::Error err;
  bool quit = false;
};

// The picker in switch mode; replaceable as a whole (tests).
using PickSwitchFn = std::function<SwitchPick(const SwitchPickArgs&)>;
PickSwitchFn& PickSwitch();
// The default: one picker run over the attach's keyboard and the terminal.
SwitchPick DefaultPickSwitch(const SwitchPickArgs& args);

class ScopedPickSwitch {
 public:
  explicit ScopedPickSwitch(PickSwitchFn fn) : saved_(PickSwitch()) { PickSwitch() = std::move(fn); }
  ~ScopedPickSwitch() { PickSwitch() = std::move(saved_); }
  ScopedPickSwitch(const ScopedPickSwitch&) = delete;
  ScopedPickSwitch& operator=(const ScopedPickSwitch&) = delete;

 private:
  PickSwitchFn saved_;
};

// The attach's harness source for one switch-picker run (the attach's
// harness client, its daemon version, the harness it shows, its show and
// back); unset, or answering none, the picker has no harness section.
// Filled once at start by the attach's wiring.
using SwitchHarnessSourceFn = std::function<std::shared_ptr<SwitchHarnesses>(attach::AttachSession& s)>;
SwitchHarnessSourceFn& SwitchHarnessSource();

// Whether a picked record leaves the attached session sid: false without a
// record and when both remote ids are set and equal; true otherwise.
bool switchesAway(const local_session::Session* record, std::string_view sid);

// /switch with no argument: the picker over the attach, then finishSwitch.
// Answers the switch action (the attach then ends with a switch to the
// picked record) or none (stay).
session::Composed runSwitchPicker(attach::AttachSession& s);

// The tail of the switch picker: an error closes the box and is written
// under the attach; a harness picked in the section closes the box and is
// posted to be shown; a record that switches away becomes the attach's
// switch target (the switch action); anything else closes the box and
// stays, and a pick of the attached session itself while a harness is shown
// posts the return to it.
session::Composed finishSwitch(attach::AttachSession& s, std::shared_ptr<local_session::Session> picked,
                               const base::Error& err, const SwitchHarnesses* harnesses = nullptr);

// The bare /switch: the switch picker. The attach's harness view answers
// /switch with an argument (a harness ref) before it comes here; any
// argument that does reach it is refused with the usage.
session::Composed composedSwitch(attach::AttachSession& s, const std::string& arg);

// The usage refusal of /switch with an argument that names no harness.
inline constexpr std::string_view kSwitchUsage =
    "! /switch takes a harness <project>/<name>; bare /switch opens the picker";

}  // namespace vantel::app::picker
