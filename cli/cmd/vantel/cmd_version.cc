#include "cli/cmd/vantel/cmd_version.h"

#include "base/format.h"
#include "cli/cmd/vantel/cmd_tree.h"
#include "cli/cmd/vantel/cmd_verb_flags.h"
#include "cli/internal/build_channel/build_channel.h"
#include "cli/internal/build_version/build_version.h"

namespace vantel::cmd {

std::string VersionString() {
  return std::string(build_channel::Names().Client) + " " + std::string(build_version::Version());
}

std::string BadgeVersion() {
  std::string short_version = build_version::Short(build_version::Version());
  if (build_channel::Text() == channel::kBetaText) {
    return std::string(channel::NamesOf(channel::Channel::kBeta).Client) + " " + short_version;
  }
  return short_version;
}

std::vector<VersionLine> ComponentVersionLines(std::string_view client_version, std::string_view daemon_version) {
  const channel::Names& n = build_channel::Names();
  std::vector<VersionLine> lines;
  lines.push_back({std::string(n.Client), build_version::Short(client_version) + " (cli)"});
  lines.push_back({std::string(n.Daemon), daemon_version.empty()
                                              ? std::string("unknown (daemon not reached)")
                                              : base::Sprintf("%s running (daemon)", build_version::Short(daemon_version))});
  return lines;
}

int RunVersion(const std::vector<std::string>& words, base::Writer& out) {
  if (!words.empty()) return StrayArgsFail(HelpNode({"version"}), nullptr, words);
  (void)out.Write(VersionString() + "\n");
  return 0;
}

}  // namespace vantel::cmd
