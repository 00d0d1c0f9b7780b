/*
 * Brings up a view's server and tells whether it can be reached through its unix socket. Ensure
 * makes the folders and runs Probe, which checks owner, mode and kind before it asks the server
 * anything. Only a view that passes the check without answering gets a server started; Ensure then
 * polls until it replies and publishes the link last. The start wait is process-wide state behind
 * a mutex, and LiveViewDeps copies it into the deps it hands out.
 */
#include "cli/internal/trell/trell_view/view_server.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/screen_text/glyph/glyph.h"
#include "cli/internal/trell/trell_client/trell_client.h"
#include "cli/internal/trell/trell_view/view_link.h"

namespace vantel::trell_view {

// Callers match these with base::Is; the %w in Errorf keeps that match when a path is added to the
// text.
const base::Error& kErrSocketFolder = base::Sentinel("its socket folder is not a private folder of this user");
const base::Error& kErrSocketOwner = base::Sentinel("its socket belongs to another user");
const base::Error& kErrSocketKind = base::Sentinel("its socket path holds something that is not a socket");
const base::Error& kErrServerSilent = base::Sentinel("its server did not answer after starting");
const base::Error& kErrViewNameTaken = base::Sentinel("the view name is taken");

namespace {

// Allocated once and not deleted, so the mutex and the slot below stay usable while statics are
// destroyed at exit.
std::mutex& waitMu() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}
StartWait& waitSlot() {
  static StartWait* w = new StartWait;
  return *w;
}

}  // namespace

StartWait CurrentStartWait() {
  std::lock_guard<std::mutex> lock(waitMu());
  return waitSlot();
}

ScopedStartWait::ScopedStartWait(StartWait w) {
  std::lock_guard<std::mutex> lock(waitMu());
  old_ = waitSlot();
  waitSlot() = w;
}

ScopedStartWait::~ScopedStartWait() {
  std::lock_guard<std::mutex> lock(waitMu());
  waitSlot() = old_;
}

ViewDeps LiveViewDeps(std::string own_box_id) {
  const StartWait w = CurrentStartWait();
  ViewDeps d;
  d.own_box_id = std::move(own_box_id);
  d.root = DefaultRoot();
  d.start = StartServer;
  // poll is copied into the closure, so a ScopedStartWait that begins or ends later does not
  // change these deps.
  d.sleep = [poll = w.poll] { std::this_thread::sleep_for(poll); };
  d.polls = w.polls;
  return d;
}

base::Error CheckSocket(const std::string& path, uid_t uid) {
  VANTEL_ASSIGN_OR_RETURN(base::FileInfo fi, base::Lstat(path));
  // A missing socket passes, because Ensure has to get through this check before the first start.
  if (!fi.exists) return {};
  if (fi.is_socket && fi.uid == uid) return {};
  if (fi.is_socket) return base::Errorf("%w: %s", kErrSocketOwner, path);
  return base::Errorf("%w: %s", kErrSocketKind, path);
}

base::Error Check(uid_t uid, const BoxView& view) {
  const std::string folder = base::filepath::Dir(view.server_sock);
  base::Result<base::FileInfo> fi = base::Lstat(folder);
  if (!fi.ok()) return base::Errorf("%w: %v", kErrSocketFolder, fi.error());
  // Lstat does not follow a link, so a link to a private folder is refused too. One group or other
  // bit is enough to fail: 0750 & 077 is 050, while 0700 & 077 is 0.
  if (!fi->exists || !fi->is_dir || fi->is_symlink || (fi->mode & 077) != 0 || fi->uid != uid) {
    return base::Errorf("%w: %s", kErrSocketFolder, folder);
  }
  return CheckSocket(view.server_sock, uid);
}

bool Answers(const std::string& bin, const BoxView& view) {
  trell_client::Client client(bin, "unix://" + view.server_sock);
  return !client.LoadError();
}

base::Result<bool> Probe(const std::string& bin, const BoxView& view) {
  VANTEL_TRY(Check(CurrentOps().uid(), view));
  return Answers(bin, view);
}

base::Result<bool> Running(const std::string& bin, const BoxView& view) {
  VANTEL_ASSIGN_OR_RETURN(base::FileInfo fi, base::Stat(base::filepath::Dir(view.server_sock)));
  // Check would report an absent folder as an error, so it is answered here as not running.
  if (!fi.exists) return false;
  return Probe(bin, view);
}

base::Result<bool> Ensure(const std::string& bin, const ViewDeps& deps, const BoxView& view) {
  for (const std::string& d : {view.dir, base::filepath::Dir(view.server_sock), base::filepath::Dir(view.sock)}) {
    VANTEL_TRY(base::MkdirAll(d, 0700));
  }
  // Has to follow the folder creation, since Check refuses a missing folder; a failed check
  // returns here, before the start.
  VANTEL_ASSIGN_OR_RETURN(bool answers, Probe(bin, view));
  if (answers) {
    VANTEL_TRY(EnsureLink(view));
    return false;
  }
  VANTEL_TRY(deps.start(bin, view.ServerArgv(), view.LogPath()));
  for (int i = 0; i < deps.polls; ++i) {
    // The sleep comes before each ask, so 20 polls of 250 ms sleep 5 seconds in all, plus the time
    // the asks take.
    if (deps.sleep) deps.sleep();
    if (Answers(bin, view)) {
      VANTEL_TRY(EnsureLink(view));
      return true;
    }
  }
  return kErrServerSilent;
}

base::Error StartServer(const std::string& bin, const std::vector<std::string>& args, const std::string& log) {
  base::ProcessSpec launch;
  launch.argv = {bin};
  for (const std::string& a : trell_client::WithJSON(args)) launch.argv.push_back(a);
  return base::StartDetached(launch, log).error();
}

base::Result<std::shared_ptr<trell_client::Client>> SyncClient() {
  const char* mode = std::getenv("VANTEL_TRELL");
  if (mode != nullptr && std::string_view(mode) == "off") return base::MakeError("trell: VANTEL_TRELL=off");
  base::Result<std::string> bin = base::LookPath("trell");
  if (!bin.ok() || bin->empty()) return base::MakeError("trell: trell not on PATH");
  return std::make_shared<trell_client::Client>(*bin);
}

void PrintStarted(base::Writer& out, std::string_view box_label, std::string_view socket) {
  (void)out.Write(base::Sprintf("%s %s trell sync: started the Trell view of %s; add it once in the Trell app "
                                "with Add Remote Host…: %s\n",
                                glyph::Now().Step, build_channel::Names().Client, display_text::Clean(box_label),
                                socket));
}

}  // namespace vantel::trell_view
