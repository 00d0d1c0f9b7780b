#include "cli/verbs/ext/extension_dial.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/files.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "core/protocol/init_line.h"

namespace vantel::verbs::ext {

namespace {

constexpr std::size_t kSpliceBuffer = std::size_t(256) << 10;

bool WriteAllFd(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

int SpliceStdio(const std::shared_ptr<base::Conn>& conn, int in_fd, int out_fd) {
  std::thread([conn, in_fd] {
    auto buf = std::make_unique<char[]>(kSpliceBuffer);
    for (;;) {
      const ssize_t n = ::read(in_fd, buf.get(), kSpliceBuffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (conn->Write(std::string_view(buf.get(), static_cast<std::size_t>(n)))) break;
    }
    // The service's answer may still be on its way: only our half ends.
    if (conn->is_socket()) conn->CloseWrite();
  }).detach();

  auto buf = std::make_unique<char[]>(kSpliceBuffer);
  int code = 0;
  for (;;) {
    base::Result<std::size_t> n = conn->Read(buf.get(), kSpliceBuffer);
    if (!n.ok()) {
      if (!base::Is(n.error(), base::kEOF)) code = 1;
      break;
    }
    if (!WriteAllFd(out_fd, buf.get(), *n)) {
      code = 1;
      break;
    }
  }
  conn->Close();
  return code;
}

int RunExtDial(const std::vector<std::string>& args, const ExtVerbDeps& deps) {
  const verb_kit::CmdNode& node = verb_kit::HelpNode({"ext", "dial"});
  std::unique_ptr<base::FlagSet> fs = verb_kit::VerbFlagSetOrEmpty(node);
  verb_kit::ParseOutcome parsed = verb_kit::ParseVerbFlags(node, *fs, verb_kit::HoistFlags(*fs, args));
  if (parsed.stop) return parsed.code;
  const bool stdio = fs->Lookup("stdio") && fs->Lookup("stdio")->value->String() == "true";
  if (!stdio) return verb_kit::UsageFailMessage(node, fs.get(), "ext dial: --stdio is required");
  const std::vector<std::string> pos = fs->Args();
  if (pos.size() != 2) return verb_kit::UsageFail(node, fs.get(), "ext dial: want %s", node.args);
  if (base::Error err = CheckSocketRequest(pos[0], pos[1])) return verb_kit::UsageFail(node, fs.get(), "ext dial: %v", err);

  base::Result<ExtTarget> t = deps.new_target(pos[1], "", false);
  if (!t.ok()) return ExtFail("dial", t.error(), 1, deps);
  ScopedRelease release(t->release);
  const protocol::InitLine line{.kind = "ext", .ext = pos[0], .op = "stream"};
  base::Result<std::shared_ptr<base::Conn>> conn = OpenExt(base::Background(), pos[1], t->target, line);
  if (!conn.ok()) return ExtFail("dial", conn.error(), 1, deps);
  return SpliceStdio(*conn, deps.in_fd, STDOUT_FILENO);
}

std::pair<std::string, bool> StdioDialExt(const std::vector<std::string>& words) {
  if (words.size() < 2 || words[0] != "ext" || words[1] != "dial") return {"", false};
  std::string name;
  bool stdio = false;
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--stdio" || w == "-stdio") {
      stdio = true;
    } else if (name.empty() && !w.empty() && w.front() != '-') {
      name = w;
    }
  }
  return {name, stdio};
}

bool StderrIsSocket() {
  struct stat st {};
  return ::fstat(STDERR_FILENO, &st) == 0 && S_ISSOCK(st.st_mode);
}

void GuardStdioDialStderr(const std::vector<std::string>& words) {
  const auto [name, stdio] = StdioDialExt(words);
  if (!stdio || !StderrIsSocket()) return;
  std::string target = "/dev/null";
  if (base::Result<std::string> home = base::HomeDir(); home.ok() && !home->empty() && protocol::ValidExtName(name)) {
    target = DefaultSocketPaths(*home).DialLog(name);
  }
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

}  // namespace vantel::verbs::ext
