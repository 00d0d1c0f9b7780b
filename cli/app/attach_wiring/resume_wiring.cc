/*
 * Tells the terminal which command line brings the session back, and withdraws it on quitting.
 * Both calls go through the process's active reporter and do nothing without one. A report writes
 * through the attach's output, a clear straight to stdout.
 */
#include "cli/app/attach_wiring/resume_wiring.h"

#include <unistd.h>

#include <mutex>

#include "base/fd.h"
#include "cli/app/attach/attach_output.h"
#include "cli/internal/sessions/resume_report/resume_report.h"
#include "cli/internal/routes/route/stream.h"
#include "cli/internal/terminal/term_out/term_out.h"

namespace vantel::app::attach_wiring {
namespace {

// The attach's own terminal writes, under its lock.
struct AttachWriter : base::Writer {
  attach::AttachSession& s;
  explicit AttachWriter(attach::AttachSession& session) : s(session) {}
  base::Error Write(std::string_view data) override {
    attach::WriteThrough(s, data);
    return {};
  }
};

struct StdoutWriter : base::Writer {
  base::Error Write(std::string_view data) override { return term_out::WriteStdout(data); }
};

}  // namespace

void ReportResume(attach::AttachSession& s) {
  resume_report::Reporter* r = resume_report::Active();
  if (r == nullptr) return;
  // Without a local session the gateway stays empty, and RouteFor decides whether any route is
  // found.
  const std::string gateway = s.args.ls ? s.args.ls->meta().Gateway : std::string();
  const resume_report::ResumeRoute route = resume_report::RouteFor(gateway, s.cfg, route::relayFreeRoute(), "");
  if (!route.found) return;
  const std::vector<std::string> args = resume_report::ResumeArgs(s.auth.authNow().user, route, s.args.sid);
  // Taken only once the arguments are ready, then held through Report so that other output under
  // this lock cannot split the sequence.
  std::lock_guard lk(s.stdout_mu);
  AttachWriter w(s);
  r->Report(w, args);
}

void ClearResume() {
  resume_report::Reporter* r = resume_report::Active();
  if (r == nullptr) return;
  StdoutWriter w;
  r->Clear(w);
}

}  // namespace vantel::app::attach_wiring
