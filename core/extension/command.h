// One command an extension declares in its manifest (in `commands`, run on
// this machine, or in the box section's `commands`): its words, texts,
// arguments, flags, run template and permissions, checked by the manifest
// parser.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vantel::extension {

struct Arg {
  std::string name;
  bool required = false;
  // Takes every word left; only the last argument may.
  bool repeat = false;
};

struct Flag {
  std::string name;
  std::string type;  // "bool", "string" or "int"
  // None, or a value of the flag's type.
  std::variant<std::monostate, bool, std::string, int64_t> default_value;
  std::string help;
};

// After a successful parse: argument and flag names are unique and apart,
// required arguments come first, only the last repeats, no flag is named h or
// help. In one list no path equals or begins another.
struct Command {
  std::vector<std::string> path;  // one to three names
  std::string summary;            // one line, 1 to 80 characters
  std::string help;
  std::vector<Arg> args;
  std::vector<Flag> flags;
  std::vector<std::string> run;  // the run template
  std::vector<std::string> permissions;
};

}  // namespace vantel::extension
