// The start-up road: one straight sequence of steps from the command line to
// either one verb, which runs and gives the exit code, or the interactive
// client.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace vantel::cmd {

// Runs the program; returns the process's exit code.
int Main(int argc, char** argv);

// The configuration file: the per-user folder joined with the channel's
// configuration file name (~/.vantel/config.json, config.beta.json on beta).
std::string ConfigPath();

// The start-up step that loads the configuration for good, after the first
// dispatch pass. A missing file is no error; any other failure ends the run
// with "<program>: read config: <error>" and exit 1. Replaceable as a whole;
// the default reads ConfigPath().
using LoadConfigFn = std::function<base::Error()>;
base::Error DefaultLoadConfig();
class ScopedLoadConfig {
 public:
  explicit ScopedLoadConfig(LoadConfigFn fn);
  ~ScopedLoadConfig();
  ScopedLoadConfig(const ScopedLoadConfig&) = delete;
  ScopedLoadConfig& operator=(const ScopedLoadConfig&) = delete;

 private:
  LoadConfigFn old_;
};

// The 69 bytes that switch off focus reporting and every mouse mode,
// written at start unless standard input is not a terminal or the verb is
// `notify` or `ext`.
inline constexpr std::string_view kMouseReportingOff =
    "\x1b[?1004l\x1b[?9l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1016l";

}  // namespace vantel::cmd
