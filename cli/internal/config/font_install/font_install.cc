/*
 * Installs the pinned font files for the current user at most once per attempt window, and never
 * lets a partial set stay behind after a failed step. Run applies the gates, consults the marker
 * file and then calls Attempt, which looks for an existing font, fetches and checks every file,
 * and only then writes. The outcome goes back into the marker, which decides whether a later run
 * defers. Start does the same on a detached thread, and MarkShown later stamps the marker once the
 * notice has been displayed. Programs, clock, environment and renaming come in through Deps.
 */
#include "cli/internal/config/font_install/font_install.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <openssl/evp.h>

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "base/io.h"
#include "base/process.h"
#include "cli/internal/config/font_install/font_marker.h"

namespace vantel::font_install {

const base::Error& kNotHttps = base::Sentinel("font_install: not https");
const base::Error& kTooManyRedirects = base::Sentinel("font_install: too many redirects");
const base::Error& kBodyTooLarge = base::Sentinel("font_install: body too large");
const base::Error& kDigestDiffers = base::Sentinel("font_install: sha256 differs from the pin");

namespace {

// Matches file names by prefix, while the spaced form below is searched for in the output of
// fc-list.
constexpr char kFontPattern[] = "JetBrainsMonoNerdFont*";
constexpr char kListedName[] = "JetBrainsMono Nerd Font";

// A failed step with the short reason the marker keeps: "<reason>: <cause>".
struct Step {
  std::string reason;
};

// The reason travels as a Step inside the error, where Attempt finds it again, and the cause stays
// wrapped. The text has to be built first, because reason is moved from on the next line.
base::Error StepError(std::string reason, base::Error cause) {
  std::string text = reason + ": " + cause.Text();
  return base::Error::Make(Step{std::move(reason)}, std::move(text), {std::move(cause)});
}

// The pointer refers into the pin held by Deps, which must outlive the fetched list.
struct Fetched {
  const font_pin::File* file;
  std::string body;
};

// Fills in what the caller left empty. look_path, run and now get no default here, so their users
// test for them.
void WithDefaults(Deps& d) {
  if (!d.client) d.client = NewHTTPSClient();
  if (!d.rename) d.rename = [](const std::string& a, const std::string& b) { return base::Rename(a, b); };
  if (d.system_fonts.empty()) d.system_fonts = "/Library/Fonts";
  if (d.deadline <= base::Duration{}) d.deadline = 90 * base::kSecond;
  if (d.request_timeout <= base::Duration{}) d.request_timeout = 30 * base::kSecond;
  if (!d.getenv) d.getenv = [](const std::string&) { return std::string(); };
}

// Any one of these conditions ends the run before the marker or the network is touched: an
// opt-out, CI, root, a remote session, or a home or marker path that cannot be used.
bool Gated(const Deps& d) {
  return d.getenv("VANTEL_NO_FONT") == "1" || !d.font_install || !d.getenv("CI").empty() || d.euid == 0 ||
         !d.getenv("SSH_CONNECTION").empty() || !d.getenv("SSH_TTY").empty() || d.home.empty() ||
         d.home.front() != '/' || d.marker_path.empty();
}

std::string Target(const Deps& d) {
  if (d.os == "darwin") return d.home + "/Library/Fonts";
  const std::string xdg = d.getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as its meaning would change with the working directory.
  if (!xdg.empty() && xdg.front() == '/') return xdg + "/fonts";
  return d.home + "/.local/share/fonts";
}

bool FolderHasFont(const std::string& dir) {
  base::Result<std::vector<std::string>> names = base::Readdir(dir);
  if (!names.ok()) return false;
  for (const std::string& n : *names) {
    if (::fnmatch(kFontPattern, n.c_str(), 0) == 0) return true;
  }
  return false;
}

// Some entry anywhere below dir matches; unreadable parts are passed over.
bool TreeHasFont(const std::string& dir, int depth = 0) {
  // Limits the recursion on very deep trees.
  if (depth > 64) return false;
  base::Result<std::vector<std::string>> names = base::Readdir(dir);
  if (!names.ok()) return false;
  for (const std::string& n : *names) {
    if (::fnmatch(kFontPattern, n.c_str(), 0) == 0) return true;
    const std::string path = dir + "/" + n;
    struct stat st {};
    // lstat does not follow links, so a link back to a parent directory cannot cause a loop.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && TreeHasFont(path, depth + 1)) return true;
  }
  return false;
}

// The cheap directory look-ups come first and running fc-list last. A missing or failing fc-list
// counts as "not present", which leads to an installation rather than an error.
bool Present(const base::Context& ctx, const Deps& d, const std::string& target) {
  if (FolderHasFont(target)) return true;
  if (d.os == "darwin") return FolderHasFont(d.system_fonts);
  if (TreeHasFont(d.home + "/.fonts")) return true;
  if (!d.look_path || !d.run) return false;
  base::Result<std::string> fc = d.look_path("fc-list");
  if (!fc.ok()) return false;
  base::Result<std::string> out = d.run(ctx, *fc, {});
  return out.ok() && out->find(kListedName) != std::string::npos;
}

base::Error Fetch(const base::Context& ctx, const Deps& d, const font_pin::File& f, std::string& body) {
  if (!f.url.starts_with("https://")) return kNotHttps;
  auto [rctx, cancel] = base::WithTimeout(ctx, d.request_timeout);
  // Asking for one byte more than the limit tells a body of exactly kMaxBody, which is accepted,
  // from a longer one.
  base::Result<base::https::Response> r = base::https::Get(rctx, f.url, kMaxBody + 1, *d.client);
  cancel();
  if (!r.ok()) return r.error();
  if (r->status != 200) return base::MakeError(base::Sprintf("font_install: HTTP %d", r->status));
  // The response's URL is checked too, since a client supplied by the caller may have other
  // redirect rules than NewHTTPSClient.
  if (!r->url.starts_with("https://")) return kNotHttps;
  if (r->cut || r->body.size() > kMaxBody) return kBodyTooLarge;
  body = std::move(r->body);
  return {};
}

// Each byte gives two lower-case digits, high half first: 0xa7 becomes "a7". Install compares
// strings, so the pin has to be in lower case as well.
std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

// A new file ".<name>.tmp-<n>" in dir holding body, mode 0644.
base::Result<std::string> WriteTemp(const std::string& dir, const Fetched& f) {
  static std::atomic<unsigned> counter{0};
  // The process id and counter are joined without a separator, so 12 with 3 and 1 with 23 give the
  // same name. O_EXCL refuses an existing file, and the loop moves on to the next counter value.
  for (;;) {
    const std::string path = dir + "/." + f.file->name + ".tmp-" + std::to_string(::getpid()) +
                             std::to_string(counter.fetch_add(1));
    const int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (raw < 0 && errno == EEXIST) continue;
    if (raw < 0) return base::PathError("open", path, errno);
    base::Fd fd(raw);
    base::Error err = base::WriteFull(fd.get(), f.body);
    if (!err && ::fchmod(fd.get(), 0644) != 0) err = base::PathError("chmod", path, errno);
    // Closing can report a late write error, which counts only if nothing failed earlier.
    if (base::Error c = fd.Close(); !err && c) err = c;
    if (err) {
      ::unlink(path.c_str());
      return err;
    }
    return path;
  }
}

// Works in two phases: every body is written to a temporary file in the target directory, then
// each is renamed into place. A full disk therefore shows up before any final name exists.
base::Error WriteAll(const base::Context& ctx, const Deps& d, const std::string& dir, const std::vector<Fetched>& all) {
  if (base::Error err = base::MkdirAll(dir, 0755)) return StepError("could not write " + dir, err);
  std::vector<std::string> temps;
  std::vector<std::string> placed;
  // moved is the number of temporaries already renamed. If the third rename fails, moved is 2: the
  // temporaries from index 2 on are removed, and so are the two files already placed.
  const auto undo = [&](std::size_t moved) {
    for (std::size_t i = moved; i < temps.size(); ++i) ::unlink(temps[i].c_str());
    for (const std::string& p : placed) ::unlink(p.c_str());
  };
  for (const Fetched& f : all) {
    base::Result<std::string> t = WriteTemp(dir, f);
    if (!t.ok()) {
      undo(0);
      return StepError("could not write " + f.file->name, t.error());
    }
    temps.push_back(*t);
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (base::Error err = ctx.Err()) {
      undo(i);
      return err;
    }
    const std::string to = dir + "/" + all[i].file->name;
    if (base::Error err = d.rename(temps[i], to)) {
      undo(i);
      return StepError("could not write " + all[i].file->name, err);
    }
    placed.push_back(to);
  }
  return {};
}

base::Error Install(const base::Context& ctx, const Deps& d, const std::string& target) {
  std::vector<Fetched> all;
  for (const font_pin::File& f : d.pin.files) {
    Fetched got{&f, {}};
    if (base::Error err = Fetch(ctx, d, f, got.body)) return StepError("could not fetch " + f.name, err);
    all.push_back(std::move(got));
  }
  // A separate loop after all downloads, so one wrong digest stops the installation before
  // anything is written.
  for (const Fetched& f : all) {
    if (Sha256Hex(f.body) != f.file->sha256) return StepError("checksum mismatch for " + f.file->name, kDigestDiffers);
  }
  return WriteAll(ctx, d, target, all);
}

// The fonts are already in place, so a missing or failing fc-cache is ignored.
void RefreshCache(const base::Context& ctx, const Deps& d, const std::string& target) {
  if (d.os == "darwin" || !d.look_path || !d.run) return;
  base::Result<std::string> fc = d.look_path("fc-cache");
  if (fc.ok()) (void)d.run(ctx, *fc, {"-f", target});
}

Result Attempt(const base::Context& ctx, const Deps& d) {
  const std::string target = Target(d);
  if (Present(ctx, d, target)) return Result{.outcome = Outcome::kPresent};
  if (base::Error err = Install(ctx, d, target)) {
    Result r{.outcome = Outcome::kFailed};
    // The deadline is tested first, because a fetch cut off by it also carries a Step, whose
    // reason would hide the timeout.
    if (base::Is(ctx.Err(), base::kDeadlineExceeded)) {
      r.reason = "timed out";
    } else if (const Step* s = base::As<Step>(err)) {
      r.reason = s->reason;
    } else {
      r.reason = "error";
    }
    return r;
  }
  RefreshCache(ctx, d, target);
  return Result{.outcome = Outcome::kInstalled};
}

}  // namespace

Result Run(const base::Context& ctx, Deps d) {
  WithDefaults(d);
  if (Gated(d)) return {};
  auto [limited, cancel] = base::WithTimeout(ctx, d.deadline);
  // Releases the time limit on every return path below.
  struct Release {
    base::CancelFunc& c;
    ~Release() { c(); }
  } release{cancel};
  const base::Time now = d.now ? d.now().UTC() : base::Time::Now().UTC();
  Marker m = LoadFor(d.marker_path, d.pin.version);
  if (Deferring(m, now)) return Result{.outcome = Outcome::kSkipped, .notice = PendingNotice(m)};
  // Checked before any download: if the marker could not be saved, the outcome would be forgotten
  // and the work repeated on each run.
  if (base::Error err = ProbeWritable(d.marker_path)) return Result{.outcome = Outcome::kSkipped, .err = err};
  Result r = Attempt(limited, d);
  // This asks the caller's context, not the limited one. An outside cancellation leaves the marker
  // as it was, whereas the function's own deadline is recorded as a failure.
  if (base::Error err = ctx.Err()) return Result{.outcome = Outcome::kFailed, .err = base::Cause(ctx), .reason = "cancelled"};
  r.notice = Record(m, r, now);
  r.err = SaveMarker(d.marker_path, m);
  return r;
}

base::Chan<Result> Start(const base::Context& ctx, Deps deps) {
  // Room for one result lets the thread finish even if nobody ever receives it.
  base::Chan<Result> out(1);
  std::thread([ctx, deps = std::move(deps), out]() mutable {
    (void)out.TrySend(Run(ctx, std::move(deps)));
    out.Close();
  }).detach();
  return out;
}

base::Error MarkShown(const Result& r, Deps d) {
  if (r.notice.empty()) return {};
  WithDefaults(d);
  // The marker is loaded afresh, since Run's copy is not part of the result.
  Marker m = LoadFor(d.marker_path, d.pin.version);
  const base::Time now = d.now ? d.now().UTC() : base::Time::Now().UTC();
  if (!StampShown(m, now)) return {};
  return SaveMarker(d.marker_path, m);
}

base::Result<std::string> RunCommand(const base::Context& ctx, const std::string& program,
                                     const std::vector<std::string>& args) {
  base::ProcessSpec how;
  how.argv = {program};
  how.argv.insert(how.argv.end(), args.begin(), args.end());
  how.out = base::Stdio::Pipe();
  how.group = base::ProcessSpec::Group::kNewGroup;
  base::Result<base::Process> proc = base::Spawn(how);
  if (!proc.ok()) return proc.error();
  // The end of ctx kills the program (and whatever it started).
  base::StopFunc stop = base::AfterFunc(ctx, [p = &*proc] { (void)p->Kill(SIGKILL); });
  // Output is read to its end before waiting; a program blocked on a full pipe would otherwise
  // never exit.
  base::Result<std::string> out = base::ReadAll(*proc->stdout_pipe());
  const base::ExitStatus st = proc->Wait();
  (void)stop();
  if (!out.ok()) return out.error();
  if (!st.success()) return base::MakeError(program + ": " + st.String());
  return *out;
}

base::https::Client NewHTTPSClient() {
  base::https::Client c;
  c.redirect = [](const std::string&, const std::string& next, int made) -> base::Error {
    if (!next.starts_with("https://")) return kNotHttps;
    // With made at 4 a redirect is still followed; at 5 it is refused.
    if (made >= 5) return kTooManyRedirects;
    return {};
  };
  return c;
}

}  // namespace vantel::font_install
