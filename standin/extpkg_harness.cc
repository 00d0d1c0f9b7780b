/*
 * Builds signed catalogs, zips and signatures by running external tools, and serves a catalog from
 * a Python child on 127.0.0.1. The one-shot tools go through RunTool, which turns a failed run or
 * an unsuccessful exit into an error. InstallFixtureFrom chains the parts: it signs a folder into
 * a temporary site, starts a CatalogServer on it, then runs ext-check against that server's
 * address and certificate. A server's state folder is shared with its child and holds the standard
 * error, certificate and request log.
 */
#include "standin/extpkg_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "base/files.h"
#include "base/json.h"
#include "standin/child_output.h"

namespace vantel::standin {

namespace {

std::string ExtpkgDir() { return testing::SourceDir() + "/standin/extpkg"; }

// A run of a short tool: generous for a loaded machine, well within a case's limit.
base::Deadline ToolDeadline() { return std::chrono::steady_clock::now() + std::chrono::seconds(60); }

// Takes launch by value, since the cache entry is appended to whatever env the caller set. out is
// written only on success; after an unsuccessful exit the tool's standard error goes into the
// message.
base::Error RunTool(base::ProcessSpec launch, std::string* out = nullptr) {
  launch.env.push_back(PythonCacheEnv());
  const base::RunResult r = base::Run(launch, ToolDeadline());
  if (r.error) return base::Error::Wrap("standin: " + launch.argv[0] + ": " + r.error.Text(), {r.error});
  if (!r.status.success()) {
    return base::MakeError("standin: " + launch.argv[0] + " " + (launch.argv.size() > 1 ? launch.argv[1] : "") + ": " +
                           r.status.String() + ": " + r.err);
  }
  if (out != nullptr) *out = r.out;
  return {};
}

struct RequestLine {
  std::string path;
};
VANTEL_JSON(RequestLine, (path, "path"))

}  // namespace

std::string TestKeyPath(const std::string& pair, bool secret) {
  return testing::BinaryDir() + "/testkeys/" + pair + (secret ? ".key" : ".pub");
}

// Probes just the secret half of the release pair.
bool HaveTestKeys() { return ::access(TestKeyPath("release", true).c_str(), R_OK) == 0; }

base::Result<std::string> MinisignSign(const std::string& pair, const std::string& message,
                                       const std::string& trusted_comment, bool legacy) {
  testing::TempDir dir;
  const std::string path = dir.Join("message");
  VANTEL_TRY(base::WriteFile(path, message));
  base::ProcessSpec launch;
  launch.argv = {"minisign", "-S", "-s", TestKeyPath(pair, true), "-m", path, "-t", trusted_comment};
  if (legacy) launch.argv.push_back("-l");
  VANTEL_TRY(RunTool(launch));
  // The signature appears beside the message, so it is read back while dir still exists.
  return base::ReadFile(path + ".minisig");
}

base::Error MakeCatalog(const std::string& out, const CatalogOptions& opts) {
  base::ProcessSpec launch;
  // The other key is the pair that does not sign: "other" when opts.key is "release", and
  // "release" for any different value.
  launch.argv = {"/usr/bin/python3", ExtpkgDir() + "/mkpkg.py", "catalog", out, "--key", TestKeyPath(opts.key, true),
               "--other-key", TestKeyPath(opts.key == "release" ? "other" : "release", true)};
  for (const std::string& f : opts.faults) {
    launch.argv.push_back("--fault");
    launch.argv.push_back(f);
  }
  launch.argv.insert(launch.argv.end(), opts.extra.begin(), opts.extra.end());
  return RunTool(launch);
}

base::Result<std::string> MakeZip(const std::string& layout_json) {
  testing::TempDir dir;
  VANTEL_TRY(base::WriteFile(dir.Join("layout.json"), layout_json));
  base::ProcessSpec launch;
  launch.argv = {"/usr/bin/python3", ExtpkgDir() + "/mkpkg.py", "zip", dir.Join("out.zip"), dir.Join("layout.json")};
  VANTEL_TRY(RunTool(launch));
  return base::ReadFile(dir.Join("out.zip"));
}

std::string FixtureDir(const std::string& name) { return ExtpkgDir() + "/" + name; }

base::Error InstallFixture(const std::string& home, const std::string& name, const std::string& channel) {
  return InstallFixtureFrom(home, FixtureDir(name), name, channel);
}

base::Error InstallFixtureFrom(const std::string& home, const std::string& dir, const std::string& name,
                               const std::string& channel) {
  // Declared before server, so it is destroyed after it: the child is gone before the folder it
  // serves.
  testing::TempDir site;
  VANTEL_TRY(MakeCatalog(site.path(), CatalogOptions{.extra = {"--from", dir, "--channel", channel}}));
  VANTEL_ASSIGN_OR_RETURN(std::unique_ptr<CatalogServer> server, CatalogServer::Start(site.path()));
  base::ProcessSpec launch;
  launch.argv = {testing::BinaryDir() + "/core/extension/tools/ext-check", "install", "--ca-file", server->cert_path(),
               server->base(), channel, name};
  launch.env = {"HOME=" + home};
  return RunTool(launch);
}

// Tag is private, so the constructor can be public for make_unique while outside code cannot name
// its first argument.
CatalogServer::CatalogServer(Tag, std::unique_ptr<testing::TempDir> state, base::Process proc, int port, bool plain)
    : state_(std::move(state)), proc_(std::move(proc)), port_(port), plain_(plain) {}

CatalogServer::~CatalogServer() {
  if (!proc_) return;
  (void)proc_->Kill(SIGKILL);
  // Reaps the child before the members are destroyed, so it has exited by the time state_ goes.
  proc_->Wait();
}

base::Result<std::unique_ptr<CatalogServer>> CatalogServer::Start(const std::string& root,
                                                                  const std::vector<std::string>& answers,
                                                                  bool plain) {
  auto state = std::make_unique<testing::TempDir>();
  const std::string stderr_path = state->Join("stderr.txt");
  // Standard error goes to a file, not a pipe: nobody has to drain it while the server runs, and
  // StderrOf can read it after a failed start.
  base::Fd err(::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!err) return base::PathError("open", stderr_path, errno);
  base::ProcessSpec launch;
  launch.argv = {"/usr/bin/python3", ExtpkgDir() + "/serve.py", root, "--state", state->path()};
  for (const std::string& a : answers) launch.argv.push_back("--answer=" + a);
  if (plain) launch.argv.push_back("--plain");
  launch.env = {PythonCacheEnv()};
  launch.out = base::Stdio::Pipe();
  launch.err = base::Stdio::FromFd(err.get());
  auto proc = base::Spawn(launch);
  if (!proc.ok()) return base::Error::Wrap("standin: start serve.py", {proc.error()});
  (void)err.Close();
  // The start line doubles as the ready signal; Start blocks here until it arrives or the 60
  // seconds of ToolDeadline pass.
  auto line = ReadLine(*proc->stdout_pipe(), ToolDeadline());
  (void)proc->stdout_pipe()->Close();
  if (!line.ok() || !line->starts_with("port ")) {
    (void)proc->Kill(SIGKILL);
    // Waiting first means the child has finished writing before StderrOf reads its file.
    proc->Wait();
    return base::MakeError("standin: serve.py did not start (" + (line.ok() ? *line : line.error().Text()) + "); " +
                           StderrOf(stderr_path));
  }
  // Skips the five characters of "port ", so "port 8443" gives 8443.
  const int port = std::stoi(line->substr(5));
  return std::make_unique<CatalogServer>(Tag{}, std::move(state), std::move(*proc), port, plain);
}

std::string CatalogServer::base() const {
  return (plain_ ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_);
}

std::vector<std::string> CatalogServer::Requests() const {
  std::vector<std::string> paths;
  const std::string text = testing::ReadFileOrEmpty(state_->Join("requests.log"));
  std::size_t start = 0;
  // Takes only lines ended by a newline, so a last entry still being written is left out until a
  // later call. Lines that do not parse are skipped.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    RequestLine line;
    if (!base::json::Unmarshal(std::string_view(text).substr(start, end - start), line)) paths.push_back(line.path);
  }
  return paths;
}

}  // namespace vantel::standin
