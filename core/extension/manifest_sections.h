// The records of a manifest's hooks, install options, box marks and box
// section (what an extension does besides its commands).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/extension/command.h"

namespace vantel::extension {

// A payload program the installer runs on install, update or removal; its
// file is not one of the manifest's files.
struct Hook {
  std::string file;
  std::string run;  // "exec"
  std::vector<std::string> permissions;
};

struct Hooks {
  std::optional<Hook> install;
  std::optional<Hook> update;
  std::optional<Hook> remove;
};

// A setting the user gives at install time.
struct Option {
  std::string name;
  std::string type;  // "bool" or "string"
  std::string help;
};

// A label a user can put on boxes, named <extension>/<id> elsewhere.
struct Mark {
  std::string id;
  std::string label;
  std::string advert;  // the box extension it is offered under; "" for its own
};

// A socket the extension serves on the box.
struct Service {
  std::string socket;  // "~/" and a safe relative path
  std::string label;   // a launchd label
  std::string team;    // an Apple developer team id
};

// A named program that can be called on the box.
struct Action {
  std::string name;
  std::string file;  // one of the box files
  std::string run;   // "exec"
  std::string role;  // "owner"
  std::string help;
};

struct Box {
  std::vector<std::string> files;
  std::vector<std::string> launch_agents;
  std::optional<Service> service;
  std::vector<Action> actions;  // at most 16
  std::vector<Command> commands;
};

}  // namespace vantel::extension
