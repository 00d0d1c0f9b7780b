/*
 * Maps a release channel, given as an enum value or as its text, to one of two constant Names
 * records fixed at compile time. Parse answers unknown text with an error, while NamesFor answers
 * it with an empty record. RunDir takes no channel argument: it reads the text stored in its own
 * record, so that member has to match the record it sits in for the run folder to be right.
 */
#include "core/channel/channel.h"

#include "base/files.h"
#include "base/format.h"

namespace vantel::channel {
namespace {

// Static constant records: no initialisation work at start.
constexpr Names kProductionNames{
    .Client = "vantel",
    .Daemon = "ravudid",
    .ClientUpdater = "vantel-updater",
    .DaemonUpdater = "ravudid-updater",
    .Service = "vantel",
    .ClientConfigFile = "config.json",
    .UserDir = ".vantel",
    .UserDataDir = "data",
    .UserExtensions = "extensions",
    .UserState = "state",
    .SystemRoot = "/usr/local/vantel",
    .LaunchdLabel = "dev.vantel.ravudid",
    .SystemdUnit = "ravudid.service",
    .VudoDaemon = "ravudid-vudo",
    .VudoLaunchdLabel = "dev.vantel.ravudid-vudo",
    .LaunchLabelPrefix = "dev.vantel",
    .channel = kProductionText,
};

// UserDir and UserState are the same in both records. The beta data and extensions are kept apart
// by their beta/ prefix, and the configuration by its file name.
constexpr Names kBetaNames{
    .Client = "razodiz",
    .Daemon = "zuvavava",
    .ClientUpdater = "razodiz-updater",
    .DaemonUpdater = "zuvavava-updater",
    .Service = "razodiz",
    .ClientConfigFile = "config.beta.json",
    .UserDir = ".vantel",
    .UserDataDir = "beta/data",
    .UserExtensions = "beta/extensions",
    .UserState = "state",
    .SystemRoot = "/usr/local/vantel/beta",
    .LaunchdLabel = "dev.vantel.zuvavava",
    .SystemdUnit = "zuvavava.service",
    .VudoDaemon = "zuvavava-vudo",
    .VudoLaunchdLabel = "dev.vantel.zuvavava-vudo",
    .LaunchLabelPrefix = "dev.vantel.beta",
    .channel = kBetaText,
};

constexpr Names kNoNames{};

// The launch labels are the prefix and a suffix; keep the literals above in
// step with kLabelPrefix.
static_assert(kProductionNames.LaunchdLabel.substr(0, kLabelPrefix.size()) == kLabelPrefix);
// substr stops at the end of a shorter label, so a label shorter than the prefix compares unequal
// and fails the build.
static_assert(kBetaNames.VudoLaunchdLabel.substr(0, kLabelPrefix.size()) == kLabelPrefix);
static_assert(kProductionNames.LaunchLabelPrefix.substr(0, kLabelPrefix.size()) == kLabelPrefix);
static_assert(kBetaNames.LaunchLabelPrefix.substr(0, kLabelPrefix.size()) == kLabelPrefix);

}  // namespace

std::string_view Text(Channel c) { return c == Channel::kBeta ? kBetaText : kProductionText; }

base::Result<Channel> Parse(std::string_view text) {
  if (text == kProductionText) return Channel::kProduction;
  if (text == kBetaText) return Channel::kBeta;
  return base::Errorf("channel: unknown channel %q, want %q or %q", text, kProductionText, kBetaText);
}

const Names& NamesOf(Channel c) { return c == Channel::kBeta ? kBetaNames : kProductionNames; }

// The result refers to a static record, the empty one included, so it stays valid for the whole
// run.
const Names& NamesFor(std::string_view text) {
  if (text == kProductionText) return kProductionNames;
  if (text == kBetaText) return kBetaNames;
  return kNoNames;
}

// The os match is exact: any text but "darwin" takes the /run path.
std::string Names::RunDir(std::string_view os) const {
  std::string base = os == "darwin" ? "/var/run/ravudid" : "/run/ravudid";
  if (channel == kBetaText) return base::filepath::Join(base, "beta");
  return base;
}

}  // namespace vantel::channel
