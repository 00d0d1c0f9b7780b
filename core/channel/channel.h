// Release channels and the fixed names each one uses.
//
// A client, its daemon and their files of the beta channel live beside the
// production ones on one machine; every program, service, file and folder
// name that differs between them comes from the channel's Names record.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vantel::channel {

enum class Channel { kProduction, kBeta };

inline constexpr std::string_view kProductionText = "production";
inline constexpr std::string_view kBetaText = "beta";

// "production" or "beta".
std::string_view Text(Channel c);

// The channel for exactly "production" or "beta" (case-sensitive, no trimming);
// otherwise "channel: unknown channel %q, want %q or %q".
base::Result<Channel> Parse(std::string_view text);

// The reverse-DNS label prefix of the organisation that the daemons' launch
// labels start with (a release setting).
inline constexpr std::string_view kLabelPrefix = "dev.vantel";

// The names one channel uses. Each channel has one constant record.
struct Names {
  std::string_view Client;
  std::string_view Daemon;
  std::string_view ClientUpdater;
  std::string_view DaemonUpdater;
  std::string_view Service;
  std::string_view ClientConfigFile;
  std::string_view UserDir;
  std::string_view UserDataDir;
  std::string_view UserExtensions;
  std::string_view UserState;
  std::string_view SystemRoot;
  std::string_view LaunchdLabel;
  std::string_view SystemdUnit;
  std::string_view VudoDaemon;
  std::string_view VudoLaunchdLabel;
  // The prefix of the launch labels the client writes for the user (its
  // extension sockets' agents): each channel has its own, so the agents of
  // both channels never share a label.
  std::string_view LaunchLabelPrefix;
  // The record's own channel text, read by RunDir.
  std::string_view channel;

  // The daemon's run folder on the named operating system: /run/ravudid
  // (/var/run/ravudid on "darwin"), joined with "beta" for the beta record.
  // The daemon name here is fixed whatever the channel's Daemon is.
  std::string RunDir(std::string_view os) const;
};

// The record of a channel.
const Names& NamesOf(Channel c);
// The record of a channel text; an all-empty record for any text other than
// "production" and "beta".
const Names& NamesFor(std::string_view text);

}  // namespace vantel::channel
