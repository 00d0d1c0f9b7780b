// An extension command line: the words after the command's path parsed
// against the flags and arguments its manifest declares, the JSON document
// handed to the extension, and the usage text. The flag syntax and messages
// are those of base/flag.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/flag.h"
#include "base/result.h"
#include "core/extension/command.h"

namespace vantel::extension {

// A request for help (-h, -help, --help, also with a value): "extension:
// flag: help requested"; tests as base::kErrHelp too.
extern const base::Error& kErrHelpRequested;

// A usage error; its text is Msg.
struct UsageError {
  std::string msg;
};

using FlagSetting = std::variant<bool, int64_t, std::string>;
// A non-repeating argument's word, or a repeating one's words (at least one).
using ArgSetting = std::variant<std::string, std::vector<std::string>>;

struct Parsed {
  // Every declared flag: the value given, else its default, else its type's
  // zero value.
  std::map<std::string, FlagSetting> flags;
  // Every argument that got words; an optional one without is absent.
  std::map<std::string, ArgSetting> args;
};

// Parses the words after the command path. The error is kErrHelpRequested
// or a UsageError.
base::Result<Parsed> ParseArgs(const std::vector<std::string>& words, const Command& command);

// {"flags":{...},"args":{...}}, compact, members of each in byte order.
base::Result<std::string> JSON(const Parsed& parsed);

// The usage text: "Usage: <program> <path> [flags] <arg> [<opt>...]", the
// summary, the help and the flag list. `program` is the client's name as the
// user types it.
std::string Usage(std::string_view program, const Command& command);

// The flag parser of a command (its output discarded) and a reader of every
// declared flag's current value.
struct CommandFlags {
  std::unique_ptr<base::FlagSet> set;
  std::function<std::map<std::string, FlagSetting>()> values;
};
CommandFlags commandFlagSet(const Command& command);

// The positional words bound to the declared arguments, in order.
base::Result<std::map<std::string, ArgSetting>> bindArgs(const std::vector<Arg>& declared,
                                                         const std::vector<std::string>& words);

}  // namespace vantel::extension
