#include "cli/internal/sessions/resume_report/resume_report.h"

#include <unistd.h>

#include <cstdlib>

#include "base/files.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/route/route.h"
#include "cli/internal/routes/route/ssh_route.h"
#include "core/program_resume/program_resume.h"

namespace vantel::resume_report {
namespace {

constexpr const char* kTokenEnv = "OSC7577_TOKEN";

std::unique_ptr<Reporter>& Process() {
  static std::unique_ptr<Reporter> r;
  return r;
}

}  // namespace

ProcessEnv RealProcessEnv() {
  ProcessEnv e;
  e.getenv = [](const char* n) {
    const char* v = std::getenv(n);
    return v == nullptr ? std::string() : std::string(v);
  };
  e.unsetenv = [](const char* n) { ::unsetenv(n); };
  e.euid = [] { return static_cast<unsigned>(::geteuid()); };
  e.self = [] { return base::Readlink("/proc/self/exe").value_or(""); };
  e.cwd = [] {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) == nullptr ? std::string() : std::string(buf);
  };
  e.pid = ::getpid();
  e.now = [] { return base::Time::Now(); };
  return e;
}

Reporter::Reporter(std::string token, std::string self, std::string cwd, std::int64_t pid,
                   std::function<base::Time()> now)
    : token_(std::move(token)), self_(std::move(self)), cwd_(std::move(cwd)), pid_(pid), now_(std::move(now)) {}

void Reporter::Report(base::Writer& w, const std::vector<std::string>& args) {
  if (args.empty()) return;
  std::vector<std::string> argv{self_};
  argv.insert(argv.end(), args.begin(), args.end());
  std::lock_guard lock(mu_);
  if (argv == sent_) return;
  base::Result<std::string> bytes = program_resume::Encode(pid_, 0, argv, cwd_, false, token_, now_());
  if (!bytes.ok()) return;
  if (w.Write(*bytes)) return;
  sent_ = std::move(argv);
}

void Reporter::Clear(base::Writer& w) {
  std::lock_guard lock(mu_);
  base::Result<std::string> bytes = program_resume::Encode(pid_, 0, {}, "", true, token_, now_());
  if (!bytes.ok()) return;
  (void)w.Write(*bytes);
  sent_.clear();
}

std::unique_ptr<Reporter> Take(const ProcessEnv& env) {
  const std::string token = env.getenv(kTokenEnv);
  env.unsetenv(kTokenEnv);
  if (token.empty() || env.euid() == 0 || !program_resume::ValidToken(token)) return nullptr;
  const std::string self = env.self();
  if (!self.starts_with("/")) return nullptr;
  const std::string cwd = env.cwd();
  if (!cwd.starts_with("/")) return nullptr;
  return std::make_unique<Reporter>(token, self, cwd, env.pid, env.now);
}

void Start() { Process() = Take(RealProcessEnv()); }

Reporter* Active() { return Process().get(); }

ResumeRoute RouteFor(const std::string& gateway, const client_config::Config& cfg,
                     const std::shared_ptr<route::Route>& relay_free, const std::string& quillane) {
  if (relay_free) {
    if (relay_free->kind() == route::Kind::kLocal) return {std::string(client_config::kLocalRoute), {}, true};
    if (relay_free->kind() != route::Kind::kSSH) return {};
    const std::string host = relay_free->Name();
    const client_config::BoxPref* box = cfg.BoxFor(host);
    if (box == nullptr) return {};
    return {box->FingerprintName(), {"--ssh", host}, true};
  }
  if (!client_config::IsHexLike(gateway)) return {};
  ResumeRoute r{gateway, {}, true};
  if (!quillane.empty()) r.args = {"--quillane", quillane};
  return r;
}

std::vector<std::string> ResumeArgs(const std::string& user, const ResumeRoute& r, const std::string& sid) {
  if (user.empty() || r.host.empty()) return {};
  std::vector<std::string> args{user + "@" + r.host};
  if (!sid.empty()) args.insert(args.end(), {"-s", sid});
  args.insert(args.end(), r.args.begin(), r.args.end());
  return args;
}

}  // namespace vantel::resume_report
