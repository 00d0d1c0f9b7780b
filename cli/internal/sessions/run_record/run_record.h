// The record an interactive run carries from the start-up road into the run
// loop and every attach, and the scoped override that the run's replaceable
// steps share. It sits below the session flow, so the screens the flow
// reaches can take the record without depending on the flow.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/internal/routes/client_auth/role.h"
#include "cli/internal/config/client_config/client_config.h"

namespace vantel::run_record {

struct RunRecord {
  client_auth::AuthState auth;                  // credentials for the current gateway
  std::shared_ptr<client_config::Config> cfg;   // the run's configuration in memory
  std::string user_flag;                        // the `user` flag value, may be empty
  std::vector<std::string> ssh_hosts;           // the ssh hosts the box picker offers
};

// Replaces one step (a std::function slot) for the life of the guard and
// puts the previous one back afterwards. Not thread-safe: steps are swapped
// before the run starts, or by a test that owns the process.
template <class Fn>
class ScopedStep {
 public:
  ScopedStep(Fn& slot, Fn replacement) : slot_(slot), saved_(std::move(slot)) { slot_ = std::move(replacement); }
  ~ScopedStep() { slot_ = std::move(saved_); }
  ScopedStep(const ScopedStep&) = delete;
  ScopedStep& operator=(const ScopedStep&) = delete;

 private:
  Fn& slot_;
  Fn saved_;
};

}  // namespace vantel::run_record
