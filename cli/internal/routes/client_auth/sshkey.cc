#include "cli/internal/routes/client_auth/sshkey.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <string.h>

#include <cstring>

#include "base/base64.h"
#include "base/format.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/strings.h"
#include "cli/internal/routes/client_auth/nettle_crypto.h"

namespace vantel::client_auth {

const base::Error& kErrPassphraseMissing = base::Sentinel("ssh: this private key is passphrase protected");

namespace {

constexpr char kOpenSSHMagic[] = "openssh-key-v1";  // followed by a NUL byte
constexpr char kOpenSSHBegin[] = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr char kOpenSSHEnd[] = "-----END OPENSSH PRIVATE KEY-----";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct BnFree {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

base::Error SslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return base::MakeError(std::string(what));
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return base::Errorf("%s: %s", what, buf);
}

// The ssh mpint form of a non-negative number.
std::string Mpint(const BIGNUM* n) {
  std::string bytes(BN_num_bytes(n), '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(bytes.data()));
  if (!bytes.empty() && (static_cast<unsigned char>(bytes[0]) & 0x80)) bytes.insert(bytes.begin(), '\0');
  return bytes;
}

Bn BnFrom(std::string_view mpint) {
  return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(mpint.data()), static_cast<int>(mpint.size()), nullptr));
}

struct Curve {
  const char* ssh;     // "nistp256"
  const char* ossl;    // OpenSSL's group name
  const EVP_MD* (*md)();
};
const Curve kCurves[] = {
    {"nistp256", "prime256v1", EVP_sha256},
    {"nistp384", "secp384r1", EVP_sha384},
    {"nistp521", "secp521r1", EVP_sha512},
};

const Curve* CurveBySsh(std::string_view name) {
  for (const Curve& c : kCurves) {
    if (name == c.ssh) return &c;
  }
  return nullptr;
}

const Curve* CurveByOssl(std::string_view name) {
  for (const Curve& c : kCurves) {
    if (name == c.ossl) return &c;
  }
  if (name == "P-256") return &kCurves[0];
  if (name == "P-384") return &kCurves[1];
  if (name == "P-521") return &kCurves[2];
  return nullptr;
}

base::Result<Pkey> FromParams(const char* type, OSSL_PARAM_BLD* bld) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* out = nullptr;
  bool ok = params && ctx && EVP_PKEY_fromdata_init(ctx) == 1 &&
            EVP_PKEY_fromdata(ctx, &out, EVP_PKEY_KEYPAIR, params) == 1;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  if (!ok) return SslError("ssh: load key");
  return Pkey(out);
}

// The public half of a key in the ssh wire form.
base::Result<PublicKey> PublicOf(EVP_PKEY* pkey) {
  PublicKey pub;
  switch (EVP_PKEY_get_base_id(pkey)) {
    case EVP_PKEY_ED25519: {
      unsigned char raw[32];
      size_t len = sizeof raw;
      if (EVP_PKEY_get_raw_public_key(pkey, raw, &len) != 1 || len != 32) return SslError("ssh: ed25519 public key");
      pub.type = "ssh-ed25519";
      PutString(pub.wire, pub.type);
      PutString(pub.wire, std::string_view(reinterpret_cast<char*>(raw), len));
      return pub;
    }
    case EVP_PKEY_EC: {
      char group[64];
      size_t glen = 0;
      if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &glen) != 1) {
        return SslError("ssh: ecdsa curve");
      }
      const Curve* curve = CurveByOssl(std::string_view(group, glen));
      if (curve == nullptr) return base::Errorf("ssh: unsupported curve %s", std::string_view(group, glen));
      unsigned char point[200];
      size_t plen = 0;
      if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &plen) != 1) {
        return SslError("ssh: ecdsa public key");
      }
      pub.type = std::string("ecdsa-sha2-") + curve->ssh;
      PutString(pub.wire, pub.type);
      PutString(pub.wire, curve->ssh);
      PutString(pub.wire, std::string_view(reinterpret_cast<char*>(point), plen));
      return pub;
    }
    case EVP_PKEY_RSA: {
      BIGNUM* n = nullptr;
      BIGNUM* e = nullptr;
      if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
          EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
        BN_free(n);
        return SslError("ssh: rsa public key");
      }
      pub.type = "ssh-rsa";
      PutString(pub.wire, pub.type);
      PutString(pub.wire, Mpint(e));
      PutString(pub.wire, Mpint(n));
      BN_free(n);
      BN_free(e);
      return pub;
    }
    default:
      return base::MakeError("ssh: unsupported key type");
  }
}

class KeySigner final : public Signer {
 public:
  KeySigner(Pkey key, PublicKey pub) : key_(std::move(key)), pub_(std::move(pub)) {}
  const PublicKey& Public() const override { return pub_; }

  base::Result<std::string> Sign(std::string_view data) override {
    const EVP_MD* md = nullptr;
    std::string format = pub_.type;
    int id = EVP_PKEY_get_base_id(key_.get());
    if (id == EVP_PKEY_EC) {
      WireReader r(pub_.wire);
      std::string_view type, curve;
      r.String(type);
      r.String(curve);
      const Curve* c = CurveBySsh(curve);
      if (c == nullptr) return base::MakeError("ssh: unsupported curve");
      md = c->md();
    } else if (id == EVP_PKEY_RSA) {
      // SHA-1 signatures ("ssh-rsa") are not offered.
      md = EVP_sha512();
      format = "rsa-sha2-512";
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string sig;
    size_t len = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, md, nullptr, key_.get()) == 1 &&
              EVP_DigestSign(ctx, nullptr, &len, in, data.size()) == 1;
    if (ok) {
      sig.resize(len);
      ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, in, data.size()) == 1;
      sig.resize(len);
    }
    EVP_MD_CTX_free(ctx);
    if (!ok) return SslError("ssh: sign");
    std::string blob = sig;
    if (id == EVP_PKEY_EC) {
      const auto* p = reinterpret_cast<const unsigned char*>(sig.data());
      ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
      if (es == nullptr) return SslError("ssh: ecdsa signature");
      blob.clear();
      PutString(blob, Mpint(ECDSA_SIG_get0_r(es)));
      PutString(blob, Mpint(ECDSA_SIG_get0_s(es)));
      ECDSA_SIG_free(es);
    }
    std::string out;
    PutString(out, format);
    PutString(out, blob);
    return out;
  }

 private:
  Pkey key_;
  PublicKey pub_;
};

base::Result<std::shared_ptr<Signer>> SignerFor(Pkey key) {
  VANTEL_ASSIGN_OR_RETURN(PublicKey pub, PublicOf(key.get()));
  return std::shared_ptr<Signer>(std::make_shared<KeySigner>(std::move(key), std::move(pub)));
}

// An Ed25519 key of an OpenSSH file or of our own making, signing by nettle:
// no libcrypto for the key most people have.
class Ed25519Signer final : public Signer {
 public:
  explicit Ed25519Signer(const nettle_crypto::Ed25519Seed& seed)
      : seed_(seed), raw_pub_(nettle_crypto::Ed25519PublicOf(seed)) {
    pub_.type = "ssh-ed25519";
    PutString(pub_.wire, pub_.type);
    PutString(pub_.wire, RawPublic());
  }
  ~Ed25519Signer() override { explicit_bzero(seed_.data(), seed_.size()); }
  Ed25519Signer(const Ed25519Signer&) = delete;
  Ed25519Signer& operator=(const Ed25519Signer&) = delete;

  const PublicKey& Public() const override { return pub_; }
  // The public key's 32 bytes, as the OpenSSH file's private section holds them.
  std::string_view RawPublic() const {
    return std::string_view(reinterpret_cast<const char*>(raw_pub_.data()), raw_pub_.size());
  }

  base::Result<std::string> Sign(std::string_view data) override {
    const nettle_crypto::Ed25519Signature sig = nettle_crypto::Ed25519Sign(seed_, raw_pub_, data);
    std::string out;
    PutString(out, pub_.type);
    PutString(out, std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
    return out;
  }

 private:
  nettle_crypto::Ed25519Seed seed_;
  nettle_crypto::Ed25519Public raw_pub_;
  PublicKey pub_;
};

const base::Error& kErrBadKey = base::Sentinel("ssh: invalid openssh private key");

// One key of the private section of an "openssh-key-v1" file, other than
// an Ed25519 one.
base::Result<Pkey> ReadOpenSSHKey(std::string_view type, WireReader& r) {
  if (base::strings::HasPrefix(type, "ecdsa-sha2-")) {
    std::string_view curve_name, point, d;
    if (!r.String(curve_name) || !r.String(point) || !r.String(d)) return kErrBadKey;
    const Curve* curve = CurveBySsh(curve_name);
    if (curve == nullptr || type.substr(11) != curve_name) return base::Errorf("ssh: unsupported key type %q", type);
    Bn priv = BnFrom(d);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, curve->ossl, 0);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv.get());
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    auto key = FromParams("EC", bld);
    OSSL_PARAM_BLD_free(bld);
    return key;
  }
  if (type == "ssh-rsa") {
    std::string_view n, e, d, iqmp, p, q;
    if (!r.String(n) || !r.String(e) || !r.String(d) || !r.String(iqmp) || !r.String(p) || !r.String(q)) {
      return kErrBadKey;
    }
    Bn bn = BnFrom(n), be = BnFrom(e), bd = BnFrom(d), bi = BnFrom(iqmp), bp = BnFrom(p), bq = BnFrom(q);
    Bn dp(BN_new()), dq(BN_new()), t(BN_new());
    BN_CTX* bctx = BN_CTX_new();
    bool ok = bctx && BN_sub(t.get(), bp.get(), BN_value_one()) && BN_mod(dp.get(), bd.get(), t.get(), bctx) &&
              BN_sub(t.get(), bq.get(), BN_value_one()) && BN_mod(dq.get(), bd.get(), t.get(), bctx);
    BN_CTX_free(bctx);
    if (!ok) return SslError("ssh: rsa key");
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, bd.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, bp.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, bq.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, bi.get());
    auto key = FromParams("RSA", bld);
    OSSL_PARAM_BLD_free(bld);
    return key;
  }
  return base::Errorf("ssh: unsupported key type %q", type);
}

base::Result<std::shared_ptr<Signer>> ParseOpenSSH(std::string_view text) {
  std::size_t b = text.find(kOpenSSHBegin);
  std::size_t e = text.find(kOpenSSHEnd);
  if (b == std::string_view::npos || e == std::string_view::npos || e < b) return kErrBadKey;
  std::string body;
  for (char c : text.substr(b + sizeof kOpenSSHBegin - 1, e - b - (sizeof kOpenSSHBegin - 1))) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body.push_back(c);
  }
  auto raw = base::base64::Decode(body);
  if (!raw.ok()) return kErrBadKey;
  std::string_view data = *raw;
  if (data.size() < sizeof kOpenSSHMagic || std::memcmp(data.data(), kOpenSSHMagic, sizeof kOpenSSHMagic) != 0) {
    return kErrBadKey;
  }
  WireReader r(data.substr(sizeof kOpenSSHMagic));
  std::string_view cipher, kdf, kdf_opts, pub, priv;
  std::uint32_t nkeys = 0;
  if (!r.String(cipher) || !r.String(kdf) || !r.String(kdf_opts) || !r.U32(nkeys)) return kErrBadKey;
  if (cipher != "none" || kdf != "none") return kErrPassphraseMissing;
  if (nkeys != 1 || !r.String(pub) || !r.String(priv)) return kErrBadKey;
  WireReader pr(priv);
  std::uint32_t check1 = 0, check2 = 0;
  if (!pr.U32(check1) || !pr.U32(check2) || check1 != check2) return kErrBadKey;
  std::string_view type;
  if (!pr.String(type)) return kErrBadKey;
  std::shared_ptr<Signer> s;
  if (type == "ssh-ed25519") {
    // The public half, then the seed and the public half again.
    std::string_view key_pub, both;
    if (!pr.String(key_pub) || !pr.String(both) || key_pub.size() != 32 || both.size() != 64) return kErrBadKey;
    nettle_crypto::Ed25519Seed seed;
    std::memcpy(seed.data(), both.data(), seed.size());
    s = std::make_shared<Ed25519Signer>(seed);
    explicit_bzero(seed.data(), seed.size());
  } else {
    VANTEL_ASSIGN_OR_RETURN(Pkey key, ReadOpenSSHKey(type, pr));
    VANTEL_ASSIGN_OR_RETURN(s, SignerFor(std::move(key)));
  }
  if (s->Public().wire != pub) return base::MakeError("ssh: public and private parts of the key differ");
  return s;
}

int FlagPassphrase(char*, int, int, void* u) {
  *static_cast<bool*>(u) = true;
  return -1;
}

}  // namespace

void PutU32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void PutString(std::string& out, std::string_view s) {
  PutU32(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}

bool WireReader::U32(std::uint32_t& v) {
  if (data_.size() < 4) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(data_.data());
  v = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
  data_.remove_prefix(4);
  return true;
}

bool WireReader::Byte(unsigned char& v) {
  if (data_.empty()) return false;
  v = static_cast<unsigned char>(data_[0]);
  data_.remove_prefix(1);
  return true;
}

bool WireReader::String(std::string_view& s) {
  std::uint32_t n = 0;
  WireReader save = *this;
  if (!U32(n) || n > data_.size()) {
    *this = save;
    return false;
  }
  s = data_.substr(0, n);
  data_.remove_prefix(n);
  return true;
}

base::Result<PublicKey> ParsePublicKey(std::string_view wire) {
  WireReader r(wire);
  std::string_view type;
  if (!r.String(type)) return base::MakeError("ssh: short read");
  auto fields = [&](int n) {
    for (int i = 0; i < n; ++i) {
      std::string_view f;
      if (!r.String(f)) return false;
    }
    return r.empty();
  };
  bool ok = false;
  if (type == "ssh-ed25519") {
    std::string_view k;
    ok = r.String(k) && k.size() == 32 && r.empty();
  } else if (type == "ssh-rsa") {
    ok = fields(2);
  } else if (type == "ecdsa-sha2-nistp256" || type == "ecdsa-sha2-nistp384" || type == "ecdsa-sha2-nistp521") {
    WireReader save = r;
    std::string_view curve;
    ok = r.String(curve) && type.substr(11) == curve;
    r = save;
    ok = ok && fields(2);
  } else {
    return base::Errorf("ssh: unknown key algorithm: %s", type);
  }
  if (!ok) return base::MakeError("ssh: invalid public key");
  return PublicKey{std::string(type), std::string(wire)};
}

std::string AuthorizedKey(const PublicKey& key) { return key.type + " " + base::base64::Encode(key.wire); }

std::string FingerprintSHA256(const PublicKey& key) {
  const base::Sha256Digest md = base::Sha256(key.wire);
  return "SHA256:" + base::base64::Encode(std::string_view(reinterpret_cast<const char*>(md.data()), md.size()),
                                          base::base64::Encoding::kRawStd);
}

base::Result<AuthorizedLine> ParseAuthorizedKey(std::string_view text) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    std::string_view after = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::string trimmed = base::strings::TrimSpace(line);
    if (trimmed.empty() || trimmed[0] == '#') {
      text = after;
      continue;
    }
    AuthorizedLine out;
    out.rest = std::string(after);
    std::vector<std::string> words = base::strings::Fields(trimmed);
    std::size_t at = 0;
    // A first word that is not a key type holds the options.
    auto try_key = [&](std::size_t i) -> bool {
      if (i + 1 >= words.size()) return false;
      auto wire = base::base64::Decode(words[i + 1]);
      if (!wire.ok()) return false;
      auto key = ParsePublicKey(*wire);
      if (!key.ok() || key->type != words[i]) return false;
      out.key = *key;
      return true;
    };
    if (!try_key(0)) {
      if (!try_key(1)) return base::MakeError("ssh: no key found");
      out.options = base::strings::Split(words[0], ",");
      at = 1;
    }
    std::vector<std::string> comment(words.begin() + static_cast<long>(at + 2), words.end());
    out.comment = base::strings::Join(comment, " ");
    return out;
  }
  return base::MakeError("ssh: no key found");
}

base::Result<std::shared_ptr<Signer>> ParsePrivateKey(std::string_view text) {
  if (text.find(kOpenSSHBegin) != std::string_view::npos) return ParseOpenSSH(text);
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  bool wanted_passphrase = false;
  EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, FlagPassphrase, &wanted_passphrase);
  BIO_free(bio);
  if (k == nullptr) {
    ERR_clear_error();
    if (wanted_passphrase) return kErrPassphraseMissing;
    return base::MakeError("ssh: no key found");
  }
  return SignerFor(Pkey(k));
}

base::Result<NewKey> GenerateEd25519(std::string_view comment) {
  nettle_crypto::Ed25519Seed seed;
  std::uint32_t check = 0;
  if (base::Error err = base::RandomBytes(seed.data(), seed.size()); err) return base::Errorf("ssh: random: %w", err);
  if (base::Error err = base::RandomBytes(&check, sizeof check); err) return base::Errorf("ssh: random: %w", err);
  auto signer = std::make_shared<Ed25519Signer>(seed);
  const std::string_view pubv = signer->RawPublic();

  std::string priv;
  PutU32(priv, check);
  PutU32(priv, check);
  PutString(priv, "ssh-ed25519");
  PutString(priv, pubv);
  std::string both(reinterpret_cast<const char*>(seed.data()), seed.size());
  both.append(pubv);
  PutString(priv, both);
  PutString(priv, comment);
  for (char pad = 1; priv.size() % 8 != 0; ++pad) priv.push_back(pad);
  explicit_bzero(seed.data(), seed.size());
  explicit_bzero(both.data(), both.size());

  std::string body(kOpenSSHMagic, sizeof kOpenSSHMagic);
  PutString(body, "none");
  PutString(body, "none");
  PutString(body, "");
  PutU32(body, 1);
  PutString(body, signer->Public().wire);
  PutString(body, priv);
  explicit_bzero(priv.data(), priv.size());
  std::string b64 = base::base64::Encode(body);
  explicit_bzero(body.data(), body.size());
  std::string pem = std::string(kOpenSSHBegin) + "\n";
  for (std::size_t i = 0; i < b64.size(); i += 70) pem += b64.substr(i, 70) + "\n";
  pem += std::string(kOpenSSHEnd) + "\n";
  return NewKey{std::move(signer), std::move(pem)};
}

}  // namespace vantel::client_auth
