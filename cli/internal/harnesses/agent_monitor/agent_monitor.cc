#include "cli/internal/harnesses/agent_monitor/agent_monitor.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/format.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/timer.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "cli/internal/screen_text/display_text/display_text.h"

extern char** environ;

namespace vantel::agent_monitor {

const base::Error& kErrNoGateway = base::Sentinel("no gateway to watch");
const base::Error& kErrNoGatewayAnswered = base::Sentinel("no gateway answered");

namespace {

constexpr base::Duration kDefaultBackoff = 3 * base::kSecond;
constexpr base::Duration kDefaultResyncEvery = 60 * base::kSecond;

// What the monitor keeps of one session, under the session id alone.
struct Record {
  std::string gw;  // the gateway that reported it first
  std::string name;
  std::string writer;
  std::string writerFP;  // known only from listings
  std::string seen;      // the key of the attention last surfaced; empty: none
};

// Sends on a queue of capacity 1 without waiting: a full queue already
// holds the wake-up.
void Poke(const base::Chan<int>& ch) { (void)ch.TrySend(1); }

class Monitor {
 public:
  Monitor(const IO& io, const Options& opts, std::string_view program, base::Writer& out, base::Writer& warn)
      : io_(io),
        opts_(opts),
        prefix_(std::string(program) + " agent: "),
        out_(out),
        warn_(warn),
        backoff_(io.backoff > base::Duration(0) ? io.backoff : kDefaultBackoff),
        resync_every_(io.resyncEvery > base::Duration(0) ? io.resyncEvery : kDefaultResyncEvery),
        own_fp_(io.ownFP ? io.ownFP() : std::string()) {}

  base::Error Run(const base::Context& ctx, const std::vector<Gateway>& gateways) {
    if (gateways.empty()) return kErrNoGateway;
    for (const Gateway& gw : gateways) pulses_.emplace(gw.name, base::Chan<int>(1));
    std::thread commands([this, ctx] { ExecLoop(ctx); });
    if (!opts_.once) {
      std::vector<std::thread> loops;
      for (const Gateway& gw : gateways) {
        loops.emplace_back([this, ctx, &gw] { WatchLoop(ctx, gw); });
        loops.emplace_back([this, ctx, &gw] { ResyncLoop(ctx, gw); });
      }
      for (std::thread& t : loops) t.join();
      CloseQueue();
      commands.join();
      return {};
    }
    std::size_t failed = 0;
    for (const Gateway& gw : gateways) failed += Resync(gw) ? 1 : 0;
    CloseQueue();
    commands.join();
    return failed == gateways.size() ? kErrNoGatewayAnswered : base::Error();
  }

 private:
  std::string Classify(const base::Error& err) const { return io_.classify ? io_.classify(err) : err.Text(); }

  void Pulse(const std::string& gw) {
    auto it = pulses_.find(gw);
    if (it != pulses_.end()) Poke(it->second);
  }

  // Waits the back-off; false when ctx ended first.
  bool WaitBackoff(const base::Context& ctx) const {
    bool ended = false;
    base::Select sel;
    sel.OnRecv(ctx.Done(), [&](auto) { ended = true; });
    sel.OnTimeout(backoff_);
    sel.Wait();
    return !ended;
  }

  void WatchLoop(const base::Context& ctx, const Gateway& gw) {
    bool failed_before = false;
    while (!ctx.Err()) {
      base::Result<Watch> w = io_.watch(gw);
      const bool failed = !w.ok();
      if (failed) {
        if (!failed_before) Warn(gw.name + ": watch: " + Classify(w.error()));
      } else {
        if (failed_before) Warn(gw.name + ": watch: reconnected");
        Pulse(gw.name);  // a listing follows every connect
        bool over = false;
        std::optional<protocol::SessionEvent> ev;
        base::Select sel;
        sel.OnRecv(w->events, [&](std::optional<protocol::SessionEvent> e) {
          over = !e.has_value();
          ev = std::move(e);
        });
        sel.OnRecv(ctx.Done(), [&](auto) { over = true; });
        for (;;) {
          sel.Wait();
          if (over) break;
          OnEvent(gw, *ev);
        }
        if (w->stop) w->stop();
      }
      failed_before = failed;
      if (!WaitBackoff(ctx)) return;
    }
  }

  void ResyncLoop(const base::Context& ctx, const Gateway& gw) {
    base::Ticker ticker(resync_every_);
    const base::Chan<int> pulse = pulses_.at(gw.name);
    bool ended = false;
    base::Select sel;
    sel.OnRecv(ctx.Done(), [&](auto) { ended = true; });
    sel.OnRecv(pulse);
    sel.OnRecv(ticker.C());
    for (;;) {
      sel.Wait();
      if (ended) break;
      (void)Resync(gw);
    }
    ticker.Stop();
  }

  // Under mu_: the session's record, made for gw when it is new.
  Record& Find(const std::string& sid, const Gateway& gw) {
    auto [it, made] = sessions_.try_emplace(sid);
    if (made) it->second.gw = gw.name;
    return it->second;
  }

  base::Error Resync(const Gateway& gw) {
    base::Result<std::vector<protocol::SessionInfo>> listed = io_.list(gw);
    if (!listed.ok()) {
      Warn(gw.name + ": " + Classify(listed.error()));
      return listed.error();
    }
    {
      std::lock_guard lock(mu_);
      std::unordered_set<std::string> present;
      present.reserve(listed->size());
      for (const protocol::SessionInfo& s : *listed) {
        Record& rec = Find(s.sid, gw);
        rec.name = s.name;
        rec.writer.clear();
        rec.writerFP.clear();
        if (s.writer) {
          rec.writer = s.writer->device;
          rec.writerFP = s.writer->fp;
        }
        present.insert(s.sid);
      }
      for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->second.gw == gw.name && present.count(it->first) == 0) {
          Retract(it->first);
          it = sessions_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const protocol::SessionInfo& s : *listed) Surface(s.sid, gw, s.attention.value_or(attention::Attention{}));
    return {};
  }

  void OnEvent(const Gateway& gw, const protocol::SessionEvent& ev) {
    if (ev.event == protocol::kEventAttention) {
      attention::Attention a = ev.attention.value_or(attention::Attention{.kind = ev.kind, .text = ev.text});
      Surface(ev.sid, gw, a);
    } else if (ev.event == protocol::kEventChat) {
      if (!ev.chat || opts_.kinds.count("chat") == 0) return;
      bool mine = false, from_writer = false;
      std::string writer;
      {
        std::lock_guard lock(mu_);
        Record& rec = Find(ev.sid, gw);
        mine = !own_fp_.empty() && own_fp_ == rec.writerFP;
        from_writer = ev.chat->device == rec.writer;
        writer = rec.writer;
      }
      if (!mine || from_writer) return;
      Emit(Hit{.Sid = ev.sid,
               .Addr = AddrOf(ev.sid, gw),
               .Kind = "chat",
               .Text = ev.chat->device + ": " + ev.chat->text,
               .Writer = writer});
    } else if (ev.event == protocol::kEventRole) {
      {
        std::lock_guard lock(mu_);
        Record& rec = Find(ev.sid, gw);
        if (ev.role == "free") {
          rec.writer.clear();
          rec.writerFP.clear();
        } else if (ev.role == "writer") {
          rec.writer = ev.by_device;
          rec.writerFP.clear();  // unknown until the next listing
        }
      }
      Pulse(gw.name);
    } else if (ev.event == "opened" || ev.event == protocol::kEventRenamed) {
      Pulse(gw.name);
    }
  }

  void Surface(const std::string& sid, const Gateway& gw, const attention::Attention& a) {
    std::string key = a.kind;
    key += '\0';
    key += a.text;
    key += '\0';
    key += std::to_string(a.since);
    std::string writer;
    {
      std::unique_lock lock(mu_);
      Record& rec = Find(sid, gw);
      if (a.kind.empty() || a.kind == "none" || opts_.kinds.count(a.kind) == 0) {
        rec.seen.clear();
        lock.unlock();
        Retract(sid);  // a printed line stays; only a hit waiting for its command goes
        return;
      }
      if (rec.seen == key) return;
      rec.seen = std::move(key);
      writer = rec.writer;
    }
    Emit(Hit{.Sid = sid, .Addr = AddrOf(sid, gw), .Kind = a.kind, .Text = a.text, .Writer = std::move(writer)});
  }

  std::string AddrOf(const std::string& sid, const Gateway& gw) {
    std::string addr;
    if (!gw.rs.User.empty()) addr += gw.rs.User + "@";
    addr += gw.name;
    if (!gw.rs.Relay.empty()) addr += "#" + gw.rs.Relay;
    std::lock_guard lock(mu_);
    auto it = sessions_.find(sid);
    addr += "/" + (it != sessions_.end() && !it->second.name.empty() ? it->second.name : sid);
    return addr;
  }

  void Emit(Hit hit) {
    std::string line;
    if (opts_.json) {
      base::Result<std::string> j = base::json::Marshal(hit);
      line = j.ok() ? *j : std::string();
    } else {
      line = AgentLine(hit);
    }
    if (!line.empty()) {
      line += '\n';
      std::lock_guard lock(out_mu_);
      (void)out_.Write(line);
    }
    if (!opts_.exec.empty()) Enqueue(std::move(hit));
  }

  void Warn(const std::string& text) {
    std::string line = prefix_ + text + "\n";
    std::lock_guard lock(out_mu_);
    (void)warn_.Write(line);
  }

  void Enqueue(Hit hit) {
    {
      std::lock_guard lock(exec_mu_);
      if (closed_) return;
      auto [it, added] = queued_.try_emplace(hit.Sid);
      if (added) pending_.push_back(hit.Sid);
      it->second = std::move(hit);  // a newer hit keeps the older one's place
    }
    Poke(wake_);
  }

  void Retract(const std::string& sid) {
    std::lock_guard lock(exec_mu_);
    if (queued_.erase(sid) == 0) return;
    auto it = std::find(pending_.begin(), pending_.end(), sid);
    if (it != pending_.end()) pending_.erase(it);
  }

  void CloseQueue() {
    {
      std::lock_guard lock(exec_mu_);
      closed_ = true;
    }
    Poke(wake_);
  }

  std::optional<Hit> Dequeue(const base::Context& ctx) {
    for (;;) {
      bool closed = false;
      {
        std::lock_guard lock(exec_mu_);
        if (!pending_.empty()) {
          std::string sid = std::move(pending_.front());
          pending_.pop_front();
          auto it = queued_.find(sid);
          Hit hit = std::move(it->second);
          queued_.erase(it);
          return hit;
        }
        closed = closed_;
      }
      if (closed || ctx.Err()) return std::nullopt;
      bool ended = false;
      base::Select sel;
      sel.OnRecv(wake_);
      sel.OnRecv(ctx.Done(), [&](auto) { ended = true; });
      sel.Wait();
      if (ended) return std::nullopt;
    }
  }

  void ExecLoop(const base::Context& ctx) {
    for (;;) {
      std::optional<Hit> hit = Dequeue(ctx);
      if (!hit || ctx.Err()) return;
      std::vector<std::string> env;
      for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
      env.push_back("VANTEL_SID=" + hit->Sid);
      env.push_back("VANTEL_ADDR=" + hit->Addr);
      env.push_back("VANTEL_KIND=" + hit->Kind);
      env.push_back("VANTEL_TEXT=" + hit->Text);
      env.push_back("VANTEL_WRITER=" + hit->Writer);
      base::Error err = io_.exec ? io_.exec(ctx, opts_.exec, env) : base::MakeError("no way to run commands");
      if (err && !ctx.Err()) Warn("exec: " + err.Text());
    }
  }

  const IO& io_;
  const Options& opts_;
  const std::string prefix_;
  base::Writer& out_;
  base::Writer& warn_;
  const base::Duration backoff_;
  const base::Duration resync_every_;
  const std::string own_fp_;

  std::mutex out_mu_;  // both writers; never held with another lock

  std::mutex mu_;  // before exec_mu_ when both are held
  std::unordered_map<std::string, Record> sessions_;

  std::mutex exec_mu_;
  std::deque<std::string> pending_;
  std::unordered_map<std::string, Hit> queued_;  // at most one per session
  bool closed_ = false;

  base::Chan<int> wake_{1};
  // Filled before any thread starts, only read afterwards.
  std::map<std::string, base::Chan<int>> pulses_;
};

}  // namespace

std::string KindsText() {
  std::vector<std::string> words(std::begin(kKinds), std::end(kKinds));
  return base::strings::Join(words, " ");
}

bool NeedsQuoting(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(text.substr(i));
    if (d.rune == 0xFFFD && d.size == 1) return true;  // not UTF-8
    const char32_t r = d.rune;
    if (r <= 0x20 || r == 0x7F || r == '"' || !base::unicode::IsPrint(r)) return true;
    i += d.size;
  }
  return false;
}

std::string AgentLine(const Hit& hit) {
  std::string text = hit.Text.empty() ? "-" : NeedsQuoting(hit.Text) ? base::Quote(hit.Text) : hit.Text;
  std::string line = display_text::Clean(hit.Sid);
  line += ' ';
  line += display_text::Clean(hit.Addr);
  line += ' ';
  line += display_text::Clean(hit.Kind);
  line += ' ';
  line += display_text::Clean(text);
  line += ' ';
  line += hit.Writer.empty() ? std::string("-") : display_text::Clean(hit.Writer);
  return line;
}

base::Error Run(const base::Context& ctx, const IO& io, const Options& opts, const std::vector<Gateway>& gateways,
                std::string_view program, base::Writer& out, base::Writer& warn) {
  Monitor m(io, opts, program, out, warn);
  return m.Run(ctx, gateways);
}

}  // namespace vantel::agent_monitor
