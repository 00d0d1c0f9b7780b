#include "cli/internal/routes/pairing/pair_session.h"

#include <unistd.h>

#include <thread>

#include "base/fd.h"
#include "base/select.h"
#include "cli/internal/keys/key_parse/arrow_reader.h"
#include "cli/internal/routes/pairing/pair_text.h"
#include "cli/internal/routes/pairing/pairing.h"
#include "cli/internal/keys/terminal_io/stdin_reader.h"

namespace vantel::pairing {

PairAction PairActionFor(unsigned char key, const PairView& view) {
  if (key == 3 || key == 4 || key == 'q') return PairAction::kQuit;
  const PairState st = view.state;
  if (key == 13 || key == 10) {
    switch (st) {
      case PairState::kPaired:
      case PairState::kUnreachable: return PairAction::kContinue;
      case PairState::kNotPaired: return PairAction::kChooseKey;
      default: return PairAction::kNone;
    }
  }
  const bool asks = st == PairState::kPending || st == PairState::kNotPaired || st == PairState::kUnreachable;
  if (key == 'c' && asks) return PairAction::kRecheck;
  if (key == 's' && asks) return PairAction::kResendKey;
  return PairAction::kNone;
}

std::string SignerFP(const std::shared_ptr<client_auth::Signer>& signer) {
  return signer ? client_auth::FingerprintSHA256(signer->Public()) : "";
}

PairView PairApplyProbe(const base::Error& err, std::string_view fp, PairView view) {
  view.state = PairStateFor(err);
  view.reason.clear();
  view.key_fp = std::string(fp);
  if (view.state == PairState::kPending) {
    if (std::string named = FingerprintIn(err.Text()); !named.empty()) view.key_fp = named;
  } else if (view.state == PairState::kUnreachable) {
    view.reason = Steps().classify ? Steps().classify(err) : err.Text();
  } else if (view.state == PairState::kPaired) {
    view.elapsed = base::Duration{0};
    view.tick = 0;
    view.stopped = false;
  }
  return view;
}

namespace {

std::optional<std::string> StdinChunk() {
  std::string& pending = terminal_io::pendingKeys();
  if (!pending.empty()) {
    std::string out;
    out.swap(pending);
    return out;
  }
  return terminal_io::stdinChunks().Recv();
}

}  // namespace

std::shared_ptr<PairSession> PairSession::New(SessionArgs args) {
  std::shared_ptr<PairSession> s(new PairSession(std::move(args)));
  const base::SteadyTime now = s->clock_->Steady();
  if (s->v_.state == PairState::kPending && !s->pending_since_) s->pending_since_ = now;
  if (!s->last_probe_) s->last_probe_ = now;
  if (s->a_.persist) s->a_.persist(s->v_.gw_fp, s->v_.user, s->v_.key_fp, s->v_.state);
  if (s->v_.state == PairState::kChecking) s->Start(nullptr, false);
  return s;
}

PairSession::PairSession(SessionArgs args)
    : a_(std::move(args)), v_(a_.view), clock_(a_.clock ? a_.clock : &base::DefaultClock()),
      stop_once_(std::make_shared<std::once_flag>()) {
  if (!a_.next_chunk) a_.next_chunk = StdinChunk;
  if (!a_.out) a_.out = [](std::string_view s) { (void)base::WriteFull(STDOUT_FILENO, s); };
}

PairSession::~PairSession() { Stop(); }

void PairSession::Stop() {
  std::call_once(*stop_once_, [this] { done_.Close(); });
}

std::shared_ptr<client_auth::Signer> PairSession::OnlySigner() const {
  return a_.auth.signers.size() == 1 ? a_.auth.signers.front() : nullptr;
}

void PairSession::Start(std::shared_ptr<client_auth::Signer> signer, bool force) {
  const base::SteadyTime now = clock_->Steady();
  if (probing_ && !force && last_probe_ && now - *last_probe_ < kProbeStale) return;
  const uint64_t gen = ++gen_;
  probing_ = true;
  last_probe_ = now;
  // The task owns copies of everything it reads, so it may outlive the
  // session; it leaves without posting once the session is stopped.
  std::thread([gen, signer = std::move(signer), probe = a_.probe, signers = a_.auth.signers, results = results_,
               done = done_] {
    base::Error err;
    std::string fp;
    if (probe) {
      if (signer) {
        err = probe->ProbeOne(signer);
        fp = SignerFP(signer);
      } else {
        err = probe->ProbeAll();
        if (signers.size() == 1) fp = SignerFP(signers.front());
      }
    }
    base::Select sel;
    sel.OnSend(results, ProbeResult{gen, std::move(err), std::move(fp)});
    sel.OnRecv(done);
    sel.Wait();
  }).detach();
}

bool PairSession::Apply(const ProbeResult& result) {
  if (result.gen != gen_) return false;
  const PairState before = v_.state;
  probing_ = false;
  v_ = PairApplyProbe(result.err, result.fp, v_);
  const base::SteadyTime now = clock_->Steady();
  if (v_.state == PairState::kPending && !pending_since_) pending_since_ = now;
  if (before == PairState::kNotPaired && v_.state == PairState::kPending) {
    // A key just offered is now waiting: its wait starts here.
    pending_since_ = now;
    v_.elapsed = base::Duration{0};
    v_.tick = 0;
    v_.stopped = false;
  }
  if (a_.persist) a_.persist(v_.gw_fp, v_.user, v_.key_fp, v_.state);
  return v_.state == PairState::kPaired || v_.state == PairState::kUserRefused;
}

bool PairSession::Tick() {
  if (v_.state != PairState::kPending) return false;
  const std::string before = PairStatusText(probing_, v_);
  const base::SteadyTime now = clock_->Steady();
  v_.tick += 1;
  v_.elapsed = pending_since_ ? now - *pending_since_ : base::Duration{0};
  v_.stopped = v_.elapsed >= kStopAfter;
  if (!v_.stopped && (!last_probe_ || now - *last_probe_ >= kReprobeEvery)) {
    Start(chosen_ ? chosen_ : OnlySigner(), false);
  }
  return PairStatusText(probing_, v_) != before;
}

bool PairSession::Act(PairAction action) {
  switch (action) {
    case PairAction::kChooseKey: {
      std::shared_ptr<client_auth::Signer> signer = ChooseSigner();
      if (!signer) return false;
      pending_since_.reset();
      v_.elapsed = base::Duration{0};
      v_.tick = 0;
      v_.stopped = false;
      const bool force = signer != chosen_;
      chosen_ = signer;
      Start(std::move(signer), force);
      return false;
    }
    case PairAction::kRecheck:
      Start(chosen_ ? chosen_ : OnlySigner(), false);
      return false;
    case PairAction::kResendKey: {
      std::shared_ptr<client_auth::Signer> signer = chosen_ ? chosen_ : ChooseSigner();
      if (!signer) return false;
      chosen_ = signer;
      // The pending timer runs on: a stopped screen stays stopped.
      Start(std::move(signer), true);
      return false;
    }
    case PairAction::kContinue:
      dismissed_ = true;
      return true;
    default:
      return false;
  }
}

std::shared_ptr<client_auth::Signer> PairSession::ChooseSigner() {
  if (a_.auth.signers.size() == 1) return a_.auth.signers.front();
  const std::vector<PairKey> rows = PairKeyChoices(a_.auth.signers);
  if (rows.empty()) return nullptr;
  size_t cursor = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!a_.paired_fp.empty() && rows[i].fp == a_.paired_fp) {
      cursor = i;
      break;
    }
  }
  a_.out(RenderPairKeys(rows, cursor));
  key_parse::ArrowReader arrows;
  for (;;) {
    std::optional<std::string> chunk = a_.next_chunk();
    if (!chunk) return nullptr;
    for (size_t i = 0; i < chunk->size(); ++i) {
      const auto raw = static_cast<unsigned char>((*chunk)[i]);
      // An Escape that ends a read is the Escape key itself, whatever came
      // before it in the read.
      if (raw == 0x1b && i + 1 == chunk->size() && !arrows.InSequence()) return nullptr;
      unsigned char b = raw;
      switch (arrows.Feed(raw)) {
        case key_parse::ArrowUp: b = 'k'; break;
        case key_parse::ArrowDown: b = 'j'; break;
        case key_parse::ArrowPlain: break;
        default: continue;  // part of a sequence, or left and right
      }
      if (b == 3 || b == 4 || b == 'q') return nullptr;
      if (b == 13 || b == 10) return rows[cursor].signer;
      if (b == 'j' || b == 'k') {
        if (b == 'j' && cursor + 1 < rows.size()) ++cursor;
        if (b == 'k' && cursor > 0) --cursor;
        a_.out(RenderPairKeys(rows, cursor));
      }
    }
  }
}

}  // namespace vantel::pairing
