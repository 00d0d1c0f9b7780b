#include "cli/app/attach/attach_take.h"

#include <memory>
#include <string>

#include "cli/app/attach/attach_session.h"
#include "cli/internal/routes/route/control_exchange.h"

namespace vantel::app::attach {

take_io::TakeIO AttachTakeIO(AttachSession& s) {
  if (s.tio) return *s.tio;
  take_io::Dial dial = [socket = s.args.socket, raw = &s]() -> base::Result<std::shared_ptr<base::Conn>> {
    // The credentials as they are now: a refused login may have reloaded them.
    const client_auth::AuthState a = raw->auth.authNow();
    return route::ExchangeSteps().openControl(socket,
                                              route::AuthState{.user = a.user, .signers = a.signers, .origin = a.origin});
  };
  return take_io::NewTakeIO(std::move(dial), s.args.sid);
}

}  // namespace vantel::app::attach
