#include "cli/internal/verb_support/verb_kit/cmd_version.h"

#include <algorithm>

#include "base/format.h"
#include "base/utf8.h"
#include "cli/internal/verb_support/verb_kit/cmd_tree.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_flags.h"
#include "cli/internal/config/build_channel/build_channel.h"
#include "cli/internal/config/build_version/build_version.h"
#include "cli/internal/transfers/transfer_paths/transfer_paths.h"

namespace vantel::verb_kit {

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

std::vector<VersionLine> SessionVersionLines(const std::vector<protocol::SessionInfo>& sessions,
                                             std::string_view daemon_version) {
  std::vector<VersionLine> lines;
  for (const protocol::SessionInfo& s : sessions) {
    if (!s.alive) continue;
    std::string key = s.name;
    if (key.empty()) key = s.sid.substr(0, std::min<std::size_t>(8, s.sid.size()));
    if (key.empty()) key = "\u2014";
    // Cut by characters: 19 of them and the ellipsis.
    if (base::utf8::RuneCount(key) > 20) {
      std::size_t end = 0;
      int n = 0;
      base::utf8::ForEachRune(key, [&](char32_t, std::size_t at, std::size_t size) {
        if (n++ < 19) end = at + size;
      });
      key = key.substr(0, end) + "\u2026";
    }
    std::string value = base::Sprintf(
        "holder %s · client %s",
        s.holder_version.empty() ? std::string("unknown") : build_version::Short(s.holder_version),
        s.attached_client_version.empty() ? std::string("detached") : build_version::Short(s.attached_client_version));
    if (!daemon_version.empty() && !s.holder_version.empty() && build_version::Older(s.holder_version, daemon_version)) {
      value += "   ! holder older than daemon";
    }
    lines.push_back({key, value});
  }
  return lines;
}

std::vector<VersionLine> UploadRootLine(const route::DaemonHello& hello) {
  if (hello.version.empty()) return {};
  if (hello.uploadRoot.empty()) {
    return {{"uploads", base::Sprintf("not advertised (older daemon) — paths shown under ~/%s/",
                                      build_channel::Names().UserDir)}};
  }
  return {{"uploads", hello.uploadRoot + (transfer_paths::UploadRootShared(hello.uploadRoot) ? " (shared)" : "")}};
}

std::vector<VersionLine> DoctorVersionLines(const route::DaemonHello* hello,
                                            const std::vector<protocol::SessionInfo>& sessions) {
  const std::string daemon = hello ? hello->version : std::string();
  std::vector<VersionLine> lines = ComponentVersionLines(build_version::Version(), daemon);
  if (hello == nullptr) return lines;
  for (VersionLine& l : SessionVersionLines(sessions, daemon)) lines.push_back(std::move(l));
  for (VersionLine& l : UploadRootLine(*hello)) lines.push_back(std::move(l));
  if (!daemon.empty()) lines.push_back({"vudo first", hello->vudoFirst ? "on" : "off"});
  return lines;
}

int RunVersion(const std::vector<std::string>& words, base::Writer& out) {
  if (!words.empty()) return StrayArgsFail(HelpNode({"version"}), nullptr, words);
  (void)out.Write(VersionString() + "\n");
  return 0;
}

}  // namespace vantel::verb_kit
