// The host terminal application trell, reached only through its own
// command-line tool: every run bounded at 2 s with stable error texts, the
// method set its server offers, and whether this process runs in a block.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace vantel::trell_client {

// "target not found or ambiguous" (the tool's exit status 3)
extern const base::Error& kErrTargetNotFound;
// "server unreachable" (status 4)
extern const base::Error& kErrServerUnreachable;
// "interrupted" (status 130)
extern const base::Error& kErrInterrupted;

// One handle on the tool and one server (empty: trell's default).
class Client {
 public:
  explicit Client(std::string bin, std::string server = {}) : bin_(std::move(bin)), server_(std::move(server)) {}
  // Runs the tool with args ("--json" added unless it is an api call, "-S
  // server" in front); its standard output, or the shaped failure.
  base::Result<std::string> Run(const std::vector<std::string>& args) const;
  // Whether the server offers method (its list is loaded once per client).
  bool Has(const std::string& method);
  base::Error LoadError();
  const std::string& Bin() const { return bin_; }
  const std::string& Server() const { return server_; }

 private:
  void load();
  std::string bin_;
  std::string server_;
  std::once_flag once_;
  std::set<std::string> methods_;
  base::Error load_err_;
};

// The argument list Run hands the tool (without the server prefix).
std::vector<std::string> WithJSON(const std::vector<std::string>& args);

// Where this process runs.
struct Host {
  bool Inside = false;
  std::string Session;
  std::string Block;
  std::string Server;
  std::string Bin;
  std::string Reason;  // why not inside; empty when inside
};

using Getenv = std::function<std::string(const std::string& name)>;
using LookPath = std::function<base::Result<std::string>(const std::string& name)>;
struct Located {
  std::string server;
  std::string session;
  bool found = false;
};
// Finds the server holding a block when TRELL_SESSION is not set; may be empty.
using Locate = std::function<Located(const std::string& bin, const std::string& block, const std::string& server)>;

Host DetectLocated(const Getenv& getenv, const LookPath& look_path, const Locate& locate);

// The first of servers ("" is trell's default server) that holds block,
// asked in order through target.resolve without starting a server; the
// server list for TRELL_BLOCK alone is the views' (trell_view::LocateBlock).
Located LocateOn(const std::string& bin, const std::string& block, const std::vector<std::string>& servers);

// The trell session of block on the client's server, when it holds exactly
// that block; empty when not.
std::string BlockSession(const Client& client, const std::string& block);

// The one-line notice of a trell feature that fell back to the terminal.
std::string FallbackLine(std::string_view glyph, std::string_view reason);

// A client of the host's server (the default one when it names none).
std::shared_ptr<Client> HostClient(const Host& host);

}  // namespace vantel::trell_client
