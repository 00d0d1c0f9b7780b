// Installing the newest release: the channel's install script fetched by
// curl, its minisign signature checked against the release key, and the
// script run by sh; then the installed version confirmed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"
#include "core/extension/minisign/minisign.h"
#include "core/extension/trust.h"
#include "core/semver/semver.h"
#include "core/update/update.h"

namespace vantel::update {
namespace {

constexpr auto kFetchLimit = std::chrono::seconds(60);

struct Fetched {
  std::string body;
  base::Error err;  // curl's failure, its diagnostics as the text
};

// curl with HTTPS only and TLS 1.2 or later, the answer kept in memory;
// its diagnostics go to out.
Fetched Curl(const std::string& address, base::Writer& out) {
  base::ProcessSpec how;
  how.argv = {"curl", "-fsSL", "--proto", "=https", "--tlsv1.2", address};
  base::RunOptions opts;
  opts.max_stdout = std::size_t(16) << 20;
  base::RunResult r = base::Run(how, std::chrono::steady_clock::now() + kFetchLimit, opts);
  if (!r.err.empty()) (void)out.Write(r.err);
  Fetched f{std::move(r.out), {}};
  if (r.error) {
    f.err = r.error;
  } else if (!r.status.success()) {
    const std::string said = base::strings::TrimSpace(r.err);
    f.err = base::MakeError(said.empty() ? "curl: " + r.status.String() : said);
  }
  return f;
}

// sh with script on its standard input, its output and errors copied to out.
base::Error RunScript(const std::string& script, base::Writer& out) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::PathError("pipe", "", errno);
  base::Fd read_end(fds[0]), write_end(fds[1]);
  base::ProcessSpec how;
  how.argv = {"sh"};
  how.in = base::Stdio::Pipe();
  how.out = base::Stdio::FromFd(write_end.get());
  how.err = base::Stdio::FromFd(write_end.get());
  base::Result<base::Process> proc = base::Spawn(how);
  (void)write_end.Close();
  if (!proc.ok()) return proc.error();
  // The script is fed while its output is read, so neither side waits on
  // the other's full pipe.
  std::thread feed([in = proc->stdin_pipe(), &script] {
    (void)in->Write(script);
    (void)in->Close();
  });
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    (void)out.Write(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  feed.join();
  const base::ExitStatus st = proc->Wait();
  if (!st.success()) return base::MakeError("install script: " + st.String());
  return {};
}

bool ValidComponent(std::string_view c) {
  if (c.empty()) return false;
  for (char ch : c) {
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-')) return false;
  }
  return true;
}

}  // namespace

base::Error VerifyScript(std::string_view component, std::string_view script_name, std::string_view script,
                         std::string_view sig_file) {
  const auto failed = [&](const base::Error& cause) {
    return base::Errorf("signature check of %s failed: %w", script_name, cause);
  };
  base::Result<extension::minisign::PublicKey> key =
      extension::minisign::ParsePublicKey(extension::CompiledReleaseKey());
  if (!key.ok()) return failed(key.error());
  base::Result<extension::minisign::Signed> ok = extension::minisign::Verify(*key, script, sig_file);
  if (!ok.ok()) return failed(ok.error());
  // The comment ties the signature to this component's script, so another
  // signed file of the release cannot stand in for it.
  const std::vector<std::string> words = base::strings::Fields(ok->trusted_comment);
  if (words.size() < 2 || words[0] != component || words[1] != script_name) {
    return failed(base::Errorf("the trusted comment %q does not name %s %s", ok->trusted_comment, component,
                               script_name));
  }
  return {};
}

base::Error DefaultInstaller(std::string_view component, std::string_view channel, base::Writer& out) {
  const std::string name = channel == kBeta ? "install.beta.sh" : "install.sh";
  const std::string address = InstallBase() + "/" + std::string(component) + "/" + name;
  Fetched script = Curl(address, out);
  if (script.err) return base::Errorf("channel unreachable (%s): %w", InstallHost(), script.err);
  Fetched sig = Curl(address + ".minisig", out);
  if (sig.err) {
    return base::Errorf("signature check of %s failed: no signature at %s: %w", name, address + ".minisig", sig.err);
  }
  VANTEL_TRY(VerifyScript(component, name, script.body, sig.body));
  return RunScript(script.body, out);
}

std::string DefaultVersionReader(std::string_view component) {
  base::Result<std::string> path = base::LookPath(std::string(component));
  if (!path.ok()) return "";
  base::ProcessSpec how;
  how.argv = {*path, "version"};
  base::RunResult r = base::Run(how, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  if (r.error || !r.status.success()) return "";
  // `version` prints the program's name before its stamp: the stamp is the
  // last word.
  const std::vector<std::string> words = base::strings::Fields(r.out);
  return words.empty() ? "" : semver::ParseSemver(words.back());
}

Installer& InstallStep() {
  static Installer step = DefaultInstaller;
  return step;
}

VersionReader& VersionStep() {
  static VersionReader step = DefaultVersionReader;
  return step;
}

base::Error RunCheckedOn(std::string_view component, std::string_view channel, std::string_view expected,
                         base::Writer& out) {
  if (!ValidComponent(component)) return base::Errorf("update: invalid component name %q", component);
  VANTEL_TRY(InstallStep()(component, channel, out));
  if (expected.empty()) return {};
  const std::string installed = VersionStep()(component);
  if (installed.empty()) {
    (void)out.Write(base::Sprintf(
        "warning: could not read the installed %s version to confirm it is %s — run `%s version` to verify.\n",
        component, expected, component));
  } else if (CmpSemver(installed, expected) != 0) {
    (void)out.Write(base::Sprintf(
        "warning: installed %s %s but expected %s — the channel may have served a different (possibly older) "
        "build.\n",
        component, installed, expected));
  }
  return {};
}

}  // namespace vantel::update
