#include "cli/internal/routes/client_auth/signers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/fd.h"
#include "base/files.h"
#include "base/format.h"
#include "base/random.h"
#include "base/strings.h"
#include "cli/internal/routes/client_auth/agent.h"
#include "cli/internal/routes/client_auth/login.h"
#include "cli/internal/config/build_channel/build_channel.h"

namespace vantel::client_auth {

const base::Error& ErrNoIdentity = base::Sentinel("client_auth: no identity key found");
const base::Error& kErrRolePersonNeedsKey = base::Sentinel("client_auth: --role person needs -i <key>");

namespace {

constexpr char kDefaultSource[] = "~/.vantel/id_ed25519";
constexpr char kKeyName[] = "id_ed25519";
// Far above any real key file; a path to a device or an endless file fails
// instead of filling memory.
constexpr std::size_t kMaxKeyFile = std::size_t{1} << 20;

std::function<void()> Noop() {
  return [] {};
}

// A close operation that runs its action once.
std::function<void()> Once(std::function<void()> fn) {
  auto flag = std::make_shared<std::once_flag>();
  return [flag, fn = std::move(fn)] { std::call_once(*flag, fn); };
}

// Key files are read only when they are regular files of sane size: a FIFO
// would block the run and a link to /dev/zero would never end.
base::Result<std::string> ReadKeyText(const std::string& path) { return base::ReadRegularFile(path, kMaxKeyFile); }

base::Result<std::shared_ptr<Signer>> LoadKeyFile(const std::string& path, bool person) {
  auto text = ReadKeyText(path);
  if (!text.ok()) return base::Errorf("client_auth: read key %q: %w", path, text.error());
  auto signer = ParsePrivateKey(*text);
  if (signer.ok()) return signer;
  if (base::Is(signer.error(), kErrPassphraseMissing)) {
    if (person) return base::Errorf("client_auth: key %q is passphrase-protected; --role person needs an unencrypted key", path);
    return base::Errorf("client_auth: key %q is passphrase-protected; add it to your ssh-agent (ssh-add %s) and omit -i",
                        path, base::strings::ShellQuote(path));
  }
  return base::Errorf("client_auth: parse key %q: %w", path, signer.error());
}

// Asks the agent; on failure or with no keys, note says why (for the source
// text) and the result holds no signers.
SignerSet AgentSigners(const std::string& sock, std::string& note) {
  auto agent = AgentClient::Dial(sock);
  if (!agent.ok()) {
    note = " (ssh-agent unreachable: " + agent.error().Text() + ")";
    return {};
  }
  auto signers = (*agent)->Signers();
  if (!signers.ok()) {
    (*agent)->Close();
    note = " (ssh-agent unreachable: " + signers.error().Text() + ")";
    return {};
  }
  if (signers->empty()) {
    (*agent)->Close();
    note = " (ssh-agent holds no keys)";
    return {};
  }
  std::shared_ptr<AgentClient> client = *agent;
  return SignerSet{std::move(*signers), "ssh-agent", Once([client] { client->Close(); })};
}

// The default key read from disk; a missing file is the plain not-exist error.
base::Result<std::shared_ptr<Signer>> ReadDefaultKey(const std::string& path) {
  auto text = ReadKeyText(path);
  if (!text.ok()) {
    if (base::Is(text.error(), base::kNotExist)) return text.error();
    return base::Errorf("client_auth: read default key %q: %w", path, text.error());
  }
  auto signer = ParsePrivateKey(*text);
  if (!signer.ok()) return base::Errorf("client_auth: parse default key %q: %w", path, signer.error());
  return signer;
}

std::string KeyComment() {
  std::string name = DeviceName();
  if (!name.empty()) return name;
  return std::string(build_channel::Names().Client);
}

// Writes pem to a fresh temporary file in dir and links it to key_path.
// Returns true when it published, false when key_path already existed.
base::Result<bool> Publish(const std::string& dir, const std::string& key_path, std::string_view pem) {
  std::string tmp;
  base::Fd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    tmp = base::filepath::Join(dir, std::string(kKeyName) + "." + base::RandomDigits() + ".tmp");
    fd = base::Fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return base::Errorf("client_auth: write key %q: %w", key_path, base::ErrnoError(errno));
  struct Remover {
    std::string path;
    ~Remover() { ::unlink(path.c_str()); }
  } remover{tmp};
  base::Error err;
  if (::fchmod(fd.get(), 0600) != 0) err = base::ErrnoError(errno);
  if (!err) err = base::WriteFull(fd.get(), pem);
  if (!err && ::close(fd.Release()) != 0) err = base::ErrnoError(errno);
  if (err) return base::Errorf("client_auth: write key %q: %w", key_path, err);
  if (::link(tmp.c_str(), key_path.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return base::Errorf("client_auth: write key %q: %w", key_path, base::ErrnoError(errno));
  }
  return true;
}

base::Result<std::shared_ptr<Signer>> CreateDefaultKey(const std::string& dir, const std::string& key_path) {
  base::Error err = base::MkdirAll(dir, 0700);
  if (err) return base::Errorf("client_auth: mkdir %q: %w", dir, err);
  auto key = GenerateEd25519(KeyComment());
  if (!key.ok()) return base::Errorf("client_auth: generate key: %w", key.error());
  VANTEL_ASSIGN_OR_RETURN(bool published, Publish(dir, key_path, key->pem));
  if (!published) return ReadDefaultKey(key_path);
  std::string pub_path = key_path + ".pub";
  err = base::WriteFile(pub_path, AuthorizedLineFor(key->signer->Public()) + "\n", 0600);
  if (err) return base::Errorf("client_auth: write public key %q: %w", pub_path, err);
  return key->signer;
}

void RetrofitPubComment(const std::string& pub_path) {
  auto text = ReadKeyText(pub_path);
  if (!text.ok()) return;
  auto line = ParseAuthorizedKey(*text);
  if (!line.ok() || !line->comment.empty() || !line->options.empty()) return;
  if (!base::strings::TrimSpace(line->rest).empty()) return;
  if (DeviceName().empty()) return;
  (void)ReplacePubFile()(pub_path, AuthorizedLineFor(line->key) + "\n");
}

base::Result<std::string> UserKeyPath(std::string& dir) {
  auto home = base::HomeDir();
  if (!home.ok()) return base::Errorf("client_auth: home dir: %w", home.error());
  dir = build_channel::UserDir();
  return base::filepath::Join(dir, kKeyName);
}

base::Result<SignerSet> Lookup(std::string_view key_path, bool create) {
  if (!key_path.empty()) {
    VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<Signer> s, LoadKeyFile(std::string(key_path), false));
    return SignerSet{{s}, "key file " + std::string(key_path), Noop()};
  }
  std::string note;
  const char* sock = std::getenv("SSH_AUTH_SOCK");
  if (sock != nullptr && *sock != '\0') {
    SignerSet agent = AgentSigners(sock, note);
    if (!agent.signers.empty()) return agent;
  }
  std::string dir;
  VANTEL_ASSIGN_OR_RETURN(std::string path, UserKeyPath(dir));
  auto key = ReadDefaultKey(path);
  if (!key.ok()) {
    if (!base::Is(key.error(), base::kNotExist)) return key.error();
    if (!create) return ErrNoIdentity;
    key = CreateDefaultKey(dir, path);
    if (!key.ok()) return key.error();
  } else if (create) {
    RetrofitPubComment(path + ".pub");
  }
  return SignerSet{{*key}, kDefaultSource + note, Noop()};
}

}  // namespace

ReplacePubFileFn& ReplacePubFile() {
  static ReplacePubFileFn fn = [](const std::string& path, std::string_view data) {
    base::AtomicWriteOptions opts;
    opts.mode = 0600;
    opts.temp_pattern = base::filepath::Base(path) + ".*.tmp";
    return base::WriteFileAtomic(path, data, opts);
  };
  return fn;
}

base::Result<SignerSet> LoadSigners(std::string_view key_path) { return Lookup(key_path, true); }

base::Result<SignerSet> ResolveSigners(std::string_view key_path) { return Lookup(key_path, false); }

base::Result<DefaultKey> GenerateDefaultKey() {
  std::string dir;
  VANTEL_ASSIGN_OR_RETURN(std::string path, UserKeyPath(dir));
  auto existing = ReadDefaultKey(path);
  if (existing.ok()) return DefaultKey{*existing, path};
  if (!base::Is(existing.error(), base::kNotExist)) return existing.error();
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<Signer> s, CreateDefaultKey(dir, path));
  return DefaultKey{s, path};
}

base::Result<SignerSet> LoadKeyFileOnly(std::string_view key_path) {
  if (key_path.empty()) return kErrRolePersonNeedsKey;
  VANTEL_ASSIGN_OR_RETURN(std::shared_ptr<Signer> s, LoadKeyFile(std::string(key_path), true));
  return SignerSet{{s}, "key file " + std::string(key_path), Noop()};
}

}  // namespace vantel::client_auth
