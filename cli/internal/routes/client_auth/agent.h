// A client of the user's ssh agent over its unix socket: list the keys it
// holds and have it sign with one of them. RSA keys are asked for
// rsa-sha2-512 signatures.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/conn.h"
#include "base/duration.h"
#include "base/result.h"
#include "cli/internal/routes/client_auth/sshkey.h"

namespace vantel::client_auth {

// The bound of the dial and of every exchange with the agent. An agent that
// takes longer is unusable: its call fails with base::kTimeout and the
// connection is closed (as after any failed exchange), so a silent agent
// never hangs a login.
inline constexpr base::Duration kAgentTimeout = std::chrono::seconds(5);
base::Duration& AgentTimeout();
class ScopedAgentTimeout {
 public:
  explicit ScopedAgentTimeout(base::Duration d) : saved_(AgentTimeout()) { AgentTimeout() = d; }
  ~ScopedAgentTimeout() { AgentTimeout() = saved_; }
  ScopedAgentTimeout(const ScopedAgentTimeout&) = delete;
  ScopedAgentTimeout& operator=(const ScopedAgentTimeout&) = delete;

 private:
  base::Duration saved_;
};

class AgentClient : public std::enable_shared_from_this<AgentClient> {
 public:
  explicit AgentClient(std::shared_ptr<base::Conn> conn) : conn_(std::move(conn)) {}

  // Connects to the agent's socket within AgentTimeout().
  static base::Result<std::shared_ptr<AgentClient>> Dial(const std::string& path);

  struct Identity {
    PublicKey key;
    std::string comment;
  };
  // Each call waits at most AgentTimeout() for its answer.
  base::Result<std::vector<Identity>> List();
  // The wire signature of data by the key with that wire encoding.
  base::Result<std::string> Sign(const PublicKey& key, std::string_view data);
  // Closes the connection; later calls fail.
  void Close();

  // One signer per identity, signing over this connection (the signers keep
  // the client alive; Close ends the connection under them). The client must
  // be held by a shared_ptr.
  base::Result<std::vector<std::shared_ptr<Signer>>> Signers();

 private:
  base::Result<std::string> Call(std::string_view request);
  // One request and its reply on conn_ (mu_ held).
  base::Result<std::string> Exchange(std::string_view request);
  std::mutex mu_;
  std::shared_ptr<base::Conn> conn_;
};

}  // namespace vantel::client_auth
