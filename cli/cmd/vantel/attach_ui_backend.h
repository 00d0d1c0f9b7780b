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

namespace vantel::cmd {

struct AttachSession;

// "the attach is busy (a full-screen view is open)"
extern const base::Error kErrAttachBusy;
// "the attach has ended"
extern const base::Error kErrAttachEnded;

// Opens the attach's UI socket in the runtime folder (a failure is logged
// and the attach goes on without it); the returned operation closes it.
std::function<void()> StartUIHandle(const std::shared_ptr<AttachSession>& s, const std::string& runtime,
                                    const std::string& trell_block);

// Runs fn on the key loop; with wait, until it ran.
base::Error PostToKeyLoop(AttachSession& s, std::function<void()> fn, bool wait);

// The upload a ui.upload runs once the checks passed: the local file to
// the remote destination (relative to the upload root), stopping with
// "cancelled" when cancel closes; progress gets (sent, total).
using UIUploadStream = std::function<base::Error(AttachSession& s, const std::string& local, const std::string& dest,
                                                 base::Chan<std::monostate> cancel,
                                                 const std::function<void(std::int64_t, std::int64_t)>& progress)>;
UIUploadStream& UIUploadStreamHook();

}  // namespace vantel::cmd
