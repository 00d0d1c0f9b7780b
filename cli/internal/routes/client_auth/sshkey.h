// ssh keys: the public key forms (wire blob, authorized_keys line, SHA256
// fingerprint), private keys read from the OpenSSH and PEM formats, the
// signer interface and ssh wire signatures, and the generated Ed25519 key.
//
// Ed25519 keys of OpenSSH files, the generated key and the fingerprint run
// on nettle (nettle_crypto.h), the other keys on OpenSSL; their headers
// stay in the .cc files.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace vantel::client_auth {

// "ssh: this private key is passphrase protected"
extern const base::Error& kErrPassphraseMissing;

// A public key: its type name ("ssh-ed25519", "ecdsa-sha2-nistp256",
// "ssh-rsa") and its wire encoding. Keys compare by their wire encoding.
struct PublicKey {
  std::string type;
  std::string wire;
  bool operator==(const PublicKey& o) const { return wire == o.wire; }
};

// Reads a wire blob; fails on unknown types or bad encodings.
base::Result<PublicKey> ParsePublicKey(std::string_view wire);

// "type base64", no comment, no newline.
std::string AuthorizedKey(const PublicKey& key);

// "SHA256:" and the unpadded base64 of the digest of the wire encoding.
std::string FingerprintSHA256(const PublicKey& key);

// One authorized_keys line, read: options (when present), key, comment.
struct AuthorizedLine {
  std::vector<std::string> options;
  PublicKey key;
  std::string comment;
  std::string rest;  // what follows the first line
};

// Parses the first key line of text (blank and # lines before it skipped).
base::Result<AuthorizedLine> ParseAuthorizedKey(std::string_view text);

// Something that can sign with one key: a private key in memory or a key
// held by the ssh agent.
class Signer {
 public:
  virtual ~Signer() = default;
  virtual const PublicKey& Public() const = 0;
  // The signature of data in the ssh wire form: format name, blob.
  virtual base::Result<std::string> Sign(std::string_view data) = 0;
  // The comment the ssh agent lists the key with; empty for other keys.
  virtual std::string AgentComment() const { return ""; }
};

// A signer for a private key read from text: "openssh-key-v1" (ed25519,
// ecdsa P-256/384/521, rsa) or PEM (PKCS#1, PKCS#8, SEC1). A key that needs a
// passphrase fails with kErrPassphraseMissing; nothing is ever prompted.
base::Result<std::shared_ptr<Signer>> ParsePrivateKey(std::string_view text);

struct NewKey {
  std::shared_ptr<Signer> signer;
  std::string pem;  // the unencrypted OpenSSH private key file, with comment
};

// A fresh Ed25519 key from the system's random source.
base::Result<NewKey> GenerateEd25519(std::string_view comment);

// --- ssh wire helpers, shared with the agent client ------------------------

void PutU32(std::string& out, std::uint32_t v);
void PutString(std::string& out, std::string_view s);

// Reads the wire forms from the front of a buffer.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}
  bool U32(std::uint32_t& v);
  bool Byte(unsigned char& v);
  bool String(std::string_view& s);
  std::string_view rest() const { return data_; }
  bool empty() const { return data_.empty(); }

 private:
  std::string_view data_;
};

}  // namespace vantel::client_auth
