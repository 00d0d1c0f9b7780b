// The connections page's loop: a redraw every second from the listing, and
// a take that runs on a task of its own while the page keeps drawing.
#include <memory>
#include <optional>
#include <thread>

#include "base/chan.h"
#include "cli/internal/verb_support/verb_kit/cmd_global_flags.h"
#include "cli/app/picker/connections_view.h"
#include "cli/app/picker/picker_actions.h"
#include "cli/app/picker/picker_run.h"
#include "cli/internal/sessions/take_io/take_text.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/sessions/write_gate/write_gate.h"

namespace vantel::app::picker {
namespace {

constexpr unsigned char kCtrlC = 3, kEsc = 27;

class ConnectionsUI {
 public:
  ConnectionsUI(key_source::DeadlineKeySource& keys, const ConnectionsOut& out, take_io::TakeIO io, std::string ownFP,
                std::string ownKind, protocol::SessionInfo info, base::Clock& clock)
      : keys_(keys),
        out_(out),
        io_(std::move(io)),
        ownFP_(std::move(ownFP)),
        ownKind_(std::move(ownKind)),
        info_(std::move(info)),
        clock_(clock) {}

  ~ConnectionsUI() {
    if (task_.joinable()) task_.join();
  }

  void run() {
    refresh();
    for (;;) {
      collect();
      render();
      const key_source::TimedByte k = keys_.nextUntil(clock_.Now().Add(std::chrono::seconds(1)));
      if (k.timed_out) {
        refresh();
        continue;
      }
      if (!k.byte) break;
      if (onKey(*k.byte)) break;
    }
    if (takeResult_) cancelTake();
  }

 private:
  bool inFlight() const { return takeResult_.has_value(); }

  bool onKey(unsigned char b) {
    switch (b) {
      case 'q':
      case kCtrlC:
        return true;
      case kEsc:
        if (!keys_.escIsBare()) {
          keys_.drainEscTail();
          return false;
        }
        if (inFlight()) {
          cancelTake();
          return false;
        }
        return true;
      case 't':
        askTake();
        return false;
      default:
        return false;
    }
  }

  void askTake() {
    const write_gate::Writer w = write_gate::FromSessionWriter(info_.writer);
    if (inFlight()) {
      notice_ = "a take is already pending — esc cancels";
      return;
    }
    if (info_.writer && samePrincipal(ownFP_, ownKind_, info_.writer->fp, info_.writer->kind)) {
      notice_ = "this client is already in write mode";
      return;
    }
    out_.write("\r\n  " + write_gate::ConfirmPrompt(w) + " ");
    const std::optional<unsigned char> k = keys_.next();
    if (k && (*k == 'y' || *k == 'Y')) {
      startTake();
      return;
    }
    notice_ = write_gate::ReadOnlyNotice(w);
  }

  void startTake() {
    if (task_.joinable()) task_.join();
    stop_ = take_io::StopMark(0);
    takeResult_ = base::Chan<base::Error>(1);
    task_ = std::thread([take = io_.take, stop = *stop_, result = *takeResult_] { result.Send(take(stop)); });
    notice_.clear();
  }

  void finishTake() {
    if (task_.joinable()) task_.join();
    stop_.reset();
    takeResult_.reset();
  }

  void collect() {
    if (!takeResult_) return;
    std::optional<base::Error> err = takeResult_->TryRecv();
    if (!err) return;
    finishTake();
    notice_ = *err ? "take: " + take_io::takeExit(*err).first : std::string();
    refresh();
  }

  void cancelTake() {
    (void)io_.cancel();
    stop_->Close();
    (void)takeResult_->Recv();
    finishTake();
    notice_ = take_io::kErrTakeCancelled.Text();
    refresh();
  }

  void refresh() {
    base::Result<protocol::SessionInfo> got = io_.info();
    if (!got) {
      notice_ = "session.list: " + verb_kit::ClassifyChainError(got.error());
      return;
    }
    info_ = std::move(*got);
  }

  std::string statusLine() const {
    if (!inFlight()) return notice_;
    const std::int64_t idle = info_.take ? info_.take->idle_at : 0;
    return write_gate::WaitingLine(idle, clock_.Now().Unix(), write_gate::FromSessionWriter(info_.writer));
  }

  void render() {
    std::string f = "\x1b[?25l\x1b[H\x1b[2J";
    const int columns = out_.columns ? out_.columns() : 0;
    const std::vector<std::string> lines = connectionsLines(ownFP_, ownKind_, clock_.Now().Unix(), columns, info_);
    for (const std::string& l : connectionsBar(lines.front(), columns)) f += l + "\r\n";
    for (std::size_t i = 1; i < lines.size(); ++i) f += lines[i] + "\r\n";
    const std::string status = statusLine();
    if (!status.empty()) f += "\r\n  " + status + "\r\n";
    out_.write(f);
  }

  key_source::DeadlineKeySource& keys_;
  const ConnectionsOut& out_;
  take_io::TakeIO io_;
  std::string ownFP_, ownKind_;
  protocol::SessionInfo info_;
  base::Clock& clock_;
  std::string notice_;
  std::optional<take_io::StopMark> stop_;
  std::optional<base::Chan<base::Error>> takeResult_;
  std::thread task_;
};

void defaultOpenConnectionsView(PickerPass& pass, const protocol::SessionInfo& info) {
  PickerRun& run = pass.run();
  PickerIO& io = run.io();
  if (io.keys.IsNil()) {
    pass.Render();
    return;
  }
  take_io::Dial dial = [socket = run.socket(), &run]() -> base::Result<std::shared_ptr<base::Conn>> {
    return route::ExchangeSteps().openControl(socket, run.RouteAuth());
  };
  static std::string no_pending;
  key_source::PumpKeySource keys(io.keys, io.pending != nullptr ? io.pending : &no_pending, run.clock());
  ConnectionsOut out{io.out, [&io] { return io.size ? io.size().second : 0; }};
  runConnectionsView(keys, out, take_io::NewTakeIO(std::move(dial), info.sid), OwnFP(run.auth()),
                     verb_kit::ClientKindOverride() == "app" ? "app" : "tui", info, run.clock());
  pass.Render();
}

}  // namespace

void runConnectionsView(key_source::DeadlineKeySource& keys, const ConnectionsOut& out, take_io::TakeIO io,
                        std::string ownFP, std::string ownKind, protocol::SessionInfo info, base::Clock& clock) {
  ConnectionsUI ui(keys, out, std::move(io), std::move(ownFP), std::move(ownKind), std::move(info), clock);
  ui.run();
}

OpenConnectionsViewFn& OpenConnectionsView() {
  static OpenConnectionsViewFn fn = defaultOpenConnectionsView;
  return fn;
}

}  // namespace vantel::app::picker
