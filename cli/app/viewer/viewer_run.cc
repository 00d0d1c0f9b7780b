/*
 * Runs the viewer as one event loop that owns the model, with one helper thread reading keys and
 * another running a take. Screen, transcript and watch data arrive on channels; the loop waits on
 * whichever are open, updates the model and writes a frame. The picture comes from a sync stream
 * fed into a local terminal model, or from snapshots when sync is absent or given up. runViewer
 * opens the streams before it touches the terminal, and gives the terminal back before it stops
 * the threads. Its result is true after a successful take and false when the user leaves.
 */
#include "cli/app/viewer/viewer_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/chan.h"
#include "base/io.h"
#include "base/select.h"
#include "base/timer.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/app/history/history_pager_ui.h"
#include "cli/app/history_fill/history_fill.h"
#include "cli/app/picker/picker_run.h"
#include "cli/internal/sessions/take_io/take_text.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/app/viewer/viewer_keys.h"
#include "cli/app/viewer/viewer_model.h"
#include "cli/app/writer_panel/writer_panel.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/sessions/session_flow/session_flow.h"
#include "core/screen/screen.h"

namespace vantel::app::viewer {
namespace {

// Paces the take countdown, the fading of notices and the check for a seed that does not come.
constexpr base::Duration kTick = std::chrono::milliseconds(500);
constexpr base::Duration kPaintEvery = std::chrono::milliseconds(16);
constexpr base::Duration kSeedWait = std::chrono::seconds(3);
constexpr base::Duration kRingGapWindow = std::chrono::seconds(10);
constexpr std::size_t kKeysQueue = 64;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// These two refusals mean that sync itself is not available, so snapshots are worth trying. Any
// other refusal is shown in the pane instead.
bool syncFallsBack(std::string_view text) {
  return contains(text, "unknown verb") || contains(text, "holder too old for session.sync");
}

// Reads key bytes onto a queue until stopped or the keys end; the queue is
// closed when it ends.
void pumpKeys(key_source::KeySource& keys, base::Chan<unsigned char> q, std::shared_ptr<std::atomic<bool>> stop,
              base::Clock& clock) {
  // A source with deadlines is asked in steps of 100 ms, so the stop flag is seen even when no key
  // comes. Other sources see it only between keys.
  key_source::DeadlineKeySource* timed = key_source::AsDeadline(keys);
  while (!stop->load()) {
    std::optional<unsigned char> b;
    if (timed != nullptr) {
      const key_source::TimedByte t = timed->nextUntil(clock.Now().Add(std::chrono::milliseconds(100)));
      if (t.timed_out) continue;
      b = t.byte;
    } else {
      b = keys.next();
    }
    // An empty byte means the keys have ended; a failed send means the queue was closed by
    // runViewer.
    if (!b) break;
    if (!q.Send(*b)) break;
  }
  q.Close();
}

// Owns the model, the open streams and the take thread. Its state is touched on the loop's thread
// only: the take thread works on copies and reports back through a channel.
class Viewer {
 public:
  Viewer(std::function<void(std::string_view)> out, viewer_io::ViewerIO io, ViewerOptions opts, base::Clock& clock)
      : m_(clock), out_(std::move(out)), io_(std::move(io)), takes_(std::move(opts.takes)), clock_(clock) {
    m_.sid = opts.sid;
    m_.name = opts.name;
    m_.viewerOnly = opts.viewerOnly;
    m_.size = opts.size;
    // The banner may name the device that took write: daemon text.
    m_.notice = display_text::Clean(opts.banner);
    // Stamped at construction, so the banner fades like any other notice.
    m_.noticeAt = clock.Steady();
    // The hooks hold this, so they are valid only as long as this object lives.
    m_.hooks.reloadScreen = [this] { reloadScreen(); };
    m_.hooks.loadChat = [this] { loadChat(); };
    m_.hooks.chatSend = [this](const std::string& text, bool paste) {
      if (!io_.chatSend) return;
      if (base::Error err = io_.chatSend(text, paste)) setNotice(m_, "chat: " + err.Text());
    };
    m_.hooks.openHistory = [this] { openHistory(); };
    m_.hooks.take = [this] { startTakeTask(); };
  }

  // Covers the early return when openStreams fails with some streams already open. It also joins a
  // running take, since destroying a joinable std::thread ends the program.
  ~Viewer() { closeAll(); }

  // The screen comes first, because the check after follow needs to know whether it failed. follow
  // and screen are called untested and must be set; sync and watch may be empty.
  base::Error openStreams() {
    if (io_.sync) {
      openSync();
    } else {
      openScreen();
    }
    base::Result<viewer_io::Stream<protocol::SessionFollowChunk>> f = io_.follow(-1);
    if (f) {
      follow_ = f->queue;
      closers_.push_back(f->close);
    } else if (!m_.hasGrid && !m_.paneMessage.empty()) {
      return f.error();
    }
    if (io_.watch) {
      if (auto w = io_.watch()) {
        watch_ = w->queue;
        closers_.push_back(w->close);
      }
    }
    return {};
  }

  // A failed read keeps the last known writer and counts.
  void refreshInfo() {
    if (!io_.info) return;
    base::Result<protocol::SessionInfo> info = io_.info();
    if (info) applyInfo(m_, *info);
  }

  // The frame is empty while the history pager is open, so stream handlers can call this without
  // painting over the pager.
  void draw() {
    const std::string frame = render(m_);
    if (!frame.empty()) out_(frame);
  }

  // (took write, error)
  base::Result<bool> loop(base::Chan<unsigned char> keys) {
    base::Ticker ticker(kTick, clock_);
    for (;;) {
      std::optional<base::Result<bool>> done;
      // Built anew on each pass, because handlers open and drop channels and timers. A channel
      // that has ended must be reset by its handler, or it would be ready on each pass and the
      // loop would spin.
      base::Select sel;
      if (screen_) {
        sel.OnRecv(*screen_, [&](std::optional<protocol::SessionScreenChunk> c) { onScreenChunk(std::move(c)); });
      }
      if (follow_) {
        sel.OnRecv(*follow_, [&](std::optional<protocol::SessionFollowChunk> c) { onFollowChunk(std::move(c)); });
      }
      if (watch_) sel.OnRecv(*watch_, [&](std::optional<protocol::SessionEvent> e) { onWatchEvent(std::move(e)); });
      if (sync_) {
        sel.OnRecv(*sync_, [&](std::optional<protocol::SessionSyncChunk> c) { onSyncChunk(std::move(c)); });
      }
      if (paintDue_) sel.OnRecv(paintDue_->C(), [&](std::optional<base::Time>) { paintLocal(); });
      if (takeDone_) {
        sel.OnRecv(*takeDone_, [&](std::optional<base::Error> err) {
          // A channel that closes without a value counts as a failed take.
          if (onTakeDone(err.value_or(base::Error::New("take ended")))) done = true;
        });
      }
      sel.OnRecv(ticker.C(), [&](std::optional<base::Time>) {
        checkReload();
        if (onTick(m_)) draw();
      });
      if (m_.escDue) {
        sel.OnRecv(m_.escDue->C(), [&](std::optional<base::Time>) {
          onEscDue(m_);
          draw();
        });
      }
      // An empty byte, sent when the key queue has ended, goes to onKeyByte as well. Leaving sets
      // done to false: the viewer ended without taking write.
      sel.OnRecv(keys, [&](std::optional<unsigned char> b) {
        const bool leave = onKeyByte(m_, b);
        if (leave) {
          done = false;
          return;
        }
        draw();
      });
      sel.Wait();
      if (done) return *done;
    }
  }

  // Withdraws a take first, then closes the streams in reverse order of opening. runViewer calls
  // it and the destructor calls it again; the cleared list and the reset take channel make the
  // second call do nothing.
  void closeAll() {
    cancelTakeInFlight();
    for (auto it = closers_.rbegin(); it != closers_.rend(); ++it) {
      if (*it) (*it)();
    }
    closers_.clear();
  }

 private:
  void setPaneError(std::string_view text) {
    m_.paneMessage = explainViewerScreenError(text);
    // render shows the message only when there is no grid.
    m_.hasGrid = false;
  }

  void openScreen() {
    base::Result<viewer_io::Stream<protocol::SessionScreenChunk>> s = io_.screen(std::string(protocol::kScreenFormatANSI));
    if (!s) {
      m_.paneMessage = explainViewerScreenError(s.error().Text());
      return;
    }
    screen_ = s->queue;
    // Kept apart from closers_ so that a reload can close just this stream.
    closeScreen_ = s->close;
    closers_.push_back(s->close);
  }

  void onScreenChunk(std::optional<protocol::SessionScreenChunk> c) {
    if (!c) {
      screen_.reset();
      m_.paneMessage = "session ended";
    } else if (!c->error.empty()) {
      setPaneError(c->error);
      screen_.reset();
    } else {
      // A chunk without a size carries no picture and leaves the last grid in place.
      if (c->cols != 0 && c->rows != 0) {
        m_.grid = screen_grid::Parse(c->payload, c->cols, c->rows);
        m_.hasGrid = true;
        m_.ended = false;
      }
      if (c->end) {
        screen_.reset();
        // A final chunk that still brings a picture leaves ended false; one without a picture sets
        // it.
        m_.ended = c->cols == 0 || c->rows == 0;
      }
    }
    draw();
  }

  void onFollowChunk(std::optional<protocol::SessionFollowChunk> c) {
    if (!c) {
      follow_.reset();
      return;
    }
    // The stream is dropped, but text that came with the error is still appended below.
    if (!c->error.empty()) {
      setNotice(m_, "transcript: " + c->error);
      follow_.reset();
    }
    appendText(m_, c->text);
    if (c->end) follow_.reset();
    draw();
  }

  void onWatchEvent(std::optional<protocol::SessionEvent> e) {
    if (!e) {
      watch_.reset();
      return;
    }
    // applyEvent checks the sid as well; returning here also saves a redraw for other sessions'
    // events.
    if (e->sid != m_.sid) return;
    if (applyEvent(m_, *e)) refreshInfo();
    draw();
  }

  void openSync() {
    // Clearing the flag and stamping the time restart the seed wait in checkReload for this
    // stream.
    seeded_ = false;
    syncOpenedAt_ = clock_.Steady();
    protocol::SessionSyncRequest req;
    req.sid = m_.sid;
    // The transcript part is asked for only when there is a local cache.
    req.no_transcript = io_.cache == nullptr;
    base::Result<viewer_io::Stream<protocol::SessionSyncChunk>> s = io_.sync(req);
    if (!s) {
      onSyncRefused(s.error().Text());
      return;
    }
    sync_ = s->queue;
    closeSync_ = s->close;
    closers_.push_back(s->close);
  }

  // The same close function stays in closers_ and runs again in closeAll, so it has to accept a
  // second call.
  void dropSync() {
    if (closeSync_) closeSync_();
    sync_.reset();
    closeSync_ = nullptr;
  }

  void onSyncChunk(std::optional<protocol::SessionSyncChunk> c) {
    if (!c) {
      sync_.reset();
      m_.ended = false;
      m_.paneMessage = "session ended";
      draw();
      return;
    }
    const std::string_view kind = protocol::EffectiveKind(*c);
    if (kind == protocol::kSyncSeed) {
      // The first listing can be read before the daemon counts this viewer
      // (the stream is counted from its seed): read it again once it is.
      const bool first = !seeded_;
      applySeed(*c);
      // applySeed ignores a seed without a size, so seeded_ can still be false here and the
      // listing is then not read again.
      if (first && seeded_) {
        refreshInfo();
        draw();
      }
    } else if (kind == protocol::kSyncLive) {
      // Live bytes only change an existing screen, so they are dropped until a first seed has
      // created one.
      if (!vt_) return;
      vt_->Feed(c->payload);
      schedulePaint();
    } else if (kind == protocol::kSyncResize) {
      if (!vt_ || c->cols == 0 || c->rows == 0) return;
      vt_->Resize(c->cols, c->rows);
      schedulePaint();
    } else if (kind == protocol::kSyncEnd) {
      sync_.reset();
      m_.ended = true;
      m_.paneMessage = "session ended";
      draw();
    } else if (kind == protocol::kSyncError) {
      // Must come before the reaction: onRingGap can open a new stream into sync_, and dropping
      // afterwards would close that one.
      dropSync();
      if (c->ring_gap) {
        onRingGap();
      } else {
        onSyncRefused(c->error);
      }
      draw();
    }
  }

  void applySeed(const protocol::SessionSyncChunk& c) {
    // Leaves seeded_ false, so checkReload goes on waiting for a usable seed.
    if (c.cols == 0 || c.rows == 0) return;
    seeded_ = true;
    m_.ended = false;
    if (!vt_) vt_ = screen::NewVTWithTranscript(c.cols, c.rows, nullptr);
    // A seed is a whole screen. The size and the reset come before the feed, or its bytes would
    // land on the old picture; the terminal model is reused when the stream is reopened.
    vt_->Resize(c.cols, c.rows);
    vt_->Reset();
    vt_->Feed(c.payload);
    paintLocal();
  }

  void schedulePaint() {
    // The first change starts the timer and later ones join it, so a burst of chunks within 16 ms
    // costs one paint. Restarting the timer each time would put off painting under steady output.
    if (!paintDue_) paintDue_.emplace(kPaintEvery, clock_);
  }

  void paintLocal() {
    // Drops the timer first: it has either fired or is made needless by this paint, and
    // schedulePaint can then start a new one.
    paintDue_.reset();
    if (!vt_) return;
    const auto [cols, rows] = vt_->Size();
    // The terminal's content is written out as text and parsed again, so sync and snapshots give
    // render the same kind of grid.
    m_.grid = screen_grid::Parse(screen::serialize(*vt_, 0, false), cols, rows);
    m_.hasGrid = true;
    draw();
  }

  // A first gap opens the stream again for a fresh seed; a second within 10 s turns to snapshots.
  // Gaps at 0 s and 12 s both reopen, and the window then counts from 12 s.
  void onRingGap() {
    if (lastRingGap_ && clock_.Steady() - *lastRingGap_ < kRingGapWindow) {
      fallBackToScreen("the live screen fell behind twice — following snapshots");
      return;
    }
    lastRingGap_ = clock_.Steady();
    openSync();
  }

  void onSyncRefused(std::string_view text) {
    if (syncFallsBack(text)) {
      fallBackToScreen("");
      return;
    }
    setPaneError(text);
  }

  void fallBackToScreen(std::string_view notice) {
    // Not cleared again, so a later reload stays with snapshots.
    fellBack_ = true;
    openScreen();
    // If the snapshots were refused too, the old grid goes and the pane message can be seen.
    if (!screen_) m_.hasGrid = false;
    if (!notice.empty()) setNotice(m_, notice);
  }

  // Runs on each tick, and acts only on an open sync stream that has had no seed for 3 s. The
  // first time it reopens the stream, the second time it turns to snapshots, so a silent daemon
  // costs about 6 s. The one retry is for the viewer's whole life.
  void checkReload() {
    if (!sync_ || seeded_ || m_.pagerOpen) return;
    if (clock_.Steady() - syncOpenedAt_ < kSeedWait) return;
    dropSync();
    if (syncRetried_) {
      fallBackToScreen("screen: the live screen did not arrive — following snapshots");
    } else {
      syncRetried_ = true;
      setNotice(m_, "screen: reloading…");
      openSync();
    }
    draw();
  }

  void reloadScreen() {
    setNotice(m_, "screen: reloading…");
    // Sync is tried again even after its stream has ended, unless the viewer has fallen back to
    // snapshots.
    if (sync_ || (io_.sync && !fellBack_)) {
      dropSync();
      openSync();
      return;
    }
    if (closeScreen_) closeScreen_();
    screen_.reset();
    closeScreen_ = nullptr;
    openScreen();
  }

  void loadChat() {
    if (!io_.chatHist) return;
    base::Result<std::vector<protocol::ChatMessage>> got = io_.chatHist();
    if (!got) {
      setNotice(m_, "chat: " + got.error().Text());
      return;
    }
    std::vector<protocol::ChatMessage> merged;
    std::vector<std::int64_t> seen;
    // The fetched history goes first, then messages that came in live; a seq already seen is
    // skipped. History 1, 2 and live 2, 3 give 1, 2, 3.
    for (const std::vector<protocol::ChatMessage>* list : {&*got, &m_.chat}) {
      for (const protocol::ChatMessage& msg : *list) {
        if (std::find(seen.begin(), seen.end(), msg.seq) != seen.end()) continue;
        seen.push_back(msg.seq);
        merged.push_back(msg);
      }
    }
    m_.chat = std::move(merged);
  }

  void openHistory() {
    if (!io_.cache) {
      setNotice(m_, "history: this session has no local cache");
      return;
    }
    base::Result<std::vector<std::string>> lines = io_.cache->Lines();
    if (!lines) {
      setNotice(m_, "history: " + lines.error().Text());
      return;
    }
    if (lines->empty()) {
      // The folder is there but an attach has not filled it yet.
      setNotice(m_, "history: catching up");
      return;
    }
    // If the watermark cannot be read, numbering starts from 0 and the pager still opens.
    std::int64_t first = 0;
    if (base::Result<viewer_io::CacheWatermark> mark = io_.cache->Watermark(); mark.ok()) first = mark->first_line;
    const auto [cols, rows] = m_.size ? m_.size() : std::pair<int, int>{80, 24};
    pager_.emplace(history_pager::Pager::New(history_fill::cachedHistoryView(*lines, first), cols, std::max(rows - 1, 1)));
    pager_->Bottom();
    pagerArrows_ = key_parse::ArrowReader{};
    // From here render returns nothing, so streams go on updating the model without drawing over
    // the pager.
    m_.pagerOpen = true;
    m_.hooks.pagerKey = [this](unsigned char b) { pagerKey(b); };
    out_(app::history::renderPager(*pager_));
  }

  // A key while the cached history is paged; q gives the viewer's screen back.
  void pagerKey(unsigned char b) {
    const app::history::KeyOutcome k = app::history::pagerKey(*pager_, pagerArrows_.Feed(b), b);
    if (k.quit) {
      // Must be false before draw, which otherwise gets an empty frame. The pager's picture is
      // wiped in between.
      m_.pagerOpen = false;
      pager_.reset();
      out_("\x1b[2J");
      draw();
    } else if (k.changed) {
      out_(app::history::renderPager(*pager_));
    }
  }

  // Does nothing when no take function was given. A set takeDone_ is also what marks a take as
  // running for the loop and for cancelTakeInFlight.
  void startTakeTask() {
    if (!takes_.take) return;
    stop_ = take_io::StopMark(0);
    // Room for one result lets the thread post it and finish even when the loop has stopped
    // reading, so a join does not hang.
    takeDone_ = base::Chan<base::Error>(1);
    // Assigning over a joinable std::thread ends the program.
    if (task_.joinable()) task_.join();
    // Captures copies instead of this, so the thread shares no member with the loop.
    task_ = std::thread([take = takes_.take, stop = *stop_, done = *takeDone_] { done.Send(take(stop)); });
  }

  // true: the take succeeded and the loop ends.
  bool onTakeDone(const base::Error& err) {
    m_.takePending = false;
    // The thread has already sent its result or is ending, so this wait is short. Resetting the
    // channel afterwards takes it out of the loop's select.
    if (task_.joinable()) task_.join();
    stop_.reset();
    takeDone_.reset();
    if (!err) return true;
    auto [text, code] = take_io::explainTakeError(err);
    setNotice(m_, code == 3 ? text : "take: " + text);
    draw();
    return false;
  }

  void cancelTakeInFlight() {
    if (!takeDone_) return;
    if (takes_.cancel) (void)takes_.cancel();
    // Comes before the join, which would otherwise wait for the take to end by itself.
    stop_->Close();
    if (task_.joinable()) task_.join();
    stop_.reset();
    takeDone_.reset();
  }

  ViewerModel m_;
  std::function<void(std::string_view)> out_;
  viewer_io::ViewerIO io_;
  take_io::TakeIO takes_;
  base::Clock& clock_;

  // Each is empty when its stream was not opened or has ended, and the loop waits only on those
  // that are set.
  std::optional<base::Chan<protocol::SessionScreenChunk>> screen_;
  std::optional<base::Chan<protocol::SessionFollowChunk>> follow_;
  std::optional<base::Chan<protocol::SessionEvent>> watch_;
  std::optional<base::Chan<protocol::SessionSyncChunk>> sync_;
  std::function<void()> closeSync_, closeScreen_;
  std::vector<std::function<void()>> closers_;

  // Null until the first usable seed; kept across reopened sync streams.
  std::unique_ptr<screen::Model> vt_;
  bool seeded_ = false;
  base::SteadyTime syncOpenedAt_{};
  bool syncRetried_ = false;
  bool fellBack_ = false;
  std::optional<base::SteadyTime> lastRingGap_;
  std::optional<base::Timer> paintDue_;

  std::optional<take_io::StopMark> stop_;
  std::optional<base::Chan<base::Error>> takeDone_;
  // Has to be joined before it is assigned again or destroyed.
  std::thread task_;
  std::optional<history_pager::Pager> pager_;  // the cached history while it is paged
  key_parse::ArrowReader pagerArrows_;
};

// Gives back whether write was taken. A failure is printed to stderr and counts as false.
bool viewSession(const std::string& socket, const std::string& gateway, const flow_errors::ViewRequest& req,
                 run_record::RunRecord& record) {
  const route::AuthState auth{.user = record.auth.user, .signers = record.auth.signers, .origin = record.auth.origin};
  viewer_io::Dial dial = viewer_io::SocketDial(socket, auth);
  viewer_io::ViewerIO io = viewer_io::NewViewerIO(dial, req.sid);
  // The cache is looked up by the gateway's fingerprint when the request has one, else by the
  // gateway string.
  io.cache = viewer_io::OpenViewerCache(req.gw_fp.empty() ? gateway : req.gw_fp, req.sid);
  ViewerOptions opts;
  opts.sid = req.sid;
  opts.viewerOnly = viewer_io::OwnRoleIsViewer(dial, viewer_io::OwnFP(auth));
  opts.banner = req.banner;
  opts.size = [] {
    // The picker reports rows first, while the viewer wants columns first, hence the swap.
    const auto [rows, cols] = picker::PickerTermSize()();
    return std::pair<int, int>{cols, rows};
  };
  opts.takes = take_io::NewTakeIO(dial, req.sid);
  key_source::PumpKeySource keys;
  base::Result<bool> took =
      runViewer(keys, [](std::string_view s) { (void)base::WriteFull(STDOUT_FILENO, s); }, std::move(io), opts);
  // The loop itself ends only with true or false, so an error comes from openStreams, before the
  // alternate screen is entered, and the line lands on the normal screen.
  if (!took) {
    const std::string line =
        std::string(verb_kit::ProgramName()) + ": view: " + verb_kit::ClassifyChainError(took.error()) + "\r\n";
    (void)base::WriteFull(STDERR_FILENO, line);
    return false;
  }
  return *took;
}

}  // namespace

base::Result<bool> runViewer(key_source::KeySource& keys, std::function<void(std::string_view)> out,
                             viewer_io::ViewerIO io, ViewerOptions opts, base::Clock& clock) {
  Viewer v(out, std::move(io), std::move(opts), clock);
  // Returns before the key thread starts and before anything is written to the terminal, so
  // neither needs undoing.
  if (base::Error err = v.openStreams()) return err;
  // Read before the first draw, so the first frame can already name the writer.
  v.refreshInfo();
  base::Chan<unsigned char> q(kKeysQueue);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // keys and clock are passed by reference and must outlive the thread, which the join below
  // ensures. The queue and the stop flag are shared through copies.
  std::thread pump(pumpKeys, std::ref(keys), q, stop, std::ref(clock));
  // Enters the alternate screen and hides the cursor; the matching write after the loop undoes
  // both in reverse order.
  out("\x1b[?1049h\x1b[?25l");
  v.draw();
  base::Result<bool> took = v.loop(q);
  out("\x1b[?25h\x1b[?1049l");
  // The flag ends a pump that is polling, and the closed queue makes its next send fail. Both come
  // before the join, which would otherwise wait for more keys.
  stop->store(true);
  q.Close();
  pump.join();
  v.closeAll();
  return took;
}

// Has to run before a session flow is to open the viewer, since viewSession is reached only
// through this slot.
void InstallViewer() {
  session_flow::ViewSession() = viewSession;
  writer_panel::InstallWriterPanel();
}

}  // namespace vantel::app::viewer
