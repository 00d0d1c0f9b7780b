#include "cli/verbs/doctor/doctor_cmd.h"

#include <cstdlib>

#include "base/flag.h"
#include "base/format.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_call.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/internal/verb_support/verb_kit/cmd_version.h"
#include "cli/internal/verb_support/verb_kit/status.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/config/client_config/relay_socket.h"
#include "cli/internal/verb_support/doctor/doctor_run.h"

namespace vantel::verbs::doctor {
namespace {

constexpr int kHeaderWidth = 24;

// The program's parts the doctor's checks name: the chain classifier and the
// versions block.
vantel::doctor::Steps ProgramSteps() {
  vantel::doctor::Steps steps = vantel::doctor::DefaultSteps();
  steps.classify_chain_error = verb_kit::ClassifyChainError;
  steps.classify_step = verb_kit::ClassifyStep;
  steps.versions = [](const route::DaemonHello* hello, const std::vector<protocol::SessionInfo>& sessions) {
    std::vector<vantel::doctor::Pair> out;
    for (verb_kit::VersionLine& l : verb_kit::DoctorVersionLines(hello, sessions))
      out.push_back({std::move(l.key), std::move(l.value)});
    return out;
  };
  return steps;
}

bool FlagOn(const base::FlagSet& fs, std::string_view name) {
  const base::Flag* f = fs.Lookup(name);
  return f != nullptr && f->value->String() == "true";
}

}  // namespace

int RunDiagnostic(std::string_view verb, const std::string& socket, const std::string& user,
                  const std::string& key_file, std::shared_ptr<client_config::Config> cfg, base::Error cfg_err,
                  const std::vector<std::string>& words, base::Writer& out) {
  const verb_kit::CmdNode& node = verb_kit::HelpNode({std::string(verb)});
  // Only doctor has flags; status parses against an empty set.
  std::unique_ptr<base::FlagSet> fs = VerbFlagSetOrEmpty(node);
  verb_kit::ParseOutcome parsed = ParseVerbFlags(node, *fs, words);
  if (parsed.stop) return parsed.code;
  if (fs->NArg() > 0) return StrayArgsFail(node, fs.get(), fs->Args());

  const bool fix = verb == "doctor" && FlagOn(*fs, "fix");
  const bool yes = verb == "doctor" && FlagOn(*fs, "yes");

  vantel::doctor::ScopedSteps steps(ProgramSteps());
  vantel::doctor::ConfirmFn confirm = yes ? vantel::doctor::ConfirmFn([](const std::string&) { return true; })
                                          : vantel::doctor::DefaultSteps().prompt_consent;

  (void)out.Write(base::Sprintf("%-*s %s\n\n", kHeaderWidth, build_channel::Names().Client, build_version::Version()));
  const std::string bin = cfg->ResolvedQuillaneBinFor(socket);
  vantel::doctor::Outcome outcome = vantel::doctor::GatherDiagnostic({.out = &out,
                                                                      .socket = socket,
                                                                      .user = user,
                                                                      .key_file = key_file,
                                                                      .fix = fix,
                                                                      .yes = yes,
                                                                      .confirm = confirm,
                                                                      .bin = bin,
                                                                      .cfg = cfg,
                                                                      .cfg_err = cfg_err,
                                                                      .config_path = client_config::DefaultPath()});
  vantel::doctor::RenderSection(out, "versions", outcome.versions);
  vantel::doctor::RenderQuillane(out, outcome.relay_report);
  if (fix && outcome.fix_err) {
    (void)out.Write(base::Sprintf("\n%s doctor --fix: %v\n", build_channel::Names().Client, outcome.fix_err));
    return 1;
  }
  return 0;
}

int RunDoctorVerb(const verb_kit::VerbCall& call) {
  auto cfg = std::make_shared<client_config::Config>();
  base::Error cfg_err = verb_kit::LoadVerbConfig(*cfg);
  const char* env = std::getenv("QUILLANE_TRANSPORT_SOCK");
  const std::string socket =
      client_config::ResolveSocket(call.socket_flag, env != nullptr ? env : "", cfg->Socket, cfg->Transport);
  return RunDiagnostic(call.verb, socket, call.user_flag, call.key_flag, std::move(cfg), std::move(cfg_err),
                       call.words, *call.out);
}

}  // namespace vantel::verbs::doctor
