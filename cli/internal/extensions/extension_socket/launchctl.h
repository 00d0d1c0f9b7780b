// launchd as the socket operations use it: unload and load a user's agent,
// whether the user has a desktop domain, and whether an agent is loaded.
// Launchctl runs the launchctl program for each operation.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantel::extension_socket {

class Launchd {
 public:
  virtual ~Launchd() = default;
  // Unloads the agent label from the user's desktop domain.
  virtual base::Error Bootout(unsigned uid, std::string_view label) = 0;
  // Loads an agent from its property list into the user's desktop domain.
  virtual base::Error Bootstrap(unsigned uid, std::string_view plist) = 0;
  // Whether the user has a desktop domain (a desktop login).
  virtual bool HasGUI(unsigned uid) = 0;
  // Whether the agent label is loaded there.
  virtual bool Loaded(unsigned uid, std::string_view label) = 0;
};

// How long one launchctl run may take.
inline constexpr std::chrono::seconds kLaunchctlLimit{15};

class Launchctl final : public Launchd {
 public:
  explicit Launchctl(std::string path = "/bin/launchctl") : Path(std::move(path)) {}

  base::Error Bootout(unsigned uid, std::string_view label) override;
  base::Error Bootstrap(unsigned uid, std::string_view plist) override;
  bool HasGUI(unsigned uid) override;
  bool Loaded(unsigned uid, std::string_view label) override;

  // One run within kLaunchctlLimit, its standard output and error together.
  // A failure reads "launchctl <args>: <why>: <output, trimmed>".
  base::Error Run(const std::vector<std::string>& args) const;

  std::string Path;
};

}  // namespace vantel::extension_socket
