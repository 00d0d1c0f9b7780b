#include "cli/app/attach/attach_copy_join.h"
#include "cli/app/composer/attach_ui_backend.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/format.h"
#include "base/files.h"
#include "base/select.h"
#include "base/timer.h"
#include "cli/app/attach/attach_refresh.h"
#include "cli/app/attach/attach_session.h"
#include "cli/app/composer/composer_dispatch.h"
#include "cli/app/attach/composer_draw.h"
#include "cli/app/attach_ends/exit_summary.h"
#include "cli/app/composer/paste_stage.h"
#include "cli/app/composer/upload_ctl.h"
#include "cli/internal/sessions/attach_ui/attach_ui.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/composing/cmd_parse/cmd_parse.h"
#include "cli/app/host_terminal/host_terminal_composer_open.h"
#include "cli/app/host_terminal/host_terminal_host.h"
#include "cli/internal/composing/paste_classify/paste_classify.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/transfers/transfer/size_words.h"
#include "cli/internal/transfers/transfer/upload_dest.h"

namespace vantel::app::composer {

using session::Pulse;
using attach::AttachSession;

const base::Error& kErrAttachBusy = base::Sentinel("the attach is busy (a full-screen view is open)");
const base::Error& kErrAttachEnded = base::Sentinel("the attach has ended");

namespace {

using namespace std::chrono_literals;

const base::Error& kErrUIRunNotCommand = base::Sentinel("ui.run takes a /command line");
const base::Error& kErrUIUploadNotFile = base::Sentinel("ui.upload takes a regular file");
const base::Error& kErrUploadInProgress = base::Sentinel("upload already in progress — pasted as text");
constexpr std::int64_t kDefaultUploadLimit = 104857600;

// The commands whose screen holds the key loop until it closes: their
// answer cannot wait for them.
bool opensUIView(const cmd_parse::Parsed& p) {
  using namespace cmd_parse;
  switch (p.kind) {
    case KindSwitch:
    case KindSettings:
    case KindChat:
    case KindHarness:
      return p.arg.empty();
    case KindHistory:
    case KindCommands:
    case KindVersion:
      return true;
    default:
      return false;
  }
}

class UIBackend final : public attach_ui::UIHandler {
 public:
  UIBackend(std::weak_ptr<AttachSession> s, std::string block) : s_(std::move(s)), block_(std::move(block)) {}

  base::Error Compose() override {
    return post([](AttachSession& s) -> base::Error {
      if (s.suppress.load()) return attach_ui::kErrLocked;
      attach::ForceComposer(s);
      host_terminal::OpenComposerOrLayer(s);
      return {};
    });
  }

  // The layer's compose process ended: focus goes back to the session's block.
  base::Error ComposeClosed(const std::string& layer_id) override {
    if (std::shared_ptr<host_terminal::ComposerLayer> layer = host_terminal::Layer()) layer->Closed(layer_id);
    return {};
  }

  base::Result<std::string> CopyJoin() override {
    std::string outcome;
    VANTEL_TRY(post([&outcome](AttachSession& s) -> base::Error {
      if (s.suppress.load()) return attach_ui::kErrLocked;
      outcome = std::string(copy_join::String(attach::copyJoin(s)));
      return {};
    }));
    return outcome;
  }

  base::Error Draft(const std::string& text) override {
    std::shared_ptr<AttachSession> s = s_.lock();
    if (!s) return kErrAttachEnded;
    return saveDraft(*s, text);
  }

  base::Result<attach_ui::UIInfo> Info() override {
    std::shared_ptr<AttachSession> s = s_.lock();
    if (!s) return kErrAttachEnded;
    attach_ui::UIInfo i;
    i.sid = s->args.sid;
    i.name = attach::composerNameTags(*s).first;
    i.box = s->args.attach_box;
    if (s->args.ls) {
      const local_session::Meta m = s->args.ls->meta();
      i.user = m.User;
      i.gateway = m.Gateway;
      i.draft = s->args.ls->Draft().value_or("");
      i.history = s->args.ls->History().value_or({});
    }
    i.connected = attach::IsConnected(*s);
    // Another device that took write leaves this attach watching.
    i.writer = s->wgate.state() == write_gate::State::kWriting;
    i.client_version = std::string(build_version::Version());
    i.daemon_version = s->stream.daemon.Version();
    i.trell_block = block_;
    if (std::shared_ptr<host_terminal::ComposerLayer> layer = host_terminal::Layer()) i.layer_id = layer->ID();
    i.locked = s->suppress.load();
    i.rows = s->term_rows > 0 ? s->term_rows : 24;
    if (std::shared_ptr<route::Route> r = route::relayFreeRoute()) {
      if (r->kind() == route::Kind::kLocal) i.route = "local";
      if (r->kind() == route::Kind::kSSH) i.route = "ssh";
    }
    const base::Time now = s->stream.clock->Now();
    i.live = attach_ends::LiveTag(s->stream.stream_attached_at.load(), s->stream.stream_detached_at.load(), now);
    i.uptime = attach_ends::UptimeTag(s->pty_created_at.load(), now);
    return i;
  }

  base::Error Lock() override {
    return post([](AttachSession& s) -> base::Error {
      s.dispatch.lock.lock_from_key(s);
      return {};
    });
  }

  base::Error Ping() override {
    std::shared_ptr<AttachSession> s = s_.lock();
    if (s && s->idle_lock_active) (void)s->run.activity.TrySend(Pulse{});
    return {};
  }

  base::Result<attach_ui::UIRunResponse> Run(const std::string& line) override {
    base::Result<cmd_parse::Parsed> p = cmd_parse::Parse(line);
    if (!p.ok() || p->kind == cmd_parse::KindNone) return kErrUIRunNotCommand;
    std::shared_ptr<AttachSession> s = s_.lock();
    if (!s) return kErrAttachEnded;
    if (opensUIView(*p)) {
      // The locked key loop would not run it: the answer says so rather than
      // that a view opened.
      if (s->suppress.load()) return attach_ui::kErrLocked;
      VANTEL_TRY(PostToKeyLoop(
          *s,
          [w = s_, line] {
            if (std::shared_ptr<AttachSession> live = w.lock(); live && !live->suppress.load()) {
              runCommandLine(*live, line);
            }
          },
          false));
      return attach_ui::UIRunResponse{.view = true};
    }
    attach_ui::UIRunResponse out;
    VANTEL_TRY(PostToKeyLoop(
        *s,
        [&out, w = s_, line] {
          std::shared_ptr<AttachSession> live = w.lock();
          if (!live) return;
          if (live->suppress.load()) {
            out.error = attach_ui::kErrLocked.Text();
            return;
          }
          onComposerSubmit(*live, line);
          const session::Composed r = runComposedWith(*live, line);
          out.feedback = r.feedback;
          if (r.action != session::kActionNone) {
            out.exit = true;
            (void)live->run.verdict.TrySend(r.action);
          }
        },
        true));
    return out;
  }

  base::Error Submit(const std::string& text) override {
    return post([text](AttachSession& s) -> base::Error {
      if (s.suppress.load()) return attach_ui::kErrLocked;
      runCommandLine(s, text);
      return {};
    });
  }

  base::Result<std::string> Upload(const std::string& path, const std::string& dest, base::Chan<std::monostate> gone,
                                   const std::function<void(attach_ui::UIProgress)>& progress) override {
    std::shared_ptr<AttachSession> s = s_.lock();
    if (!s) return kErrAttachEnded;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return base::SyscallError("stat " + path, errno);
    if (!S_ISREG(st.st_mode)) return base::Errorf("%w: %s", kErrUIUploadNotFile, path);
    // The limit as the configuration says it now: a change made by another
    // process since the attach began counts, and one that cannot be read
    // leaves the default.
    std::int64_t limit = kDefaultUploadLimit;
    if (client_config::Config now; !client_config::Load(now) && now.MaxUploadBytes > 0) limit = now.MaxUploadBytes;
    if (st.st_size > limit) {
      return base::Errorf("%q is %d bytes, over the limit %s", path, static_cast<std::int64_t>(st.st_size),
                          transfer::formatSize(limit));
    }
    std::uint64_t gen = 0;
    session::CancelSignal cancel = session::CancelSignal::Nil();
    VANTEL_TRY(post([&gen, &cancel](AttachSession& live) -> base::Error {
      if (live.suppress.load()) return attach_ui::kErrLocked;
      if (!attach::IsConnected(live)) return kErrNotConnected;
      if (live.upload.ctl.State() != 0) return kErrUploadInProgress;
      std::tie(gen, cancel) = live.upload.ctl.begin();
      return {};
    }));
    struct Finish {
      AttachSession& s;
      ~Finish() { s.upload.ctl.finish(); }
    } finish{*s};
    // The client going away cancels this transfer (and no later one).
    base::Chan<std::monostate> stop(0);
    std::thread watch([&] {
      base::Select sel;
      sel.OnRecv(gone, [&](std::optional<std::monostate>) { (void)s->upload.ctl.cancelGeneration(gen); });
      sel.OnRecv(stop, [](std::optional<std::monostate>) {});
      sel.Wait();
    });
    const base::Time now = base::Time::Now();
    std::string remote;
    if (dest.empty()) {
      remote = resumableDest(
          *s, path, paste_classify::TenantPath(now, paste_classify::ExtFromPath(path), randHex16()));
    } else {
      // Only the name counts, made one safe path element, placed as the
      // composer's uploads are; an unfinished upload of this file under the
      // same name is continued.
      const std::string name = transfer::sanitizeUploadBase(base::filepath::Base(dest));
      remote = resumableNamedDest(*s, path, transfer::uploadDestAt(now, name, false, s->stream.daemon.Version()));
    }
    progress(attach_ui::UIProgress{.sent = 0, .total = static_cast<std::int64_t>(st.st_size)});
    base::Error err = streamUploadWith(*s, path, remote, cancel, [&](std::int64_t sent, std::int64_t total) {
      progress(attach_ui::UIProgress{.sent = sent, .total = total});
    });
    stop.Close();
    watch.join();
    if (err) return base::Is(err, kErrCancelled) ? kErrCancelled : err;
    return "[file: " + s->stream.daemon.UploadPath(remote) + "]";
  }

 private:
  base::Error post(std::function<base::Error(AttachSession&)> work) {
    std::shared_ptr<AttachSession> s = s_.lock();
    if (!s) return kErrAttachEnded;
    base::Error result;
    VANTEL_TRY(PostToKeyLoop(
        *s,
        [&result, w = s_, work] {
          if (std::shared_ptr<AttachSession> live = w.lock()) result = work(*live);
        },
        true));
    return result;
  }

  std::weak_ptr<AttachSession> s_;
  std::string block_;
};

}  // namespace

base::Error PostToKeyLoop(AttachSession& s, std::function<void()> fn, bool wait) {
  attach::UiLoopCall call{std::move(fn), base::Chan<Pulse>(0)};
  base::Chan<Pulse> done = call.done;
  bool sent = false;
  bool ended = false;
  base::Select sel;
  sel.OnSend(s.run.ui_calls, std::move(call), [&](bool ok) { sent = ok; });
  sel.OnRecv(s.run.key_loop_done, [&](std::optional<Pulse>) { ended = true; });
  sel.OnTimeout(5 * base::kSecond, [] {});
  sel.Wait();
  if (ended) return kErrAttachEnded;
  if (!sent) return kErrAttachBusy;
  if (!wait) return {};
  bool finished = false;
  base::Select w;
  w.OnRecv(done, [&](std::optional<Pulse>) { finished = true; });
  w.OnRecv(s.run.key_loop_done, [](std::optional<Pulse>) {});
  w.Wait();
  return finished ? base::Error() : kErrAttachEnded;
}

std::function<void()> StartUIHandle(const std::shared_ptr<AttachSession>& s, const std::string& runtime,
                                    const std::string& trell_block) {
  const std::string gateway = s->args.ls ? s->args.ls->meta().Gateway : std::string();
  base::Result<std::string> path =
      attach_ui::SocketPath(runtime, gateway, s->args.sid, attach_ui::UIBlockHandle(gateway, s->args.sid, trell_block));
  auto log = [s](const base::Error& e) { s->conn_ev.UIHandle(e.Text()); };
  if (!path.ok()) {
    log(path.error());
    return [] {};
  }
  base::Result<std::unique_ptr<attach_ui::Server>> srv =
      attach_ui::ListenUI(*path, std::make_shared<UIBackend>(s, trell_block));
  if (!srv.ok()) {
    log(srv.error());
    return [] {};
  }
  std::shared_ptr<attach_ui::Server> held = std::move(*srv);
  return [held] { (void)held->Close(); };
}

}  // namespace vantel::app::composer
