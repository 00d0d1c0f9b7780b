#include "cli/app/picker/picker_quota.h"

#include <thread>
#include <utility>

#include "base/select.h"
#include "base/timer.h"
#include "cli/app/picker/picker_actions.h"
#include "cli/internal/verb_kit/status.h"
#include "cli/internal/route/control_exchange.h"
#include "core/protocol/control.h"
#include "core/protocol/notice_verbs.h"

namespace vantel::cmd {

namespace {

constexpr std::string_view kQuotaTopic = "harness.quota";

class ControlNoticeStream : public NoticeStream {
 public:
  explicit ControlNoticeStream(std::shared_ptr<base::Conn> stream) : stream_(std::move(stream)) {}
  ~ControlNoticeStream() override { (void)stream_->Close(); }

  base::Result<protocol::NoticeFrame> Next() override {
    for (;;) {
      VANTEL_ASSIGN_OR_RETURN(protocol::ControlFrame frame, protocol::ReadControl(*stream_));
      if (frame.verb != protocol::kVerbNotice) continue;
      protocol::NoticeFrame notice;
      VANTEL_TRY(frame.Decode(notice));
      return notice;
    }
  }
  void Close() override { (void)stream_->Close(); }

 private:
  std::shared_ptr<base::Conn> stream_;
};

base::Result<protocol::HarnessQuotaResponse> ReadQuota(const std::string& socket,
                                                       const client_auth::AuthState& auth, bool refresh) {
  protocol::HarnessQuotaRequest req{.refresh = refresh, .kind = ""};
  VANTEL_ASSIGN_OR_RETURN(std::string raw, base::json::Marshal(req));
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> stream,
                          route::writeControlCmd(socket, protocol::kVerbHarnessQuota, base::json::Raw(raw),
                                                   PickerRouteAuth(auth)));
  stream->SetDeadline(std::chrono::steady_clock::now() + std::chrono::nanoseconds(kQuotaReadWait.count()));
  base::Result<protocol::ControlFrame> reply = protocol::ReadControl(*stream);
  (void)stream->Close();
  if (!reply) return reply.error();
  if (std::string reason = protocol::ReplyError(reply->payload); !reason.empty()) {
    return route::refusalError(protocol::kVerbHarnessQuota, reason);
  }
  protocol::HarnessQuotaResponse resp;
  VANTEL_TRY(reply->Decode(resp));
  return resp;
}

}  // namespace

base::Result<std::unique_ptr<NoticeStream>> Subscribe(const std::string& socket, const client_auth::AuthState& auth,
                                                      const std::vector<std::string>& topics) {
  protocol::NotifySubscribeRequest req{.topics = topics, .subjects = {}, .keep = false};
  VANTEL_TRY(req.Validate());
  VANTEL_ASSIGN_OR_RETURN(std::string raw, base::json::Marshal(req));
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<base::Conn> stream,
                          route::writeControlCmd(socket, protocol::kVerbNotifySubscribe, base::json::Raw(raw),
                                                   PickerRouteAuth(auth)));
  if (base::Error err = route::readControlAck(*stream, protocol::kVerbNotifySubscribe)) {
    (void)stream->Close();
    return err;
  }
  stream->SetDeadline(base::Deadline{});  // notices come when they come
  return std::unique_ptr<NoticeStream>(new ControlNoticeStream(std::move(stream)));
}

QuotaSource PickerQuotaSource(const std::string& socket, const client_auth::AuthState& auth) {
  QuotaSource src;
  src.read = [socket, auth](bool refresh) { return ReadQuota(socket, auth, refresh); };
  src.watch = [socket, auth](const StopSignal& stop, const std::function<void()>& notice) {
    WatchQuotaNotices([socket, auth] { return Subscribe(socket, auth, {std::string(kQuotaTopic)}); }, stop,
                      notice);
  };
  return src;
}

QuotaSourceFn& PickerQuotaSourceStep() {
  static QuotaSourceFn* fn = new QuotaSourceFn(PickerQuotaSource);
  return *fn;
}

void WatchQuotaNotices(const SubscribeFn& subscribe, const StopSignal& stop, const std::function<void()>& notice,
                       base::Clock& clock) {
  while (!stop.Closed()) {
    base::Result<std::unique_ptr<NoticeStream>> stream = subscribe();
    if (stream) ReadQuotaNotices(**stream, stop, notice);
    base::Timer wait(kQuotaResubscribe, clock);
    bool stopped = false;
    base::Select sel;
    sel.OnRecv(stop, [&](std::optional<int>) { stopped = true; });
    sel.OnRecv(wait.C(), [](std::optional<base::Time>) {});
    sel.Wait();
    wait.Stop();
    if (stopped) return;
  }
}

void ReadQuotaNotices(NoticeStream& stream, const StopSignal& stop, const std::function<void()>& notice) {
  StopSignal done(0);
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
  done.Close();
  closer.join();
}

// ---- the tab

QuotaTab::QuotaTab(QuotaSource src, QuotaHooks hooks)
    : src_(std::move(src)), hooks_(std::move(hooks)), alive_(std::make_shared<Alive>(Alive{this})) {}

QuotaTab::~QuotaTab() {
  alive_->tab = nullptr;
  Close();
}

void QuotaTab::Sync(picker::Model& m) {
  if (m.OnQuotaTab() && !Watching()) {
    Open();
  } else if (!m.OnQuotaTab() && Watching()) {
    Close();
  }
}

void QuotaTab::Open() {
  stop_ = StopSignal(0);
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
      sel.OnRecv(watch_stop, [](std::optional<int>) {});
      if (!pass_done.IsNil()) sel.OnRecv(pass_done, [](std::optional<int>) {});
      sel.Wait();
      watch_stop.Close();
    });
    src.watch(watch_stop, [post, self, watch_stop] {
      if (watch_stop.Closed() || !post) return;
      post([self](picker::Model&) {
        if (QuotaTab* tab = self->tab) tab->Kick(false);
      });
    });
    watch_stop.Close();
  });
}

void QuotaTab::Close() {
  if (stop_.IsNil()) return;
  stop_.Close();
  stop_ = StopSignal::Nil();
}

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
    post([self, res = std::move(res), refresh](picker::Model& m) {
      if (QuotaTab* tab = self->tab) {
        tab->Apply(m, res, refresh);
      } else {
        // The pass is over: the answer still lands in the model.
        if (res) {
          m.SetQuota(*res, refresh);
        }
      }
    });
  });
}

void QuotaTab::Apply(picker::Model& m, const base::Result<protocol::HarnessQuotaResponse>& res, bool refresh) {
  if (!refresh) reading_ = false;
  if (!res) {
    m.QuotaFailed("harness quota: " + verb_kit::ClassifyChainError(res.error()), refresh);
  } else {
    m.SetQuota(*res, refresh);
  }
  if (owed_ && Watching()) {
    owed_ = false;
    Kick(false);
  }
}

QuotaKey QuotaTab::OnKey(picker::Model& m, char byte) {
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
      if (m.StartQuotaRefresh()) {
        Kick(true);
        return QuotaKey::kRedraw;
      }
      return QuotaKey::kIgnored;
    default: return QuotaKey::kIgnored;
  }
}

bool QuotaTab::OnEsc(picker::Model& m, char byte, bool in_sequence, std::optional<char> next) {
  if (byte != 0x1b || !m.OnQuotaTab() || !m.QuotaDetail() || in_sequence) return false;
  if (next) {
    static constexpr std::string_view kIntroducers = "[OPX]^_";
    if (kIntroducers.find(*next) != std::string_view::npos) return false;
  }
  m.CloseQuotaDetail();
  return true;
}

}  // namespace vantel::cmd
