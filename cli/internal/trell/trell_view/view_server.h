// A view's server: whether its socket can be trusted, whether it answers,
// and starting it detached when it does not. The server outlives the
// program; nothing here stops it or removes its socket, folder or log.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/io.h"
#include "base/result.h"
#include "cli/internal/trell/trell_view/trell_view.h"

namespace vantel::trell_client {
class Client;
}

namespace vantel::trell_view {

// "its socket folder is not a private folder of this user"
extern const base::Error& kErrSocketFolder;
// "its socket belongs to another user"
extern const base::Error& kErrSocketOwner;
// "its socket path holds something that is not a socket"
extern const base::Error& kErrSocketKind;
// "its server did not answer after starting"
extern const base::Error& kErrServerSilent;
// "the view name is taken"
extern const base::Error& kErrViewNameTaken;

// How long a start is waited for, process-wide: polls of poll apart.
struct StartWait {
  base::Duration poll = 250 * base::kMillisecond;
  int polls = 20;
};
StartWait CurrentStartWait();
class ScopedStartWait {
 public:
  explicit ScopedStartWait(StartWait w);
  ~ScopedStartWait();
  ScopedStartWait(const ScopedStartWait&) = delete;
  ScopedStartWait& operator=(const ScopedStartWait&) = delete;

 private:
  StartWait old_;
};

// What ensuring a view needs.
struct ViewDeps {
  std::string own_box_id;  // this machine's box id; empty when none
  std::string root;        // the view root
  // Starts the server: the trell executable, its words, the log path.
  std::function<base::Error(const std::string& bin, const std::vector<std::string>& args, const std::string& log)> start;
  std::function<void()> sleep;
  int polls = 20;
};
// The live record: the default root, StartServer, the process-wide wait.
ViewDeps LiveViewDeps(std::string own_box_id);

// The socket folder is a private folder of uid, and the server socket, when
// there, a socket of uid.
base::Error Check(uid_t uid, const BoxView& view);
base::Error CheckSocket(const std::string& path, uid_t uid);
// The server at server_sock loads its method list.
bool Answers(const std::string& bin, const BoxView& view);
// Check, then Answers; a failed check counts as not answering.
base::Result<bool> Probe(const std::string& bin, const BoxView& view);
// Not running (and no failure) while the socket folder is absent; else Probe.
base::Result<bool> Running(const std::string& bin, const BoxView& view);
// Creates the folders, probes, starts a silent server and waits for it, and
// publishes the link; whether this call started the server.
base::Result<bool> Ensure(const std::string& bin, const ViewDeps& deps, const BoxView& view);

// Starts bin with args ("--json" added) detached, in a session of its own,
// its output appended to log (created 0600).
base::Error StartServer(const std::string& bin, const std::vector<std::string>& args, const std::string& log);

// A client of trell's default server for the views' calls: "trell:
// VANTEL_TRELL=off" when the integration is off, "trell: trell not on PATH".
base::Result<std::shared_ptr<trell_client::Client>> SyncClient();

// "<step> vantel trell sync: started the Trell view of <box>; add it once in
// the Trell app with Add Remote Host…: <socket>".
void PrintStarted(base::Writer& out, std::string_view box_label, std::string_view socket);

}  // namespace vantel::trell_view
