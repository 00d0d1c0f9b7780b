#include "cli/internal/verb_support/doctor/doctor_run.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "cli/internal/routes/client_auth/signers.h"
#include "cli/internal/routes/client_auth/sshkey.h"
#include "cli/internal/routes/box_select/routes.h"
#include "cli/internal/routes/box_select/selectors.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/ensure/ensure.h"
#include "cli/internal/routes/local_transport/local_transport.h"
#include "cli/internal/routes/quillane_doctor/quillane_doctor.h"
#include "cli/internal/routes/relay_select/selector_init.h"
#include "cli/internal/routes/quillane_transport/quillane_transport.h"
#include "cli/internal/routes/relay_select/selector.h"
#include "cli/internal/routes/route/control_exchange.h"
#include "cli/internal/routes/route/ssh_route.h"
#include "cli/internal/transfers/transfer_paths/transfer_paths.h"

namespace vantel::doctor {
namespace {

namespace str = base::strings;

std::string Program() { return std::string(build_channel::Names().Client); }
std::string Daemon() { return std::string(build_channel::Names().Daemon); }

Steps BuiltInSteps() {
  Steps s;
  s.classify_chain_error = [](const base::Error& err) { return err.Text(); };
  s.classify_step = [](const base::Error&) { return Daemon(); };
  s.versions = [](const route::DaemonHello*, const std::vector<protocol::SessionInfo>&) { return std::vector<Pair>{}; };
  s.current_gateway = [](const std::string& tool, const client_config::Config& cfg) {
    return box_select::CurrentGatewayFP(tool, cfg);
  };
  s.prompt_consent = PromptConsent;
  return s;
}

// One run's record: what the sections leave for the ones after them.
class Run {
 public:
  explicit Run(const Inputs& in) : in_(in), steps_(DefaultSteps()) {}

  Outcome Gather();

 private:
  void Row(const HealthRow& row) { RenderHealth(*in_.out, {row}); }

  std::shared_ptr<route::Route> RouteSection(const std::string& gateway, bool& is_ssh);
  void QuillaneSection();
  std::vector<std::shared_ptr<client_auth::Signer>> IdentitySection(std::function<void()>& release);
  bool SocketSection();
  void DaemonSection();
  void AuthSection(const std::string& user, const std::vector<std::shared_ptr<client_auth::Signer>>& signers,
                   bool is_ssh, const route::Route* route);
  void ListSessionsSection(const std::string& user, const std::vector<std::shared_ptr<client_auth::Signer>>& signers);
  void LocalStateSection();

  const Inputs& in_;
  Steps steps_;
  Outcome out_;
  std::string gateway_;
  quillane_doctor::Report relay_doctor_;
  bool relay_doctor_ran_ = false;
  std::optional<LiveSessions> live_;
  std::vector<protocol::SessionInfo> sessions_;
  std::optional<route::DaemonHello> hello_;
};

std::shared_ptr<route::Route> Run::RouteSection(const std::string& gateway, bool& is_ssh) {
  std::shared_ptr<route::Route> r = box_select::DiagnosticRoute(gateway, *in_.cfg);
  gateway_ = gateway;
  const auto* ssh = dynamic_cast<const route::SSHRoute*>(r.get());
  is_ssh = ssh != nullptr;
  if (r->HasRelay()) return r;
  gateway_ = r->Name();
  if (ssh != nullptr) {
    Row(NotProbed("ssh", base::Sprintf("%s:%s — configured, NOT CHECKED (a read-only verb never opens an ssh connection)",
                                       r->Name(), ssh->RemoteSocket())));
    return r;
  }
  route::SelectRoute(r);
  const std::string sock = local_transport::DefaultSocket();
  const std::string shown = transfer_paths::TildePath(sock);
  if (base::Error err = local_transport::Probe(sock)) {
    const std::string remedy =
        base::Is(err, local_transport::ErrPermissionDenied)
            ? std::string("permission denied on the local link — the listener's socket mode is wrong; fix it before "
                          "retrying")
            : base::Sprintf("%s is not serving a local link on this machine — see `%s status`", Daemon(), Daemon());
    Row(Failed("local", shown + " — " + remedy));
  } else {
    Row(Passed("local", shown + " — " + Daemon() + " answered"));
  }
  return r;
}

void Run::QuillaneSection() {
  relay_doctor_ = quillane_doctor::Run(in_.bin, in_.fix, in_.yes);
  relay_doctor_ran_ = true;
  out_.relay_report = relay_doctor_.output;
  const std::string& tool = in_.bin;
  switch (relay_doctor_.outcome) {
    case quillane_doctor::Outcome::kPassed:
      Row(Passed("quillane", tool + " doctor passed"));
      break;
    case quillane_doctor::Outcome::kFailures:
      Row(Failed("quillane", tool + " doctor reported failures"));
      break;
    case quillane_doctor::Outcome::kNotRunnable:
      Row(Failed("quillane", tool + " not installed — install: " + quillane_doctor::InstallHint()));
      break;
    case quillane_doctor::Outcome::kNoDoctor:
      Row(Failed("quillane", base::Sprintf("%s has no doctor verb — upgrade quillane-cli (see the daemon row below)", tool)));
      break;
  }
}

std::vector<std::shared_ptr<client_auth::Signer>> Run::IdentitySection(std::function<void()>& release) {
  base::Result<client_auth::SignerSet> set = client_auth::ResolveSigners(in_.key_file);
  if (set.ok() && !set->signers.empty()) {
    release = set->close;
    Row(Passed("identity", set->source + " " + client_auth::FingerprintSHA256(set->signers.front()->Public())));
    return set->signers;
  }
  if (set.ok()) {
    release = set->close;
    Row(Failed("identity", "no key found"));
    return {};
  }
  if (base::Is(set.error(), client_auth::ErrNoIdentity)) {
    base::Result<client_auth::DefaultKey> key = client_auth::GenerateDefaultKey();
    if (!key.ok()) {
      Row(Failed("identity", base::Sprintf("no key found, and generating one failed: %v", key.error())));
      return {};
    }
    Row(Passed("identity", "generated " + key->path + " " + client_auth::FingerprintSHA256(key->signer->Public())));
    return {key->signer};
  }
  Row(Failed("identity", set.error().Text()));
  return {};
}

bool Run::SocketSection() {
  if (base::Error err = ensure::Socket(in_.socket, in_.bin, in_.cfg->AutostartEnabled())) {
    Row(Failed("socket", err.Text()));
    LocalStateSection();
    out_.versions = steps_.versions(nullptr, {});
    return false;
  }
  Row(Passed("socket", in_.socket));
  return true;
}

void Run::DaemonSection() {
  std::shared_ptr<relay_select::Selector> selector = relay_select::Current();
  if (!selector) {
    selector = relay_select::InitRelaySelector(in_.socket);
    relay_select::PrintSelectorInit(selector);
    if (selector) relay_select::Install(selector);
  }
  std::optional<RelayView> view;
  if (selector) {
    view = ViewOf(selector);
    (void)view->probe_now();
  }
  base::Result<StatusInfo> status = quillane_transport::QueryDaemonStatus(in_.socket);
  if (!status.ok()) {
    if (base::Is(status.error(), quillane_transport::ErrStatusOpUnsupported)) {
      Row(Passed("daemon", "ok (status op unsupported — upgrade quillane-cli for relay detail)"));
    } else {
      Row(Failed("daemon", "status query failed: " + status.error().Text()));
    }
    return;
  }
  Row(Passed("daemon", base::Sprintf("gateway=%s · %d active pair(s)", view ? view->gateway() : std::string(),
                                     int(status->relays.size()))));
  Row(RelaysRow(view ? &*view : nullptr, *status));
}

void Run::AuthSection(const std::string& user, const std::vector<std::shared_ptr<client_auth::Signer>>& signers,
                      bool is_ssh, const route::Route* route) {
  const std::string reachable = Daemon() + " reachable";
  if (signers.empty()) {
    Row(Failed(reachable, "skipped — no identity key to authenticate with"));
    Row(Failed("auth", "skipped — no identity key"));
    return;
  }
  if (!user.empty() && is_ssh) {
    Row(NotProbed(reachable, base::Sprintf("NOT CHECKED — an ssh route is dialed only when a session opens; run `%s ssh "
                                           "%s` to try it",
                                           Program(), route->Name())));
    Row(NotProbed("auth", "NOT CHECKED — nothing was dialed, so no key was offered"));
    return;
  }
  if (!user.empty()) {
    ListSessionsSection(user, signers);
    return;
  }
  Row(Failed(reachable, "skipped — no gateway user"));
  auto it = in_.cfg->Gateways.find(gateway_);
  if (it != in_.cfg->Gateways.end() && it->second.Kind == "ssh") {
    Row(Failed("auth", "no gateway user — pass -user <name>"));
  } else {
    Row(Failed("auth", base::Sprintf("no gateway user — pass -user <name> or: %s gateways user %s add <user>", Program(),
                                     GatewayShown(gateway_))));
  }
}

void Run::ListSessionsSection(const std::string& user,
                              const std::vector<std::shared_ptr<client_auth::Signer>>& signers) {
  const std::string reachable = Daemon() + " reachable";
  route::AuthState auth{.user = user, .signers = signers, .origin = {}};
  base::Result<route::SessionsAndHello> listed = route::listSessionsV(in_.socket, auth);
  if (listed.ok()) {
    LiveSessions live{.ids = {}, .user = user};
    for (const protocol::SessionInfo& s : listed->sessions) live.ids.insert(s.sid);
    live_ = std::move(live);
    sessions_ = listed->sessions;
    hello_ = listed->hello;
    Row(Passed(reachable, base::Sprintf("session.list ok — %d session(s) as %s", int(sessions_.size()), user)));
    Row(Passed("auth", "key auth ok"));
    return;
  }
  const std::string step = steps_.classify_step(listed.error());
  const std::string cause = steps_.classify_chain_error(listed.error());
  if (step == "auth") {
    Row(Passed(reachable, Daemon() + " answered (auth handshake reached)"));
    Row(Failed("auth", cause));
    return;
  }
  Row(Failed(reachable, step == Daemon() ? cause : step + " leg: " + cause));
  Row(Failed("auth", "not verified — " + Daemon() + " unreachable"));
}

void Run::LocalStateSection() {
  RowPrinter printer = [this](bool passed, const std::string& label, const std::string& detail) {
    Row(passed ? Passed(label, detail) : Failed(label, detail));
  };
  out_.fix_err = CheckLocalState(printer, in_.confirm, in_.fix, live_, gateway_);
  if (in_.fix && !out_.fix_err && relay_doctor_ran_ && relay_doctor_.error &&
      (relay_doctor_.outcome == quillane_doctor::Outcome::kPassed ||
       relay_doctor_.outcome == quillane_doctor::Outcome::kFailures)) {
    out_.fix_err = base::Errorf("quillane leg: %w", relay_doctor_.error);
  }
}

Outcome Run::Gather() {
  if (in_.cfg_err) {
    Row(Failed("config", base::Sprintf("%s: %v — rows below assume the built-in defaults",
                                       transfer_paths::TildePath(in_.config_path), in_.cfg_err)));
  }
  const std::string gateway = steps_.current_gateway(in_.bin, *in_.cfg);
  bool is_ssh = false;
  std::shared_ptr<route::Route> r = RouteSection(gateway, is_ssh);
  if (r->HasRelay()) QuillaneSection();
  std::function<void()> release;
  std::vector<std::shared_ptr<client_auth::Signer>> signers = IdentitySection(release);
  struct Release {
    std::function<void()>& fn;
    ~Release() {
      if (fn) fn();
    }
  } release_at_end{release};
  if (r->HasRelay()) {
    if (!SocketSection()) return std::move(out_);
    DaemonSection();
  }
  const std::string user = !in_.user.empty() ? in_.user : in_.cfg->GatewaySelectedUser(gateway_);
  AuthSection(user, signers, is_ssh, r.get());
  LocalStateSection();
  out_.versions = steps_.versions(hello_ ? &*hello_ : nullptr, sessions_);
  return std::move(out_);
}

}  // namespace

Steps& DefaultSteps() {
  static Steps steps = BuiltInSteps();
  return steps;
}

ScopedSteps::ScopedSteps(Steps steps) : saved_(DefaultSteps()) { DefaultSteps() = std::move(steps); }
ScopedSteps::~ScopedSteps() { DefaultSteps() = std::move(saved_); }

Outcome GatherDiagnostic(const Inputs& in) {
  Run run(in);
  return run.Gather();
}

bool ConsentAnswerIsYes(std::string_view answer) {
  std::string a = str::ToLower(str::TrimSpace(answer));
  return a == "y" || a == "yes";
}

bool PromptConsent(const std::string& question) {
  const std::string ask = base::Sprintf("%s doctor: %s? [y/N] ", Program(), question);
  for (std::size_t done = 0; done < ask.size();) {
    ssize_t n = ::write(STDERR_FILENO, ask.data() + done, ask.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += std::size_t(n);
  }
  // One byte at a time, so nothing after the answer's line is taken from
  // standard input.
  std::string line;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') break;
    line += c;
    if (line.size() > 4096) break;
  }
  return ConsentAnswerIsYes(line);
}

std::string GatewayShown(std::string_view gateway) {
  if (gateway.empty()) return "<fp|name>";
  if (gateway == "local") return "local";
  bool hex = true;
  for (char c : gateway) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  if (hex && gateway.size() > 8) return std::string(gateway.substr(0, 8));
  return std::string(gateway);
}

}  // namespace vantel::doctor
