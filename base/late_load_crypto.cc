// libcrypto's functions that the program calls, loaded with the library on
// their first call (base/late_load.h): mapping libcrypto and binding all of
// its symbols before main (it is linked to bind them at once) was over half
// of a `--version`, and most verbs never sign, verify or hash. Each
// function here finds the real one once; its declaration is libcrypto's own
// header's, so a signature that differs does not compile.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <dlfcn.h>

#include <cstdint>

#include "base/late_load.h"

namespace {

constexpr char kCrypto[] = VANTEL_CRYPTO_SONAME;

// libcrypto binds all of its symbols as it loads, four thousand of them its
// own functions' and data's: loaded late, each would be looked for in the
// program, libm, libc and the loader before libcrypto itself, which made a
// `vantel sessions` 3 % more instructions than when the program named it.
// Its own scope first finds them at once (5 % fewer than linked); what it
// takes from libc it still finds in libc, the program exporting nothing it
// uses but the standard streams, which it never assigns. libcurl, loaded
// after it, finds the same copy. AddressSanitizer's runtime refuses such a
// load: its interceptors must see every allocation.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kOwnScopeFirst = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kOwnScopeFirst = 0;
#else
constexpr int kOwnScopeFirst = RTLD_DEEPBIND;
#endif
#else
constexpr int kOwnScopeFirst = RTLD_DEEPBIND;
#endif

template <typename F>
F Resolve(const char* name) {
  vantel::base::LoadLibcrypto();
  return vantel::base::LateFunction<F>(kCrypto, name);
}

}  // namespace

namespace vantel::base {

void LoadLibcrypto() {
  // libcrypto frees its providers, name tables and error strings at exit
  // unless its first set-up says not to: a tenth of a `vantel sessions`,
  // spent on memory the exit gives back anyway. This is that first set-up,
  // before any other call of it (libcurl's too). Nothing else of it is set
  // up here; the first use does that as before.
  static const int ready = [] {
    // The first load decides how it is bound; LateSymbol's finds it loaded.
    (void)::dlopen(kCrypto, RTLD_NOW | RTLD_LOCAL | kOwnScopeFirst);
    const auto init =
        LateFunction<int (*)(std::uint64_t, const OPENSSL_INIT_SETTINGS*)>(kCrypto, "OPENSSL_init_crypto");
    return init(OPENSSL_INIT_NO_ATEXIT, nullptr);
  }();
  (void)ready;
}

}  // namespace vantel::base

// Defines `name` as a call of libcrypto's function of that name.
#define VANTEL_LATE(ret, name, params, args)                  \
  ret name params {                                           \
    static const auto fn = Resolve<decltype(&::name)>(#name); \
    return fn args;                                           \
  }

extern "C" {

VANTEL_LATE(int, BIO_free, (BIO* a), (a))
VANTEL_LATE(BIO*, BIO_new_mem_buf, (const void* buf, int len), (buf, len))
VANTEL_LATE(void, BN_CTX_free, (BN_CTX* c), (c))
VANTEL_LATE(BN_CTX*, BN_CTX_new, (void), ())
VANTEL_LATE(BIGNUM*, BN_bin2bn, (const unsigned char* s, int len, BIGNUM* ret), (s, len, ret))
VANTEL_LATE(int, BN_bn2bin, (const BIGNUM* a, unsigned char* to), (a, to))
VANTEL_LATE(void, BN_clear_free, (BIGNUM* a), (a))
VANTEL_LATE(int, BN_div, (BIGNUM* dv, BIGNUM* rem, const BIGNUM* m, const BIGNUM* d, BN_CTX* ctx), (dv, rem, m, d, ctx))
VANTEL_LATE(void, BN_free, (BIGNUM* a), (a))
VANTEL_LATE(BIGNUM*, BN_new, (void), ())
VANTEL_LATE(int, BN_num_bits, (const BIGNUM* a), (a))
VANTEL_LATE(int, BN_sub, (BIGNUM* r, const BIGNUM* a, const BIGNUM* b), (r, a, b))
VANTEL_LATE(const BIGNUM*, BN_value_one, (void), ())
VANTEL_LATE(int, CRYPTO_memcmp, (const void* in_a, const void* in_b, size_t len), (in_a, in_b, len))
VANTEL_LATE(void, ECDSA_SIG_free, (ECDSA_SIG* sig), (sig))
VANTEL_LATE(const BIGNUM*, ECDSA_SIG_get0_r, (const ECDSA_SIG* sig), (sig))
VANTEL_LATE(const BIGNUM*, ECDSA_SIG_get0_s, (const ECDSA_SIG* sig), (sig))
VANTEL_LATE(void, ERR_clear_error, (void), ())
VANTEL_LATE(void, ERR_error_string_n, (unsigned long e, char* buf, size_t len), (e, buf, len))
VANTEL_LATE(unsigned long, ERR_get_error, (void), ())
VANTEL_LATE(int, EVP_Digest, (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type, ENGINE* impl), (data, count, md, size, type, impl))
VANTEL_LATE(int, EVP_DigestFinal_ex, (EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s), (ctx, md, s))
VANTEL_LATE(int, EVP_DigestInit_ex, (EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl))
VANTEL_LATE(int, EVP_DigestSign, (EVP_MD_CTX* ctx, unsigned char* sigret, size_t* siglen, const unsigned char* tbs, size_t tbslen), (ctx, sigret, siglen, tbs, tbslen))
VANTEL_LATE(int, EVP_DigestSignInit, (EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey), (ctx, pctx, type, e, pkey))
VANTEL_LATE(int, EVP_DigestUpdate, (EVP_MD_CTX* ctx, const void* d, size_t cnt), (ctx, d, cnt))
VANTEL_LATE(int, EVP_DigestVerify, (EVP_MD_CTX* ctx, const unsigned char* sigret, size_t siglen, const unsigned char* tbs, size_t tbslen), (ctx, sigret, siglen, tbs, tbslen))
VANTEL_LATE(int, EVP_DigestVerifyInit, (EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey), (ctx, pctx, type, e, pkey))
VANTEL_LATE(void, EVP_MD_CTX_free, (EVP_MD_CTX* ctx), (ctx))
VANTEL_LATE(EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
VANTEL_LATE(void, EVP_PKEY_CTX_free, (EVP_PKEY_CTX* ctx), (ctx))
VANTEL_LATE(EVP_PKEY_CTX*, EVP_PKEY_CTX_new_from_name, (OSSL_LIB_CTX* libctx, const char* name, const char* propquery), (libctx, name, propquery))
VANTEL_LATE(void, EVP_PKEY_free, (EVP_PKEY* pkey), (pkey))
VANTEL_LATE(int, EVP_PKEY_fromdata, (EVP_PKEY_CTX* ctx, EVP_PKEY** ppkey, int selection, OSSL_PARAM param[]), (ctx, ppkey, selection, param))
VANTEL_LATE(int, EVP_PKEY_fromdata_init, (EVP_PKEY_CTX* ctx), (ctx))
VANTEL_LATE(int, EVP_PKEY_get_base_id, (const EVP_PKEY* pkey), (pkey))
VANTEL_LATE(int, EVP_PKEY_get_bn_param, (const EVP_PKEY* pkey, const char* key_name, BIGNUM** bn), (pkey, key_name, bn))
VANTEL_LATE(int, EVP_PKEY_get_octet_string_param, (const EVP_PKEY* pkey, const char* key_name, unsigned char* buf, size_t max_buf_sz, size_t* out_sz), (pkey, key_name, buf, max_buf_sz, out_sz))
VANTEL_LATE(int, EVP_PKEY_get_raw_public_key, (const EVP_PKEY* pkey, unsigned char* pub, size_t* len), (pkey, pub, len))
VANTEL_LATE(int, EVP_PKEY_get_utf8_string_param, (const EVP_PKEY* pkey, const char* key_name, char* str, size_t max_buf_sz, size_t* out_sz), (pkey, key_name, str, max_buf_sz, out_sz))
VANTEL_LATE(EVP_PKEY*, EVP_PKEY_new_raw_public_key, (int type, ENGINE* e, const unsigned char* pub, size_t len), (type, e, pub, len))
VANTEL_LATE(const EVP_MD*, EVP_blake2b512, (void), ())
VANTEL_LATE(const EVP_MD*, EVP_sha256, (void), ())
VANTEL_LATE(const EVP_MD*, EVP_sha384, (void), ())
VANTEL_LATE(const EVP_MD*, EVP_sha512, (void), ())
VANTEL_LATE(void, OPENSSL_cleanse, (void* ptr, size_t len), (ptr, len))
VANTEL_LATE(void, OSSL_PARAM_BLD_free, (OSSL_PARAM_BLD* bld), (bld))
VANTEL_LATE(OSSL_PARAM_BLD*, OSSL_PARAM_BLD_new, (void), ())
VANTEL_LATE(int, OSSL_PARAM_BLD_push_BN, (OSSL_PARAM_BLD* bld, const char* key, const BIGNUM* bn), (bld, key, bn))
VANTEL_LATE(int, OSSL_PARAM_BLD_push_octet_string, (OSSL_PARAM_BLD* bld, const char* key, const void* buf, size_t bsize), (bld, key, buf, bsize))
VANTEL_LATE(int, OSSL_PARAM_BLD_push_utf8_string, (OSSL_PARAM_BLD* bld, const char* key, const char* buf, size_t bsize), (bld, key, buf, bsize))
VANTEL_LATE(OSSL_PARAM*, OSSL_PARAM_BLD_to_param, (OSSL_PARAM_BLD* bld), (bld))
VANTEL_LATE(void, OSSL_PARAM_free, (OSSL_PARAM* p), (p))
VANTEL_LATE(EVP_PKEY*, PEM_read_bio_PrivateKey, (BIO* bp, EVP_PKEY** x, pem_password_cb* cb, void* u), (bp, x, cb, u))
VANTEL_LATE(unsigned char*, SHA256, (const unsigned char* d, size_t n, unsigned char* md), (d, n, md))
VANTEL_LATE(ECDSA_SIG*, d2i_ECDSA_SIG, (ECDSA_SIG** a, const unsigned char** in, long len), (a, in, len))

int OPENSSL_init_crypto(std::uint64_t opts, const OPENSSL_INIT_SETTINGS* settings) {
  static const auto fn = Resolve<decltype(&::OPENSSL_init_crypto)>("OPENSSL_init_crypto");
  return fn(opts, settings);
}

}  // extern "C"
