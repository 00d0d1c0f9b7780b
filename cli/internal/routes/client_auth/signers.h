// Where the signers of a run come from: a key file given with -i, else the
// user's ssh agent, else the program's own Ed25519 key in the per-user
// folder, created on first use. Creation publishes the finished key file by
// a hard link, so two processes creating it at once end with one key.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "cli/internal/routes/client_auth/sshkey.h"

namespace vantel::client_auth {

extern const base::Error& ErrNoIdentity;            // "client_auth: no identity key found"
extern const base::Error& kErrRolePersonNeedsKey;   // "client_auth: --role person needs -i <key>"

struct SignerSet {
  std::vector<std::shared_ptr<Signer>> signers;
  // "key file <path>", "ssh-agent", or "~/.vantel/id_ed25519" and the agent note.
  std::string source;
  // Releases the agent connection (once, however often called); never empty.
  std::function<void()> close;
};

// The -i file, else the agent's keys, else the default key (created when
// missing).
base::Result<SignerSet> LoadSigners(std::string_view key_path);
// As LoadSigners, but a missing default key is ErrNoIdentity and nothing is
// created or rewritten.
base::Result<SignerSet> ResolveSigners(std::string_view key_path);

struct DefaultKey {
  std::shared_ptr<Signer> signer;
  std::string path;
};
// Creates the default key unless it exists; then reads the existing one.
base::Result<DefaultKey> GenerateDefaultKey();

// Exactly one signer from an unencrypted key file; never the agent or the
// default key.
base::Result<SignerSet> LoadKeyFileOnly(std::string_view key_path);

// The rewrite of the default public key file (an atomic replace, mode 0600).
using ReplacePubFileFn = std::function<base::Error(const std::string& path, std::string_view data)>;
ReplacePubFileFn& ReplacePubFile();

}  // namespace vantel::client_auth
