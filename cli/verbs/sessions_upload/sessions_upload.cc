/*
 * Turns the words of `sessions upload` into a checked request, resolves the session it addresses
 * and hands the path to uploadToBox. The precheck and the run each parse the words afresh with
 * ParseUpload, so both refuse the same input with the same exit code. Both steps report an early
 * end through a flag and a code, and the run looks at each flag before it uses what that step
 * produced.
 */
#include "cli/verbs/sessions_upload/sessions_upload.h"

#include <sys/stat.h>

#include "base/format.h"
#include "base/json.h"
#include "cli/internal/screen_text/display_text/display_text.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/verbs/sessions_io/sessions_args.h"

namespace vantel::verbs::sessions_upload {
namespace {

struct UploadArgs {
  sessions_io::SessionsArgs a;
  std::string address;
  std::string path;
  std::string into;
  bool json = false;
};

// Asks whether the flag was given, not whether its value is empty, so an explicit `--into ""` is
// refused while leaving the flag out passes.
base::Error checkUploadInto(const base::FlagSet& fs, const std::string& path) {
  if (!fs.IsSet("into")) return {};
  const base::Flag* f = fs.Lookup("into");
  const std::string into = f != nullptr ? f->value->String() : std::string();
  bool ok = !into.empty() && into.size() <= 32 && into[0] >= 'a' && into[0] <= 'z';
  for (char c : into) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  if (!ok) {
    return base::Errorf("--into %q: a name is a lower-case letter then up to 31 of a-z, 0-9 and -", into);
  }
  struct stat st {};
  // A path that cannot be examined, such as a missing one, passes here and goes on to the upload.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return base::Errorf("--into takes a file, and %q is a folder", path);
  }
  return {};
}

UploadArgs ParseUpload(const std::vector<std::string>& args) {
  UploadArgs r{.a = sessions_io::ParseSessionsArgs("upload", args)};
  sessions_io::SessionsArgs& a = r.a;
  if (a.stop) return r;
  if (a.positional.size() < 2) {
    a.Fail("sessions upload: needs an <addr> and a <path>");
    return r;
  }
  if (a.positional.size() > 2) {
    // StrayArgsFail hands back just an exit code, so stop has to be set here or the callers would
    // carry on.
    a.stop = true;
    a.code = verb_kit::StrayArgsFail(*a.node, a.fs.get(),
                                std::vector<std::string>(a.positional.begin() + 2, a.positional.end()));
    return r;
  }
  r.address = a.positional[0];
  r.path = a.positional[1];
  r.into = a.String("into");
  r.json = a.Bool("json");
  if (base::Error err = checkUploadInto(*a.fs, r.path)) a.Fail(base::Sprintf("sessions upload: %v", err));
  return r;
}

}  // namespace

sessions_io::SubPrecheck PrecheckSessionsUpload(const std::vector<std::string>& args) {
  UploadArgs r = ParseUpload(args);
  return {r.a.stop, r.a.code};
}

int RunSessionsUpload(const std::vector<std::string>& args, const sessions_io::SessionsEnv& env) {
  UploadArgs r = ParseUpload(args);
  if (r.a.stop) return r.a.code;
  sessions_io::TargetInfo t = sessions_io::ResolveTargetInfo(*r.a.node, r.a.fs.get(), "upload", r.address,
                                             {.ssh = r.a.ssh, .quillane = r.a.quillane}, env);
  // t.target is dereferenced below, so a resolution that has already ended the command must return
  // first.
  if (t.done) return t.code;
  base::Writer& out = env.out != nullptr ? *env.out : verb_kit::Stdout();
  return uploadToBox(r.path, t.info.sid, t.target->rs.GatewayFP, r.json, r.into, UploadEnvOf(*t.target, *env.cfg),
                     out, verb_kit::Stderr());
}

}  // namespace vantel::verbs::sessions_upload
