#include "cli/internal/sessions/flow_errors/flow_errors.h"

#include <utility>

#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/routes/route/control_exchange.h"

namespace vantel::flow_errors {

namespace {
std::string Client() { return std::string(build_channel::Names().Client); }
}  // namespace

const base::Error& Quit() {
  static const base::Error& err = base::Sentinel(Client() + ": quit");
  return err;
}

const base::Error& ReturnToPicker() {
  static const base::Error& err = base::Sentinel(Client() + ": return to picker");
  return err;
}

const base::Error& AuthAbandoned() {
  static const base::Error& err = base::Sentinel("auth abandoned");
  return err;
}

base::Error SwitchToError(std::shared_ptr<local_session::Session> target) {
  return base::Error::Make(SwitchTo{.target = std::move(target)}, Client() + ": switch to another session");
}

base::Error ViewRequestError(ViewRequest request) {
  std::string text = Client() + ": view " + request.sid;
  return base::Error::Make(std::move(request), std::move(text));
}

base::Error BoxReturnError(BoxReturn ret) {
  std::string text = ret.user.empty() ? std::string("no user set for this route")
                                      : "the gateway refused the user " + ret.user;
  return base::Error::Make(std::move(ret), std::move(text));
}

std::string SelfAttachText(std::string_view sid) {
  return "this terminal is session " + std::string(sid.substr(0, 8)) + " — attaching it to itself would loop";
}

base::Error SelfAttachError(std::string_view sid) {
  return base::Error::Make(SelfAttach{.sid = std::string(sid)}, SelfAttachText(sid), {route::kErrInternal});
}

}  // namespace vantel::flow_errors
