// Resume reports: a terminal that passes OSC7577_TOKEN is told, in the
// program's own output, the command line that brings back what it shows
// now; quitting clears it. One reporter for the whole process, or none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/timefmt.h"

namespace vantel::client_config {
class Config;
}
namespace vantel::route {
class Route;
}

namespace vantel::resume_report {

// The process as the reporter needs it; replaceable for tests.
struct ProcessEnv {
  std::function<std::string(const char*)> getenv;
  std::function<void(const char*)> unsetenv;
  std::function<unsigned()> euid;
  std::function<std::string()> self;
  std::function<std::string()> cwd;
  std::int64_t pid = 0;
  std::function<base::Time()> now;
};
ProcessEnv RealProcessEnv();

class Reporter {
 public:
  Reporter(std::string token, std::string self, std::string cwd, std::int64_t pid, std::function<base::Time()> now);
  // Writes the report of self followed by args, unless it repeats the last.
  void Report(base::Writer& w, const std::vector<std::string>& args);
  // Says there is nothing to resume; the next report is written again.
  void Clear(base::Writer& w);

 private:
  std::mutex mu_;
  const std::string token_, self_, cwd_;
  const std::int64_t pid_;
  std::function<base::Time()> now_;
  std::vector<std::string> sent_;
};

// Takes the token out of the environment (always) and makes the reporter:
// none without a valid token, as root, or without absolute paths.
std::unique_ptr<Reporter> Take(const ProcessEnv& env);

// The process's reporter, taken from the real environment; called once at
// start-up before any thread runs. Active is null without one.
void Start();
Reporter* Active();

// The host word and route flags that reach a gateway again; false when no
// command line can.
struct ResumeRoute {
  std::string host;
  std::vector<std::string> args;
  bool found = false;
};
ResumeRoute RouteFor(const std::string& gateway, const client_config::Config& cfg,
                     const std::shared_ptr<route::Route>& relay_free, const std::string& quillane);

// "<user>@<host>", then "-s <sid>" when there is a sid, then the route's
// flags; nothing without a user or host.
std::vector<std::string> ResumeArgs(const std::string& user, const ResumeRoute& r, const std::string& sid);

}  // namespace vantel::resume_report
