/*
 * Feeds the picker's quota tab from the daemon: reads run as background tasks, and their results
 * are posted back to change the model on the picker's thread. Opening the tab starts one plain
 * read and a notice watch; a notice posts another plain read, and plain reads wanted meanwhile
 * merge into one. The watch subscribes, reads until the stream breaks, waits and subscribes again
 * until its stop signal closes. Background closures hold copies and a shared handle to the tab,
 * not the tab itself, since they can outlive it.
 */
#include "cli/app/picker/picker_quota.h"

#include <thread>
#include <utility>

#include "base/select.h"
#include "base/timer.h"
#include "cli/app/picker/picker_actions.h"
#include "cli/internal/routes/agent_target/agent_target.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/harnesses/harness_client/harness_client.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/harnesses/harness_dial/harness_dial.h"
#include "cli/internal/messages/message_client/client.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "core/protocol/control.h"
#include "core/protocol/notice_verbs.h"

namespace vantel::app::picker {

namespace {

// The daemon answered (an older one that lacks the verb, or its refusal):
// that answer is the whole diagnosis, no connection failed.
std::string QuotaFailureText(const base::Error& err) {
  if (base::As<harness_client::TooOldError>(err) != nullptr || base::As<harness_client::RefusalError>(err) != nullptr) {
    return err.Text();
  }
  return verb_kit::ClassifyChainError(err);
}

constexpr std::string_view kQuotaTopic = "harness.quota";

// The message client's subscription, as the tab reads it.
class ClientNoticeStream : public NoticeStream {
 public:
  explicit ClientNoticeStream(message_client::Stream stream) : stream_(std::move(stream)) {}
  // ReadQuotaNotices has already closed the stream by the time the watch drops it, so on that path
  // Close runs a second time here.
  ~ClientNoticeStream() override { stream_.Close(); }

  base::Result<protocol::NoticeFrame> Next() override { return stream_.NextNotice(); }
  void Close() override { stream_.Close(); }

 private:
  message_client::Stream stream_;
};

// The picker's own daemon as a harness target: the selected relay-free
// route when there is one, else the relay route to the selector's gateway.
agent_target::Target QuotaTarget(const std::string& socket, const client_auth::AuthState& auth) {
  agent_target::Target t;
  t.auth = PickerRouteAuth(auth);
  t.rs.User = t.auth.user;
  // Without a current selector the gateway fingerprint keeps its default.
  if (std::shared_ptr<relay_select::Selector> sel = relay_select::Current()) t.rs.GatewayFP = sel->gateway();
  t.cfg = std::make_shared<const client_config::Config>();
  t.socket = socket;
  t.override.route = route::relayFreeRoute();
  return t;
}

base::Result<protocol::HarnessQuotaResponse> ReadQuota(const std::string& socket,
                                                       const client_auth::AuthState& auth, bool refresh) {
  // Each read gets its client anew; an error here returns to the caller just as a failed quota
  // call does.
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<harness_client::Client> client,
                          harness_dial::HarnessClientFor()(QuotaTarget(socket, auth)));
  return client->Quota(refresh, "");
}

}  // namespace

base::Result<std::unique_ptr<NoticeStream>> Subscribe(const std::string& socket, const client_auth::AuthState& auth,
                                                      const std::vector<std::string>& topics) {
  const route::AuthState state = PickerRouteAuth(auth);
  std::shared_ptr<message_client::Client> client =
      message_client::New([socket, state]() -> base::Result<message_client::Dialed> {
        VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> conn, route::openControl(socket, state));
        return message_client::Dialed{.conn = std::move(conn), .hello = {}};
      });
  VANTEL_ASSIGN_OR_RETURN(message_client::Stream stream, client->Subscribe(topics, {}, false));
  return std::unique_ptr<NoticeStream>(new ClientNoticeStream(std::move(stream)));
}

QuotaSource PickerQuotaSource(const std::string& socket, const client_auth::AuthState& auth) {
  QuotaSource src;
  // Both closures copy the socket and credentials because they run on background tasks after this
  // function has returned.
  src.read = [socket, auth](bool refresh) { return ReadQuota(socket, auth, refresh); };
  src.watch = [socket, auth](const StopSignal& stop, const std::function<void()>& notice) {
    WatchQuotaNotices([socket, auth] { return Subscribe(socket, auth, {std::string(kQuotaTopic)}); }, stop,
                      notice);
  };
  return src;
}

QuotaSourceFn& PickerQuotaSourceStep() {
  // Held by pointer and never deleted, so no destructor runs at process exit. Assigning through
  // the returned reference replaces the maker for later callers.
  static QuotaSourceFn* fn = new QuotaSourceFn(PickerQuotaSource);
  return *fn;
}

// A refused subscription and a broken stream take the same path into the wait. A stop that closes
// while subscribe is still running is noticed only once it returns.
void WatchQuotaNotices(const SubscribeFn& subscribe, const StopSignal& stop, const std::function<void()>& notice,
                       base::Clock& clock) {
  while (!stop.Closed()) {
    base::Result<std::unique_ptr<NoticeStream>> stream = subscribe();
    if (stream) ReadQuotaNotices(**stream, stop, notice);
    base::Timer wait(kQuotaResubscribe, clock);
    bool stopped = false;
    base::Select sel;
    // Nothing is sent on stop, so this fires only on its close and cuts the wait short. If the
    // timer wins a tie, the loop condition still sees the stop.
    sel.OnRecv(stop, [&](std::optional<int>) { stopped = true; });
    sel.OnRecv(wait.C(), [](std::optional<base::Time>) {});
    sel.Wait();
    wait.Stop();
    if (stopped) return;
  }
}

void ReadQuotaNotices(NoticeStream& stream, const StopSignal& stop, const std::function<void()>& notice) {
  StopSignal done(0);
  // The reader blocks in Next and cannot watch stop itself, so this thread waits for it and closes
  // the stream to wake the reader. It also closes the stream when the reader ends first.
  std::thread closer([&stream, stop, done] {
    base::Select sel;
    sel.OnRecv(stop, [](std::optional<int>) {});
    sel.OnRecv(done, [](std::optional<int>) {});
    sel.Wait();
    stream.Close();
  });
  for (;;) {
    base::Result<protocol::NoticeFrame> frame = stream.Next();
    if (!frame) break;
    if (frame->notice) notice();
  }
  // Must come before the join: after a stream error stop may still be open, and the closer would
  // wait forever. The join keeps the borrowed stream valid until the closer is done with it.
  done.Close();
  closer.join();
}

// ---- the tab

QuotaTab::QuotaTab(QuotaSource src, QuotaHooks hooks)
    : src_(std::move(src)), hooks_(std::move(hooks)), alive_(std::make_shared<Alive>(Alive{this})) {}

QuotaTab::~QuotaTab() {
  // Updates still queued find null here instead of a destroyed tab. Running tasks are not waited
  // for; they share ownership of the handle.
  alive_->tab = nullptr;
  Close();
}

void QuotaTab::Sync(vantel::picker::Model& m) {
  if (m.OnQuotaTab() && !Watching()) {
    Open();
  } else if (!m.OnQuotaTab() && Watching()) {
    Close();
  }
}

void QuotaTab::Open() {
  // Set first, because a non-nil stop is what Watching reports, even for a source that has no
  // watch.
  stop_ = StopSignal(0);
  // If a read from an earlier opening is still running, this one is only marked as owed.
  Kick(false);
  if (!src_.watch) return;
  const StopSignal tab_stop = stop_;
  const StopSignal pass_done = hooks_.pass_done;
  auto post = hooks_.post;
  auto self = alive_;
  auto go = hooks_.go;
  if (!go) return;
  go([src = src_, tab_stop, pass_done, post, self, go] {
    // The watch's own stop closes as soon as the tab's closes or the pass ends.
    StopSignal watch_stop(0);
    go([tab_stop, pass_done, watch_stop] {
      base::Select sel;
      sel.OnRecv(tab_stop, [](std::optional<int>) {});
      // Lets this helper task end when the watch returns by itself, with the tab still open.
      sel.OnRecv(watch_stop, [](std::optional<int>) {});
      if (!pass_done.IsNil()) sel.OnRecv(pass_done, [](std::optional<int>) {});
      sel.Wait();
      watch_stop.Close();
    });
    src.watch(watch_stop, [post, self, watch_stop] {
      if (watch_stop.Closed() || !post) return;
      // Kick changes flags that belong to the picker's thread, so the watch task must not call it
      // directly.
      post([self](vantel::picker::Model&) {
        if (QuotaTab* tab = self->tab) tab->Kick(false);
      });
    });
    watch_stop.Close();
  });
}

void QuotaTab::Close() {
  // Makes a repeated close harmless, such as the destructor's after Sync has already closed the
  // tab. A read in flight is not cancelled.
  if (stop_.IsNil()) return;
  stop_.Close();
  stop_ = StopSignal::Nil();
}

// Three notices during one plain read set the same flag three times and cost one further read. A
// refresh skips this bookkeeping, so it neither waits for a plain read nor holds one back.
void QuotaTab::Kick(bool refresh) {
  if (!refresh) {
    if (reading_) {
      owed_ = true;
      return;
    }
    reading_ = true;
  }
  if (!hooks_.go || !src_.read) return;
  auto read = src_.read;
  auto post = hooks_.post;
  auto self = alive_;
  hooks_.go([read, post, self, refresh] {
    base::Result<protocol::HarnessQuotaResponse> res = read(refresh);
    if (!post) return;
    post([self, res = std::move(res), refresh](vantel::picker::Model& m) {
      if (QuotaTab* tab = self->tab) {
        tab->Apply(m, res, refresh);
      } else {
        // The pass is over: the answer still lands in the model.
        if (res) {
          // A failed read is dropped on this path; only an answer is kept.
          m.SetQuota(*res, refresh);
        }
      }
    });
  });
}

void QuotaTab::Apply(vantel::picker::Model& m, const base::Result<protocol::HarnessQuotaResponse>& res, bool refresh) {
  // A refresh may finish while a plain read is still running, so it must leave the flag alone.
  if (!refresh) reading_ = false;
  if (!res) {
    m.QuotaFailed("harness quota: " + QuotaFailureText(res.error()), refresh);
  } else {
    m.SetQuota(*res, refresh);
  }
  if (owed_ && Watching()) {
    // Cleared before Kick, which may set it again: when a refresh's answer arrives during a plain
    // read, the debt is simply carried on to that read's answer. With the tab closed the flag
    // stays set.
    owed_ = false;
    Kick(false);
  }
}

QuotaKey QuotaTab::OnKey(vantel::picker::Model& m, char byte) {
  switch (byte) {
    case 'q':
    case 0x03: return QuotaKey::kQuit;
    case '\r':
    case '\n':
      m.OpenQuotaDetail();
      return QuotaKey::kRedraw;
    case 'b':
    case 'g': return QuotaKey::kGateway;
    case 'j': return QuotaKey::kDown;
    case 'k': return QuotaKey::kUp;
    case 'r':
      // The model decides whether a refresh may start; while one is running it says no, so
      // repeated presses send a single request.
      if (m.StartQuotaRefresh()) {
        Kick(true);
        return QuotaKey::kRedraw;
      }
      return QuotaKey::kIgnored;
    default: return QuotaKey::kIgnored;
  }
}

// True means the byte was used up; false leaves it to the caller's own handling.
bool QuotaTab::OnEsc(vantel::picker::Model& m, char byte, bool in_sequence, std::optional<char> next) {
  if (byte != 0x1b || !m.OnQuotaTab() || !m.QuotaDetail() || in_sequence) return false;
  if (next) {
    // The bytes that follow escape in terminal control sequences. An up arrow arrives as escape,
    // '[', 'A', so the '[' keeps the detail open, while escape followed by 'x', or by nothing,
    // closes it.
    static constexpr std::string_view kIntroducers = "[OPX]^_";
    if (kIntroducers.find(*next) != std::string_view::npos) return false;
  }
  m.CloseQuotaDetail();
  return true;
}

}  // namespace vantel::app::picker
