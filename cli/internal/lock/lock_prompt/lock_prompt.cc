#include "cli/internal/lock/lock_prompt/lock_prompt.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <tuple>

#include "base/files.h"
#include "base/result.h"
#include "cli/internal/config/client_config/client_config.h"
#include "cli/internal/keys/key_source/key_source.h"
#include "cli/internal/lock/passhash/passhash.h"
#include "cli/internal/screen_text/box_prompter/prompt_editor.h"
#include "cli/internal/verb_support/verb_kit/cmd_verb_config.h"

namespace vantel::lock_prompt {
namespace {

std::string EnvUser() {
  const char* u = std::getenv("USER");
  return u != nullptr ? u : "";
}

// The configuration at path with its lock_passphrase_hash set to hash
// (empty: the key left out), saved through the locked update.
base::Error StoreHash(const std::string& path, const std::function<base::Result<std::string>()>& hash) {
  const std::string user = EnvUser();
  client_config::Config cfg;
  if (base::Error err = client_config::LoadFromWithEnv(path, user, cfg); err && !base::Is(err, base::kNotExist)) {
    return err;
  }
  base::Result<std::string> h = hash();
  if (!h.ok()) return h.error();
  cfg.LockPassphraseHash = *h;
  return verb_kit::SaveConfigAt(path, cfg);
}

}  // namespace

base::Error SetLockPassphrase(const std::string& path, std::string_view passphrase) {
  return StoreHash(path, [&] { return passhash::Hash(passphrase); });
}

base::Error ClearLockPassphrase(const std::string& path) {
  return StoreHash(path, [] { return base::Result<std::string>(std::string()); });
}

std::pair<std::string, bool> ReadMaskedLineFrom(base::Writer& w, key_source::KeySource& keys,
                                                std::string_view prompt) {
  (void)w.Write("\r\n" + std::string(prompt));
  std::string line;
  auto cancel = [&line] {
    passhash::Wipe(line);
    return std::pair<std::string, bool>{"", false};
  };
  for (;;) {
    const std::optional<unsigned char> b = keys.next();
    if (!b) return cancel();
    const unsigned char c = *b;
    if (c == 0x0A || c == 0x0D) return {std::move(line), true};
    if (c == 0x1B) {
      box_prompter::PromptEscape e = box_prompter::promptEscape(keys, c);
      if (e.bare) return cancel();
      if (e.pasted) {
        std::string stars;
        for (char p : *e.pasted) {
          if (p >= 0x20 && p <= 0x7E) {
            line.push_back(p);
            stars.push_back('*');
          }
        }
        passhash::Wipe(*e.pasted);
        if (!stars.empty()) (void)w.Write(stars);
      }
      continue;
    }
    if (c == 0x08 || c == 0x7F) {
      if (!line.empty()) {
        (void)w.Write("\b \b");
        line.pop_back();
      }
      continue;
    }
    if (c >= 0x20 && c <= 0x7E) {
      line.push_back(static_cast<char>(c));
      (void)w.Write("*");
    }
  }
}

std::string PromptPassphraseOn(base::Writer& w, key_source::KeySource& keys, std::string& idle_lock_hash) {
  (void)w.Write("\033[?25h");
  auto [first, ok] = ReadMaskedLineFrom(w, keys, "new passphrase (empty to clear): ");
  std::string second;
  if (ok) std::tie(second, ok) = ReadMaskedLineFrom(w, keys, "confirm: ");
  (void)w.Write("\033[?25l");
  struct Wiped {
    std::string& a;
    std::string& b;
    ~Wiped() {
      passhash::Wipe(a);
      passhash::Wipe(b);
    }
  } wiped{first, second};
  if (!ok) return "passphrase: unchanged";
  const std::string path = client_config::DefaultPath();
  if (first.empty() && second.empty()) {
    if (base::Error err = ClearLockPassphrase(path)) return "passphrase: " + err.Text();
    idle_lock_hash.clear();
    return "passphrase: lock passphrase cleared";
  }
  if (!passhash::EqualConstantTime(first, second)) return "passphrase: entries do not match";
  if (base::Error err = SetLockPassphrase(path, first)) return "passphrase: " + err.Text();
  client_config::Config cfg;
  if (!client_config::LoadFromWithEnv(path, EnvUser(), cfg)) idle_lock_hash = cfg.LockPassphraseHash;
  return "passphrase: lock passphrase set";
}

}  // namespace vantel::lock_prompt
