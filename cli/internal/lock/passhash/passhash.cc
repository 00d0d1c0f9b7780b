#include "cli/internal/lock/passhash/passhash.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/fd.h"
#include "base/format.h"

namespace vantel::passhash {

const base::Error& kErrTooLong = base::Sentinel("bcrypt: password length exceeds 72 bytes");
const base::Error& kErrNulByte = base::Sentinel("bcrypt: password contains a NUL byte");

namespace {

constexpr std::size_t kHashLen = 60;
constexpr std::size_t kHeadLen = 7;  // "$2a$10$"

bool BcryptChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

// libxcrypt's work area holds copies of the passphrase: it lives on the
// heap and is wiped whatever the outcome.
struct CryptArea {
  crypt_data data{};
  ~CryptArea() { OPENSSL_cleanse(&data, sizeof data); }
};

// The hash of passphrase under setting (a salt, or a whole stored hash);
// the error libxcrypt set when it refuses either.
base::Result<std::string> Crypt(std::string_view passphrase, const std::string& setting) {
  std::string phrase(passphrase);
  auto area = std::make_unique<CryptArea>();
  errno = 0;
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), &area->data, sizeof area->data);
  const int err = errno;
  Wipe(phrase);
  // A failed call may still write a string starting with "*".
  if (out == nullptr || out[0] == '*') return base::Errorf("bcrypt: %w", base::ErrnoError(err != 0 ? err : EINVAL));
  return std::string(out);
}

}  // namespace

base::Result<std::string> Hash(std::string_view passphrase) {
  if (passphrase.size() > kMaxPassphrase) return kErrTooLong;
  if (passphrase.find('\0') != std::string_view::npos) return kErrNulByte;
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // No random bytes given: libxcrypt takes them from the system's source.
  if (crypt_gensalt_rn("$2a$", kCost, nullptr, 0, salt, sizeof salt) == nullptr) {
    return base::Errorf("bcrypt: salt: %w", base::ErrnoError(errno != 0 ? errno : EINVAL));
  }
  base::Result<std::string> hash = Crypt(passphrase, salt);
  if (hash.ok() && !WellFormed(*hash)) return base::Errorf("bcrypt: unexpected hash form");
  return hash;
}

bool Compare(std::string_view hash, std::string_view passphrase) {
  if (!WellFormed(hash)) return false;
  // What Hash refuses can never have made a stored hash.
  if (passphrase.find('\0') != std::string_view::npos) return false;
  base::Result<std::string> got = Crypt(passphrase, std::string(hash));
  if (!got.ok()) return false;
  const bool same = EqualConstantTime(*got, hash);
  Wipe(*got);
  return same;
}

int Cost(std::string_view text) {
  if (text.size() != kHashLen || text[0] != '$' || text[1] != '2' || text[3] != '$' || text[6] != '$') return 0;
  if (text[2] != 'a' && text[2] != 'b' && text[2] != 'y') return 0;
  if (text[4] < '0' || text[4] > '9' || text[5] < '0' || text[5] > '9') return 0;
  const int cost = (text[4] - '0') * 10 + (text[5] - '0');
  if (cost < 4 || cost > 31) return 0;
  for (char c : text.substr(kHeadLen)) {
    if (!BcryptChar(c)) return 0;
  }
  return cost;
}

bool WellFormed(std::string_view text) { return Cost(text) != 0; }

bool EqualConstantTime(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void Wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace vantel::passhash
