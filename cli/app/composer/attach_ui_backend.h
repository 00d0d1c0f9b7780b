// The attach's side of its UI socket: the socket opened when the attach
// starts and closed when it ends, and the answers to the requests of ctl
// and the compose process. Work that touches the attach's user-interface
// state runs on the key loop (posted, with a 5 s limit on being taken);
// what reads only guarded state runs on the connection's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/chan.h"
#include "base/error.h"
#include "base/result.h"

namespace vantel::app::attach {
struct AttachSession;
}

namespace vantel::app::composer {

// "the attach is busy (a full-screen view is open)"
extern const base::Error& kErrAttachBusy;
// "the attach has ended"
extern const base::Error& kErrAttachEnded;

// Opens the attach's UI socket in the runtime folder (a failure is logged
// and the attach goes on without it); the returned operation closes it.
std::function<void()> StartUIHandle(const std::shared_ptr<attach::AttachSession>& s, const std::string& runtime,
                                    const std::string& trell_block);

// Runs fn on the key loop; with wait, until it ran.
base::Error PostToKeyLoop(attach::AttachSession& s, std::function<void()> fn, bool wait);

}  // namespace vantel::app::composer
