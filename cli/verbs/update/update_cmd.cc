/*
 * Works out how far the running build is behind its release channel, prints that plan and, unless
 * told otherwise, installs the newest build and hands over to it. Planning, installing and
 * re-executing come from the active UpdateSteps, while RunUpdate decides which of them run and
 * turns their errors into exit codes. The chosen mode travels to the install step through the
 * process environment, so it has to be set before that step starts.
 */
#include "cli/verbs/update/update_cmd.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/fd.h"
#include "base/flag.h"
#include "base/format.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/config/update_check/update_check.h"
#include "cli/internal/verb_support/verb_kit/cmd_io.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "core/update/update.h"

namespace vantel::verbs::update {
namespace up = vantel::update;
using update_check::ActiveUpdateSteps;
using update_check::UpdateComp;
using update_check::UpdateSteps;
namespace {

// A flag that is missing or has no value counts as off.
bool FlagSet(const base::FlagSet& fs, std::string_view name) {
  const base::Flag* f = fs.Lookup(name);
  return f != nullptr && f->value != nullptr && f->value->String() == "true";
}

}  // namespace

int RunUpdate(const std::vector<std::string>& args, base::Writer& out) {
  const verb_kit::CmdNode& node = verb_kit::HelpNode({"update"});
  std::unique_ptr<base::FlagSet> fs = verb_kit::NewVerbFlagSet(node);
  verb_kit::ParseOutcome parsed = verb_kit::ParseVerbFlags(node, *fs, verb_kit::HoistFlags(*fs, args));
  if (parsed.stop) return parsed.code;
  if (!fs->Args().empty()) return verb_kit::StrayArgsFail(node, fs.get(), fs->Args());

  const std::string component = UpdateComp();
  const auto fail = [&](const base::Error& err) {
    (void)verb_kit::Stderr().Write(component + " update: " + err.Text() + "\n");
    return 1;
  };
  const UpdateSteps& steps = ActiveUpdateSteps();
  base::Result<up::Report> plan = steps.plan(base::Background(), component, build_version::Version());
  if (!plan.ok()) {
    // A channel without a release is an answer and not a failure: it goes to out and gives 0.
    if (base::Is(plan.error(), up::kErrNoPublishedRelease)) {
      (void)out.Write(base::Sprintf("%s update: no published %s release yet — channel not active.\n", component,
                                    component));
      return 0;
    }
    return fail(plan.error());
  }
  (void)out.Write(plan->String() + "\n");

  // The order settles combinations: -dry with --force stays a dry run.
  const std::string mode = FlagSet(*fs, "dry")     ? "dry"
                           : FlagSet(*fs, "force") ? "force"
                           : FlagSet(*fs, "auto")  ? "auto"
                                                   : "apply";
  // The plan alone: no script is fetched or run.
  if (mode == "dry") return 0;
  if (plan->up_to_date && mode != "force") return 0;
  // The last argument overwrites a value inherited from the caller, which would otherwise reach
  // the install script.
  if (::setenv("VANTEL_UPDATE_MODE", mode.c_str(), 1) != 0) {
    return fail(base::PathError("setenv", "VANTEL_UPDATE_MODE", errno));
  }
  if (base::Error err = steps.install(component, plan->channel, plan->latest, out)) return fail(err);
  return steps.reexec(out);
}

}  // namespace vantel::verbs::update
