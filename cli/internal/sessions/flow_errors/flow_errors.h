// The error values with which an attach or a screen tells the session flow
// what happens next: quit, back to the picker, another session, view mode,
// back to the box picker. The flow recognises each by identity (the
// sentinels) or by its payload type (base::As<T>).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/internal/sessions/local_session/local_session.h"

namespace vantel::flow_errors {

// "<client>: quit": the user ends the program.
const base::Error& Quit();
// "<client>: return to picker": show the session picker again.
const base::Error& ReturnToPicker();
// "auth abandoned": the user left the re-authentication.
const base::Error& AuthAbandoned();

// Attach target next, without the picker.
// Text: "<client>: switch to another session".
struct SwitchTo {
  std::shared_ptr<local_session::Session> target;
};
base::Error SwitchToError(std::shared_ptr<local_session::Session> target);

// Open view mode on sid at gateway gw_fp, showing banner.
// Text: "<client>: view <sid>".
struct ViewRequest {
  std::string sid;
  std::string gw_fp;
  std::string banner;
};
base::Error ViewRequestError(ViewRequest request);

// Leave the flow and reopen the box picker for gw_fp and user.
// Text: "the gateway refused the user <user>", or "no user set for this
// route" when user is empty.
struct BoxReturn {
  std::string gw_fp;
  std::string user;
};
base::Error BoxReturnError(BoxReturn ret);

// The session is the one this terminal runs in. Text: "this terminal is
// session <first 8 bytes of sid> — attaching it to itself would loop"; it
// wraps the internal-error sentinel, so the remedy classifier shows the text
// without a remedy.
struct SelfAttach {
  std::string sid;
};
base::Error SelfAttachError(std::string_view sid);
// The text above, for a sid.
std::string SelfAttachText(std::string_view sid);

}  // namespace vantel::flow_errors
