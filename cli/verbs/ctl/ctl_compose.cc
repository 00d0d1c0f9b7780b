// The compose process's start-up, run loop, requests to the attach, keys
// and line editing.
#include "cli/verbs/ctl/ctl_compose.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/format.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/timer.h"
#include "base/unix_socket.h"
#include "cli/verbs/ctl/ctl_compose_internal.h"
#include "cli/internal/composing/cmd_parse/cmd_parse.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/trell/trell_view/block_locate.h"
#include "core/protocol/control.h"

namespace vantel::verbs::ctl {

const base::Error& kErrAttachGone = base::Sentinel("the attach has gone");

namespace {

constexpr auto kExchangeLimit = std::chrono::seconds(10);
constexpr auto kDialLimit = std::chrono::milliseconds(500);
constexpr auto kPingGap = std::chrono::seconds(1);

// What every answer carries before its own record.
struct ComposeAnswerHead {
  std::string error;
  bool locked = false;
};
VANTEL_JSON(ComposeAnswerHead, (error, "error"), (locked, "locked"))

bool isLockedErr(const base::Error& e) { return e && e.Text() == attach_ui::kErrLocked.Text(); }

// A writer over a descriptor, for the real standard output and error.
class FdWriter : public base::Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  base::Error Write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::SyscallError("write", errno);
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
};

// The key reader: reads fd on a thread of its own and hands each chunk over
// on an unbuffered queue; the queue closes when input ends or the reader is
// stopped.
class ComposeKeyReader {
 public:
  ComposeKeyReader(int fd, base::Context ctx) : fd_(fd), ctx_(std::move(ctx)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    th_ = std::thread([this] { loop(); });
  }
  // Also ends a hand-over the run loop will never take (keys typed after
  // the line that ended the run).
  ~ComposeKeyReader() {
    stop_.Close();
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    th_.join();
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }
  const base::Chan<std::string>& chunks() const { return chunks_; }

 private:
  void loop() {
    char buf[4096];
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int n = ::poll(p, wake_[0] >= 0 ? 2 : 1, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (wake_[0] >= 0 && p[1].revents != 0) break;
      ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      bool stop = false;
      base::Select sel;
      sel.OnSend(chunks_, std::string(buf, static_cast<std::size_t>(got)), [](bool) {});
      sel.OnRecv(ctx_.Done(), [&](std::optional<std::monostate>) { stop = true; });
      sel.OnRecv(stop_, [&](std::optional<std::monostate>) { stop = true; });
      sel.Wait();
      if (stop) break;
    }
    chunks_.Close();
  }
  int fd_;
  base::Context ctx_;
  int wake_[2] = {-1, -1};
  base::Chan<std::monostate> stop_{0};
  base::Chan<std::string> chunks_{0};
  std::thread th_;
};

// SIGTERM, SIGHUP and SIGINT cancel the run: the handler only writes to a
// pipe; a watcher thread cancels.
std::atomic<int> g_sig_pipe{-1};
extern "C" void composeOnSignal(int sig) {
  const int fd = g_sig_pipe.load();
  if (fd >= 0) {
    const char b = static_cast<char>(sig);
    (void)!::write(fd, &b, 1);
  }
}

class ComposeSignals {
 public:
  explicit ComposeSignals(base::CancelFunc cancel) {
    if (::pipe2(p_, O_CLOEXEC) != 0) return;
    g_sig_pipe.store(p_[1]);
    struct sigaction sa {};
    sa.sa_handler = composeOnSignal;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 3; ++i) ::sigaction(kSigs[i], &sa, &old_[i]);
    th_ = std::thread([this, cancel] {
      char b = 0;
      while (::read(p_[0], &b, 1) < 0 && errno == EINTR) {
      }
      if (b != 0) cancel();
    });
  }
  ~ComposeSignals() {
    if (!th_.joinable()) return;
    for (int i = 0; i < 3; ++i) ::sigaction(kSigs[i], &old_[i], nullptr);
    g_sig_pipe.store(-1);
    const char zero = 0;
    (void)!::write(p_[1], &zero, 1);
    th_.join();
    ::close(p_[0]);
    ::close(p_[1]);
  }

 private:
  static constexpr int kSigs[3] = {SIGTERM, SIGHUP, SIGINT};
  int p_[2] = {-1, -1};
  struct sigaction old_[3] {};
  std::thread th_;
};

std::function<void()> rawStdin() {
  if (!::isatty(0)) return [] {};
  termios saved{};
  if (::tcgetattr(0, &saved) != 0) return [] {};
  termios raw = saved;
  ::cfmakeraw(&raw);
  if (::tcsetattr(0, TCSANOW, &raw) != 0) return [] {};
  return [saved] { (void)::tcsetattr(0, TCSANOW, &saved); };
}

std::pair<int, int> terminalSize() {
  winsize ws{};
  if (::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) return {ws.ws_col, ws.ws_row};
  return {80, 24};
}

}  // namespace

std::string cleanLines(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', from);
    out += display_text::Clean(text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
    if (nl == std::string_view::npos) return out;
    out += '\n';
    from = nl + 1;
  }
}

bool isComposeCtrlC(std::string_view chunk) {
  return chunk.find('\x03') != std::string_view::npos || chunk.find("\x1b[99;5u") != std::string_view::npos;
}

ComposeDeps defaultComposeDeps(base::Context ctx) {
  static FdWriter out(1), err(2);
  ComposeDeps d;
  d.ctx = std::move(ctx);
  d.in_fd = 0;
  d.out = &out;
  d.err_out = &err;
  d.dial = [](const std::string& path) { return attach_ui::DialUI(path, kDialLimit); };
  d.host = trell_view::DetectHost();
  if (!d.host.Bin.empty()) d.client = trell_client::HostClient(d.host);
  d.now = [] { return base::Time::Now(); };
  d.size = terminalSize;
  d.raw = rawStdin;
  return d;
}

int composeHere(const std::string& socket_path) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  int code = 0;
  {
    ComposeSignals sigs(cancel);
    code = composeHereWith(socket_path, defaultComposeDeps(ctx));
  }
  cancel();
  return code;
}

int composeHereWith(const std::string& socket_path, ComposeDeps deps) {
  Composer c(std::move(deps), socket_path);
  return c.run();
}

Composer::Composer(ComposeDeps d, std::string path) : d_(std::move(d)), path_(std::move(path)) {}

void Composer::write(std::string_view bytes) {
  if (d_.out != nullptr) (void)d_.out->Write(bytes);
}

base::Error Composer::call(std::string_view verb, const base::json::Raw& payload, auto& reply) {
  base::Result<std::shared_ptr<base::Conn>> c = d_.dial(path_);
  if (!c.ok()) return kErrAttachGone;
  std::shared_ptr<base::Conn> conn = *c;
  conn->SetDeadline(std::chrono::steady_clock::now() + kExchangeLimit);
  base::Result<std::string> answer = attach_ui::CallUIRaw(*conn, verb, payload);
  (void)conn->Close();
  if (!answer.ok()) return kErrAttachGone;
  ComposeAnswerHead head;
  if (base::Error e = base::json::Unmarshal(*answer, head)) return e;
  if (head.locked) return attach_ui::kErrLocked;
  if (!head.error.empty()) return base::MakeError(head.error);
  return base::json::Unmarshal(*answer, reply);
}

namespace {
template <class T>
base::json::Raw payloadOf(const T& v) {
  base::Result<std::string> s = base::json::Marshal(v);
  return base::json::Raw(s.ok() ? *s : std::string("{}"));
}
}  // namespace

base::Error Composer::refresh() {
  attach_ui::UIInfo info;
  VANTEL_TRY(call("ui.info", attach_ui::EmptyPayload(), info));
  info_ = std::move(info);
  have_info_ = true;
  hist_.clear();
  const std::vector<std::string>& h = info_.history ? *info_.history : std::vector<std::string>{};
  for (auto it = h.rbegin(); it != h.rend(); ++it) hist_.push_back(cleanLines(*it));
  return {};
}

void Composer::note(const base::Error& err) {
  if (!err) return;
  if (isLockedErr(err)) {
    exit_now_ = true;
    return;
  }
  if (base::Is(err, kErrAttachGone)) {
    gone_ = true;
    write(kComposeGoneScreen);
    return;
  }
  feedback_ = err.Text();
}

bool Composer::start() {
  note(refresh());
  if (exit_now_) return false;
  f_.ForceComposer();
  const std::string draft = cleanLines(info_.draft);
  setLine(draft, static_cast<std::int64_t>(draft.size()));
  hist_draft_ = draft;
  draw();
  return true;
}

void Composer::leave() {
  if (left_) return;
  left_ = true;
  write("\x1b[<u\x1b[?2004l\x1b[?25h");
  if (restore_) restore_();
}

int Composer::finish(int code) {
  abandonUpload();
  if (!gone_) {
    attach_ui::UIAck ack;
    (void)call("ui.compose_closed", payloadOf(attach_ui::UILayerRequest{.layer_id = info_.layer_id}), ack);
  }
  return code;
}

int Composer::run() {
  restore_ = d_.raw ? d_.raw() : std::function<void()>();
  write("\x1b[?2004h\x1b[>1u");
  auto [child, cancel] = base::WithCancel(d_.ctx);
  struct OnExit {
    Composer& c;
    base::CancelFunc cancel;
    ~OnExit() {
      cancel();
      c.leave();
    }
  } on_exit{*this, cancel};
  if (!start()) return 0;
  ComposeKeyReader keys(d_.in_fd, child);
  base::Ticker tick(d_.refresh);
  for (;;) {
    ComposeStop st;
    bool signalled = false;
    bool input_ended = false;
    base::Select sel;
    sel.OnRecv(child.Done(), [&](std::optional<std::monostate>) { signalled = true; });
    sel.OnRecv(keys.chunks(), [&](std::optional<std::string> c) {
      if (!c) {
        input_ended = true;
        return;
      }
      st = onKeys(*c);
    });
    sel.OnRecv(up_events_, [&](std::optional<ComposeUploadEvent> e) {
      if (e) st = onUpload(*e);
    });
    sel.OnRecv(tick.C(), [&](std::optional<base::Time>) { st = onTick(); });
    sel.Wait();
    if (signalled) return finish(130);
    if (input_ended) return finish(0);
    if (st.stop || exit_now_) return finish(st.code);
  }
}

ComposeStop Composer::onTick() {
  if (gone_) return {};
  if (base::Error e = refresh()) {
    note(e);
    return {exit_now_, 0};
  }
  if (up_) ++spin_;
  draw();
  return {};
}

void Composer::ping() {
  const base::SteadyTime now = std::chrono::steady_clock::now();
  if (last_ping_ && now - *last_ping_ < kPingGap) return;
  last_ping_ = now;
  attach_ui::UIAck ack;
  note(call("ui.ping", attach_ui::EmptyPayload(), ack));
}

ComposeStop Composer::onKeys(const std::string& chunk) {
  if (gone_) return {true, 0};
  ping();
  if (gone_) return {};
  if (up_ && isComposeCtrlC(chunk)) {
    cancelUpload();
    return {};
  }
  for (const key_filter::Event& ev : f_.Feed(chunk)) {
    ComposeStop st = apply(ev);
    if (st.stop) return st;
    if (exit_now_) return {true, st.code};
    if (gone_) return {};
  }
  return {};
}

ComposeStop Composer::apply(const key_filter::Event& ev) {
  switch (ev.Kind) {
    case key_filter::KindLine:
      edit(ev.Line, ev.Cur);
      return {};
    case key_filter::KindSubmit:
      return enter(ev.Line);
    case key_filter::KindCloseComposer:
      return {true, 0};
    case key_filter::KindLock:
      return lockKey();
    case key_filter::KindHistoryOlder:
      recall(+1);
      return {};
    case key_filter::KindHistoryNewer:
      recall(-1);
      return {};
    case key_filter::KindComplete:
      complete(ev.Line);
      return {};
    case key_filter::KindPaste:
      paste(ev);
      return {};
    default:
      return {};
  }
}

// The lock key ends the process only when the attach says it is locked: a
// lock that failed must not look like one that held.
ComposeStop Composer::lockKey() {
  attach_ui::UIAck ack;
  base::Error err = call("ui.lock", attach_ui::EmptyPayload(), ack);
  if (!err || isLockedErr(err)) return {true, 0};
  f_.ForceComposer();
  setLine(line_, cur_);
  note(err);
  draw();
  return {};
}

void Composer::saveDraft(const std::string& line) {
  // A /lock line carries the passphrase: it never leaves as a draft.
  const std::string text = cmd_parse::CarriesPassphrase(line) ? std::string() : line;
  attach_ui::UIAck ack;
  note(call("ui.draft", payloadOf(attach_ui::UITextRequest{.text = text}), ack));
}

void Composer::setLine(const std::string& line, std::int64_t caret) {
  if (f_.InComposer()) {
    f_.SetLine(line);
    f_.SetCursor(std::clamp<std::int64_t>(caret, 0, static_cast<std::int64_t>(line.size())));
  }
  line_ = line;
  cur_ = caret;
}

void Composer::edit(const std::string& line, std::int64_t caret) {
  if (line != line_) {
    hist_idx_ = -1;
    hist_draft_ = line;
    feedback_.clear();
    saveDraft(line);
    relocatePlaceholder(line);
  }
  line_ = line;
  cur_ = caret;
  draw();
}

void Composer::recall(int step) {
  if (hist_.empty()) return;
  hist_idx_ = std::clamp(hist_idx_ + step, -1, static_cast<int>(hist_.size()) - 1);
  const std::string text = hist_idx_ == -1 ? hist_draft_ : hist_[static_cast<std::size_t>(hist_idx_)];
  setLine(text, static_cast<std::int64_t>(text.size()));
  draw();
}

void Composer::complete(const std::string& line) {
  compose_suggest::TabResult r = compose_suggest::Tab(line, tab_);
  tab_ = r.state;
  if (!r.changed) return;
  setLine(r.line, static_cast<std::int64_t>(r.line.size()));
  hist_idx_ = -1;
  hist_draft_ = r.line;
  saveDraft(r.line);
  draw();
}

ComposeStop Composer::enter(const std::string& line) {
  const std::string trimmed = base::strings::TrimSpace(line);
  if (!trimmed.empty() && trimmed[0] == '/') {
    base::Result<cmd_parse::Parsed> p = cmd_parse::Parse(line);
    if (p.ok() && p->kind != cmd_parse::KindNone) return slash(line, p->kind);
  }
  attach_ui::UIAck ack;
  base::Error err = call("ui.submit", payloadOf(attach_ui::UITextRequest{.text = line}), ack);
  if (!err) return {true, 0};
  f_.ForceComposer();
  setLine(line, static_cast<std::int64_t>(line.size()));
  note(err);
  draw();
  return {exit_now_, 0};
}

// Bare /switch goes to the attach like any other command: it opens its own
// switch picker there (and answers with a view).
ComposeStop Composer::slash(const std::string& line, int kind) {
  if (kind == cmd_parse::KindQuit || kind == cmd_parse::KindDetach) return closeWindow(line);
  attach_ui::UIRunResponse r;
  base::Error err = call("ui.run", payloadOf(attach_ui::UIRunRequest{.line = line}), r);
  if (err) {
    keepLine(line, err.Text());
    note(err);
    return {exit_now_, 0};
  }
  if (!r.view && !r.exit && !r.feedback.empty()) {
    keepLine("", r.feedback);
    return {};
  }
  return {true, 0};
}

void Composer::keepLine(const std::string& line, const std::string& feedback) {
  f_.ForceComposer();
  setLine(line, static_cast<std::int64_t>(line.size()));
  feedback_ = feedback;
  draw();
}

}  // namespace vantel::verbs::ctl
