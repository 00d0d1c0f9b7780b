// The `gateways` verb (also `gateway` and `gw`): lists the gateways this
// client knows, adds and removes their users, names their boxes and switches
// the active gateway.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/io.h"

#include "cli/internal/routes/client_auth/role.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/routes/quillane_matrix/quillane_matrix.h"

namespace vantel::verbs::gateways {

// The argument checks, run by dispatch and again by RunGw: -1 when the words
// pass (or there are none), else the exit code (a page or a usage failure
// was printed).
int GatewayPrecheck(const std::vector<std::string>& words, base::Writer& out);

struct GwCall {
  std::string socket;              // the relay transport socket
  client_auth::AuthState auth;     // the run's credentials
  std::vector<std::string> words;  // after the verb
  base::Writer* out = nullptr;
};
// What the box picker of a bare `gateways` on a terminal opens with: the
// run's socket, relay program, configuration and matrix, and the listing a
// terminal that refuses raw mode gets instead (routes: whether the picker
// has a route to select; without one the listing says so and fails).
struct GwPick {
  std::string socket;
  std::string tool;
  client_config::Config cfg;
  quillane_matrix::MatrixPtr matrix;
  std::function<int(bool routes)> fallback;
};
// A run's exit code, or for a bare run on a terminal the box picker to
// open, which the program's dispatch does (the picker is a screen).
struct GwRun {
  GwRun(int c = 0) : code(c) {}  // NOLINT: a run that ends with its code
  int code = 0;
  std::optional<GwPick> pick;
};
GwRun RunGw(const GwCall& call);

// What `gateways use` hands over to once the choice is saved: the process is
// replaced by a fresh run of the program with no arguments. It returns only
// when that fails, with the exit code (it prints its own line).
using GwReexecFn = std::function<int()>;
GwReexecFn& GwReexecStep();
class ScopedGwReexec {
 public:
  explicit ScopedGwReexec(GwReexecFn fn) : saved_(GwReexecStep()) { GwReexecStep() = std::move(fn); }
  ~ScopedGwReexec() { GwReexecStep() = std::move(saved_); }
  ScopedGwReexec(const ScopedGwReexec&) = delete;
  ScopedGwReexec& operator=(const ScopedGwReexec&) = delete;

 private:
  GwReexecFn saved_;
};

}  // namespace vantel::verbs::gateways
