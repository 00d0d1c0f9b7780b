#include "cli/internal/extensions/extension_socket/launchctl.h"

#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"

namespace vantel::extension_socket {
namespace {

std::string Domain(unsigned uid) { return "gui/" + std::to_string(uid); }

std::string Service(unsigned uid, std::string_view label) { return Domain(uid) + "/" + std::string(label); }

}  // namespace

base::Error Launchctl::Run(const std::vector<std::string>& args) const {
  base::ProcessSpec launch;
  launch.argv = {Path};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  base::RunOptions opts;
  opts.combine_output = true;
  base::RunResult r = base::Run(launch, std::chrono::steady_clock::now() + kLaunchctlLimit, opts);
  base::Error why = r.error;
  if (!why && !r.status.success()) why = base::MakeError(r.status.String());
  if (!why) return {};
  return base::Errorf("launchctl %s: %w: %s", base::strings::Join(args, " "), why, base::strings::TrimSpace(r.out));
}

base::Error Launchctl::Bootout(unsigned uid, std::string_view label) { return Run({"bootout", Service(uid, label)}); }

base::Error Launchctl::Bootstrap(unsigned uid, std::string_view plist) {
  return Run({"bootstrap", Domain(uid), std::string(plist)});
}

bool Launchctl::HasGUI(unsigned uid) { return !Run({"print", Domain(uid)}); }

bool Launchctl::Loaded(unsigned uid, std::string_view label) { return !Run({"print", Service(uid, label)}); }

}  // namespace vantel::extension_socket
