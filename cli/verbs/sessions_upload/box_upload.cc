// The upload itself: the source made ready (a folder packed), the tries
// over fresh streams, the destination fixed by the first try that reaches
// the daemon, and the report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "base/env_period.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/daemon_version/daemon_version.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/transfers/transfer/idle_conn.h"
#include "cli/internal/transfers/transfer/size_words.h"
#include "cli/internal/transfers/transfer/transfer_home.h"
#include "cli/internal/transfers/transfer/upload_dest.h"
#include "cli/internal/transfers/transfer/upload_parts.h"
#include "cli/internal/transfers/transfer/upload_stream.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/verbs/sessions_io/sessions_args.h"
#include "cli/verbs/sessions_upload/sessions_upload.h"
#include "core/archive/archive.h"
#include "core/protocol/init_line.h"

namespace vantel::verbs::sessions_upload {
namespace {

using namespace std::chrono_literals;

constexpr int kAttempts = 5;
constexpr base::Duration kIdle = 60s;
constexpr base::Duration kAck = 30s;
constexpr std::string_view kIntoSince = "v0.3.46";

// A failure of the dial phase (the dial, the login, the init line): its
// text and cause are the wrapped error's.
struct DialPhaseError {};
base::Error dialPhase(base::Error err) { return base::Error::Make(DialPhaseError{}, "", {std::move(err)}); }

base::Error oldDaemonError(std::string_view version, std::string_view need) {
  return base::Errorf("the daemon %s predates %s (needs %s or newer) — run `%s update` on that box",
                      version.empty() ? std::string("of an unknown version") : std::string(version),
                      need == transfer::kDatedUploadSince ? "dated uploads" : "--into uploads", need,
                      verb_kit::ProgramName());
}

// What is sent: a file as it is, or a folder's packed archive.
struct Source {
  std::string path;  // the file to read
  std::string name;  // the name on the box
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // Unix nanoseconds; 0 for an archive
  bool archive = false;
  std::string packed;  // the archive to remove afterwards
};

base::Error notRegularError(std::string_view path, mode_t mode) {
  const char* kind = S_ISFIFO(mode) ? "named pipe"
                     : S_ISSOCK(mode) ? "socket"
                     : S_ISCHR(mode)  ? "character device"
                     : S_ISBLK(mode)  ? "block device"
                                      : "special file";
  return base::Errorf("%q is a %s, not a regular file or a folder", path, kind);
}

base::Error checkUploadSize(std::string_view path, std::int64_t size, std::int64_t cap) {
  if (cap <= 0 || size <= cap) return {};
  return base::Errorf("%q is %d bytes, over the limit %s — raise max-upload with /settings in the %s composer", path,
                      size, transfer::formatSize(cap), verb_kit::ProgramName());
}

base::Result<Source> packUploadDir(const std::string& folder, const std::string& name, const UploadEnv& env) {
  const std::string archive = env.tmpArchive ? env.tmpArchive(name) : std::string();
  if (archive.empty()) return base::Errorf("could not create a temp dir under ~/.vantel/.tmp");
  // Private: a packed copy of a private folder is read by this program only.
  base::Fd fd(::open(archive.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return base::PathError("open", archive, errno);
  transfer::FdWriter file(fd.get());
  transfer::cappedWriter capped(file, env.maxUpload);
  base::Error packed = archive::Pack(capped, folder);
  base::Error closed = fd.Close();
  if (packed || closed) {
    (void)base::Remove(archive);
    if (base::Is(packed, transfer::kErrUploadPackExceedsMax)) {
      return base::Errorf("%q packs over the limit %s — raise max-upload with /settings in the %s composer", folder,
                          transfer::formatSize(env.maxUpload), verb_kit::ProgramName());
    }
    if (packed) return base::Errorf("pack failed: %v", packed);
    return closed;
  }
  return Source{.path = archive, .name = name, .size = capped.written(), .archive = true, .packed = archive};
}

base::Result<Source> prepareUploadSource(const std::string& typed, const UploadEnv& env) {
  VANTEL_ASSIGN_OR_RETURN(std::string abs, base::filepath::Abs(typed));
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(abs.c_str(), nullptr), &std::free);
  if (!real) return base::PathError("lstat", abs, errno);
  const std::string resolved = real.get();
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) return base::PathError("stat", resolved, errno);
  // The name the path was given under: a link named notes.txt uploads as
  // notes.txt whatever it points to.
  const std::string name = base::filepath::Base(abs);
  if (S_ISDIR(st.st_mode)) return packUploadDir(resolved, name, env);
  if (!S_ISREG(st.st_mode)) return notRegularError(typed, st.st_mode);
  VANTEL_TRY(checkUploadSize(typed, st.st_size, env.maxUpload));
  return Source{.path = resolved,
                .name = name,
                .size = st.st_size,
                .mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Opened without blocking (a pipe swapped in meanwhile neither blocks nor
// passes), then checked on the open file itself.
base::Result<std::pair<base::Fd, std::int64_t>> openRegularUpload(const std::string& path, std::int64_t cap) {
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return base::PathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::PathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return notRegularError(path, st.st_mode);
  VANTEL_TRY(checkUploadSize(path, st.st_size, cap));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return std::make_pair(std::move(fd), static_cast<std::int64_t>(st.st_size));
}

// One upload across its tries.
class BoxUpload {
 public:
  BoxUpload(const UploadEnv& env, const Source& src, std::string sid, std::string into, int fd, std::int64_t size)
      : env_(env), src_(src), sid_(std::move(sid)), into_(std::move(into)), fd_(fd), size_(size) {}

  base::Error attempt(int n) {
    const std::string_view need = into_.empty() ? transfer::kDatedUploadSince : kIntoSince;
    base::Result<std::unique_ptr<transfer::IdleConn>> opened = openUploadConn(need);
    if (!opened.ok()) {
      if (n > 1 && base::As<DialPhaseError>(opened.error()) != nullptr) return transfer::Broken(opened.error());
      return transfer::Final(opened.error());
    }
    std::unique_ptr<transfer::IdleConn> conn = std::move(*opened);
    const transfer::uploadParts parts{src_.archive ? std::string() : env_.partsHome};
    if (!dest_) {
      const std::string proposed =
          uploadDestFor(env_.now(), env_.suffix(), into_, src_.name, src_.archive, hello_.version);
      dest_ = parts.dest(transfer::uploadSourceKey(src_.path), proposed);
    }
    const transfer::uploadPlan plan{.uploadID = transfer::uploadID(*dest_, size_),
                                    .dest = *dest_,
                                    .sid = sid_,
                                    .size = size_,
                                    .archive = src_.archive,
                                    .resume = !src_.archive};
    parts.record(transfer::uploadSourceKey(src_.path), size_, src_.mtime, plan);
    transfer::FileSource body(fd_, size_);
    base::Error err = transfer::streamUploadPlan(*conn, *conn, body, plan);
    (void)conn->Close();
    return err;
  }

  const std::string& dest() const { return *dest_; }
  const route::DaemonHello& hello() const { return hello_; }

 private:
  base::Result<std::unique_ptr<transfer::IdleConn>> openUploadConn(std::string_view need) {
    base::Result<agent_target::Dialled> d = env_.dial();
    if (!d.ok()) return dialPhase(d.error());
    hello_ = d->hello;
    const std::string& v = d->hello.version;
    if (!transfer::ravudidSupportsDatedUpload(v) || !daemon_version::RavudidAtLeast(v, need)) {
      (void)d->conn->Close();
      return oldDaemonError(v, need);
    }
    auto conn = std::make_unique<transfer::IdleConn>(d->conn, "upload", kIdle, kAck, env_.deadline);
    protocol::InitLine line;
    line.kind = "upload";
    if (base::Error err = protocol::EncodeInitLine(*conn, line)) {
      (void)conn->Close();
      return dialPhase(err);
    }
    return conn;
  }

  const UploadEnv& env_;
  const Source& src_;
  std::string sid_;
  std::string into_;
  int fd_;
  std::int64_t size_;
  std::optional<std::string> dest_;
  route::DaemonHello hello_;
};

struct Sent {
  std::string display;
  std::int64_t size = 0;
  bool root_known = false;
};

base::Result<Sent> sendUpload(const Source& src, const UploadEnv& env, const std::string& sid,
                              const std::string& into) {
  VANTEL_ASSIGN_OR_RETURN(auto opened, openRegularUpload(src.path, env.maxUpload));
  BoxUpload up(env, src, sid, into, opened.first.get(), opened.second);
  VANTEL_TRY(env.retry.Do([&](int n) { return up.attempt(n); }));
  if (!src.archive && !env.partsHome.empty()) {
    (void)transfer::ClearUploadSidecar(env.partsHome, transfer::uploadSourceKey(src.path));
  }
  return Sent{.display = transfer::remoteUploadDisplayPath(up.hello().uploadRoot, up.dest()),
              .size = opened.second,
              .root_known = !up.hello().uploadRoot.empty()};
}

struct UploadReport {
  std::string path;
  std::int64_t size = 0;
  std::string sid;
  std::string gateway;
};
VANTEL_JSON(UploadReport, (path, "path"), (size, "size"), (sid, "sid"), (gateway, "gateway"))

int reportUpload(base::Writer& out, base::Writer& err, const Sent& sent, const std::string& sid,
                 const std::string& gateway, bool json) {
  if (!sent.root_known) {
    (void)err.Write(base::Sprintf("%s: the daemon's upload root was not advertised, so the printed path is the "
                                  "~/.vantel/ form and may be a guess\n",
                                  verb_kit::ProgramName()));
  }
  std::string line;
  if (json) {
    base::Result<std::string> enc =
        base::json::Marshal(UploadReport{sent.display, sent.size, sid, gateway}, {.escape_html = false});
    if (!enc.ok()) return sessions_io::OutputFailure(out, enc.error());
    line = *enc + "\n";
  } else {
    line = display_text::Clean(sent.display) + "\n";
  }
  if (base::Error e = out.Write(line)) return sessions_io::OutputFailure(out, e);
  return 0;
}

}  // namespace

std::pair<std::string, std::string> splitUploadExt(std::string_view name, bool keep_ext) {
  const std::string ext = base::filepath::Ext(name);
  if (!keep_ext || ext.size() == name.size() || ext.size() > 16) return {std::string(name), ""};
  return {std::string(name.substr(0, name.size() - ext.size())), transfer::sanitizeUploadBase("x" + ext).substr(1)};
}

std::string uniqueUploadBase(std::string_view name, std::string_view suffix, bool keep_ext) {
  auto [stem, ext] = splitUploadExt(name, keep_ext);
  stem = transfer::sanitizeUploadBase(stem);
  const std::int64_t room = 229 - static_cast<std::int64_t>(suffix.size() + ext.size());
  if (static_cast<std::int64_t>(stem.size()) > room) stem.resize(static_cast<std::size_t>(std::max<std::int64_t>(room, 0)));
  return stem + "-" + std::string(suffix) + ext;
}

std::string uploadDestFor(base::Time now, std::string_view suffix, std::string_view into, std::string_view name,
                          bool archive, std::string_view version) {
  if (!into.empty()) return transfer::intoUploadDest(now, into, name, suffix);
  return transfer::uploadDestAt(now, uniqueUploadBase(name, suffix, !archive), archive, version);
}

std::string uploadFailureLine(const base::Error& err) {
  std::string text;
  if (base::Error t = base::NodeWith<transfer::IdleTimeoutError>(err)) {
    text = t.Text();
  } else if (base::Error d = base::NodeWith<DialPhaseError>(err)) {
    text = std::string(sessions_io::WithoutProgram(verb_kit::ClassifyChainError(d.Unwrap())));
  } else {
    text = err.Text();
  }
  return display_text::Clean(base::strings::Join(base::strings::Fields(text), " "));
}

UploadEnv UploadEnvOf(const agent_target::Target& target, const client_config::Config& cfg) {
  UploadEnv env;
  env.dial = [target] { return target.DialHello(); };
  env.now = [] { return base::Time::Now(); };
  env.suffix = [] { return transfer::randHex16().substr(0, 8); };
  env.deadline = [](base::Duration d) { return std::chrono::steady_clock::now() + d; };
  env.maxUpload = cfg.MaxUpload();
  env.tmpArchive = [](std::string_view name) { return transfer::clientTmpArchivePath(name); };
  if (base::Result<std::string> home = transfer::vantelHome(); home.ok()) env.partsHome = *home;
  env.retry.Attempts = kAttempts;
  const base::Duration seam = base::PeriodFromEnv(kRetryWaitEnv, base::Duration::zero());
  if (seam > base::Duration::zero()) env.retry.Backoff = [seam](int) { return seam; };
  return env;
}

int uploadToBox(const std::string& path, const std::string& sid, const std::string& gateway, bool json,
                const std::string& into, UploadEnv env, base::Writer& out, base::Writer& err) {
  auto fail = [&](const base::Error& e) {
    (void)err.Write(base::Sprintf("%s: %s\n", verb_kit::ProgramName(), uploadFailureLine(e)));
    return 1;
  };
  base::Result<Source> src = prepareUploadSource(path, env);
  if (!src.ok()) return fail(src.error());
  if (env.afterCheck) env.afterCheck();
  const int attempts = env.retry.Attempts;
  env.retry.OnRetry = [&](int n, const base::Error& e, base::Duration delay) {
    (void)err.Write(base::Sprintf("%s: upload interrupted (%s); retrying in %v, attempt %d of %d\n",
                                  verb_kit::ProgramName(), uploadFailureLine(e), base::DurationText{delay}, n + 1,
                                  attempts));
  };
  base::Result<Sent> sent = sendUpload(*src, env, sid, into);
  if (!src->packed.empty() && !sent.ok()) (void)base::Remove(src->packed);
  if (!sent.ok()) return fail(sent.error());
  const int code = reportUpload(out, err, *sent, sid, gateway, json);
  if (!src->packed.empty()) (void)base::Remove(src->packed);
  return code;
}

}  // namespace vantel::verbs::sessions_upload
