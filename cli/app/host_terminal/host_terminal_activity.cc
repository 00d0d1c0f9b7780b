#include "cli/app/host_terminal/host_terminal_activity.h"

#include <mutex>

#include "cli/app/attach/attach_output.h"
#include "cli/app/host_terminal/host_terminal_link_overlay.h"
#include "cli/internal/sessions/activity_box/activity_box.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "core/activity/activity.h"
#include "core/program_status/program_status.h"

namespace vantel::app::host_terminal {
namespace {

struct Bridges {
  std::mutex mu;
  std::shared_ptr<StatusBridge> status;
  std::shared_ptr<LinkBridge> link;
};

Bridges& TheBridges() {
  static Bridges* b = new Bridges;  // never destroyed: a late report may still come
  return *b;
}

std::shared_ptr<LinkBridge> Link() {
  std::lock_guard lock(TheBridges().mu);
  return TheBridges().link;
}

}  // namespace

void StartBridges(attach::AttachSession& s, bool inside, bool trell_mode) {
  attach::AttachSession* raw = &s;  // the bridges go at EndBridges, before the record
  // The bridge's mutex is taken before the output mutex.
  StatusBridge::Write write = [raw](const std::string& bytes) {
    std::lock_guard lk(raw->stdout_mu);
    attach::WriteThrough(*raw, bytes);
  };
  StatusBridge::Held held = [raw] { return raw->pager_open.load(); };
  std::lock_guard lock(TheBridges().mu);
  if (inside) {
    TheBridges().status =
        std::make_shared<StatusBridge>(write, held, [raw] { return raw->pager_open.load() || raw->suppress.load(); });
  }
  if (!trell_mode) return;
  TheBridges().link = std::make_shared<LinkBridge>(write, held);
  OverlayLinkReport(s.drop.hooks, [] { return Link(); });
}

void EndBridges() {
  std::shared_ptr<StatusBridge> status;
  std::shared_ptr<LinkBridge> link;
  {
    std::lock_guard lock(TheBridges().mu);
    status = std::move(TheBridges().status);
    link = std::move(TheBridges().link);
  }
  if (status) status->Clear();
  if (link) link->Up();
}

std::shared_ptr<StatusBridge> Status() {
  std::lock_guard lock(TheBridges().mu);
  return TheBridges().status;
}

void NoteTrellAttention(const attention::Attention& a) {
  if (std::shared_ptr<StatusBridge> b = Status()) b->Observe(a);
}

void NoteTrellActivity(const client_config::Config& cfg, const std::vector<protocol::ActivityRecord>& records) {
  if (std::shared_ptr<StatusBridge> b = Status()) b->SetChildren(TrellChildren(records, cfg));
}

void SeedTrell(attach::AttachSession& s) {
  if (!Status() || !s.args.info) return;
  if (s.args.info->attention) NoteTrellAttention(*s.args.info->attention);
  NoteTrellActivity(s.cfg, s.args.info->activity);
}

void NoteAwayStatusReports(std::string_view raw) {
  constexpr std::string_view kIntro = "\x1b]7501;";
  for (std::size_t at = raw.find(kIntro); at != std::string_view::npos; at = raw.find(kIntro, at)) {
    const std::size_t body = at + kIntro.size();
    const std::size_t bel = raw.find('\a', body);
    const std::size_t st = raw.find("\x1b\\", body);
    const std::size_t end = std::min(bel, st);
    if (end == std::string_view::npos) return;
    at = end + 1;
    base::Result<program_status::Report> rep = program_status::ParseReport(raw.substr(body, end - body));
    // A query or a notification is no status of the session.
    if (!rep.ok() || rep->IsQuery || rep->HasNotify) continue;
    program_status::Record r;
    r.State = rep->State;
    r.Kind = rep->Kind;
    r.App = rep->App;
    r.Msg = rep->Msg;
    r.Title = rep->Title;
    r.Progress = rep->Progress;
    NoteTrellAttention(program_status::AttentionOf(r));
  }
}

void TrellPromptMark() {
  if (std::shared_ptr<StatusBridge> b = Status()) b->PromptMark();
}

void ResendTrellReports() {
  if (std::shared_ptr<StatusBridge> b = Status()) b->Resend();
  if (std::shared_ptr<LinkBridge> l = Link()) l->Resend();
}

void ReleaseLockHeld(attach::AttachSession& s, bool discard) {
  attach::HeldFlush flushed;
  {
    std::lock_guard lk(s.stdout_mu);
    flushed = attach::FlushLockBufLocked(s, discard);
  }
  // The bridge's mutex comes before the output mutex: both after it is let go.
  if (std::shared_ptr<StatusBridge> b = Status()) {
    b->Resend();
    if (flushed.mark) b->PromptMark();
  }
}

std::vector<program_status::Record> TrellChildren(const std::vector<protocol::ActivityRecord>& records,
                                                  const client_config::Config& cfg) {
  std::vector<program_status::Record> out;
  for (const protocol::ActivityRecord& rec : records) {
    if (rec.path.empty()) continue;
    auto [clean, ok] = activity::Clean(rec);
    if (!ok) continue;
    program_status::Record r;
    r.ID = clean.path;
    r.State = clean.state;
    r.Kind = clean.kind;
    r.App = clean.app;
    r.Msg = clean.msg;
    if (clean.progress) r.Progress = static_cast<int>(*clean.progress);
    std::string who = clean.session.user + "@" + activity_box::ActivityBox(clean.session, cfg);
    if (!clean.session.name.empty()) who = clean.session.name + " · " + who;
    r.Title = display_text::Clean(who);
    r.Seq = clean.since < 0 ? 0 : static_cast<std::uint64_t>(clean.since);
    if (r.State == "clear" || program_status::EncodeReport(r).empty()) continue;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace vantel::app::host_terminal
