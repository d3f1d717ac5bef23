// Password file secrets: which scheme a secret is stored in, and whether a
// password matches it.
#include "engine/password_scheme.h"

#include <apr_general.h>
#include <apr_md5.h>
#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/test_hooks.h"

namespace bastivo {

namespace {

// ---------------------------------------------------------------------------
// Digests

using MdPtr = std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The digest this file uses, fetched once per thread rather than looked up
// again by every comparison.
struct Digests {
  MdPtr sha256{EVP_MD_fetch(nullptr, "SHA256", nullptr), &EVP_MD_free};
  MdCtxPtr ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Digests& digests() {
  thread_local Digests d;
  return d;
}

// Incremental digest over the thread's one context, so only one Hash may be
// under way at a time. A failed step leaves the whole digest failed, which
// finish reports.
class Hash {
 public:
  explicit Hash(const EVP_MD* md) : ctx_(digests().ctx.get()) {
    ok_ = md != nullptr && ctx_ != nullptr && EVP_DigestInit_ex(ctx_, md, nullptr) == 1;
  }
  Hash& add(const void* data, size_t length) {
    if (ok_ && length > 0) ok_ = EVP_DigestUpdate(ctx_, data, length) == 1;
    return *this;
  }
  Hash& add(Span text) { return add(text.data(), text.size()); }
  // Writes the digest to out (EVP_MAX_MD_SIZE bytes). Returns false when any
  // step failed.
  bool finish(unsigned char* out) {
    unsigned int length = 0;
    return ok_ && EVP_DigestFinal_ex(ctx_, out, &length) == 1;
  }

 private:
  EVP_MD_CTX* ctx_;
  bool ok_;
};

// ---------------------------------------------------------------------------
// Password schemes

// crypt: libxcrypt's SHA-crypt and yescrypt. apr, apr_fast: the schemes of
// the web server that defined these files, verified by its own library
// (bcrypt and "$apr1$" are slow, "{SHA}" is one digest).
enum class Scheme { crypt, apr, apr_fast, plain };

// The scheme a password file secret is stored in, told by its prefix. Any
// other secret is plain text: the library would take it for DES crypt,
// which would change what existing files mean.
Scheme scheme_of(Span secret) {
  for (Span prefix : {Span("$5$"), Span("$6$"), Span("$y$")}) {
    if (secret.starts_with(prefix)) return Scheme::crypt;
  }
  for (Span prefix : {Span("$2y$"), Span("$2b$"), Span("$2a$"), Span("$apr1$")}) {
    if (secret.starts_with(prefix)) return Scheme::apr;
  }
  if (secret.starts_with("{SHA}")) return Scheme::apr_fast;
  return Scheme::plain;
}

// Equality of two texts without an early exit on the first differing byte:
// their SHA-256 digests are compared in constant time, so the time depends
// only on the two lengths, not on where they differ.
bool plain_equal(Span a, Span b) {
  unsigned char da[EVP_MAX_MD_SIZE];
  unsigned char db[EVP_MAX_MD_SIZE];
  const EVP_MD* sha256 = digests().sha256.get();
  if (!Hash(sha256).add(a).finish(da) || !Hash(sha256).add(b).finish(db)) return false;
  return CRYPTO_memcmp(da, db, 32) == 0;
}

// A password and a secret as the C libraries take them: NUL-terminated, so
// a password holding a NUL byte never matches (it would otherwise be cut
// there and match its own prefix). Wiped when done with.
struct CTexts {
  char phrase[kAuthPieceMax + 1];
  char setting[kAuthPieceMax + 1];

  // False when either text holds a NUL byte or is longer than a piece.
  bool take(Span password, Span secret) {
    if (password.size() > kAuthPieceMax || secret.size() > kAuthPieceMax) return false;
    if (password.find('\0') != Span::npos || secret.find('\0') != Span::npos) return false;
    std::memcpy(phrase, password.data(), password.size());
    phrase[password.size()] = '\0';
    std::memcpy(setting, secret.data(), secret.size());
    setting[secret.size()] = '\0';
    return true;
  }
  ~CTexts() { OPENSSL_cleanse(phrase, sizeof phrase); }
};

// The library keeps global state that apr_initialize makes, once per
// process whichever thread asks first.
void apr_start() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (apr_initialize() == APR_SUCCESS) std::atexit(apr_terminate);
  });
}

// bcrypt, "$apr1$" and "{SHA}" through apr_password_validate.
bool apr_matches(Span password, Span secret) {
  CTexts texts;
  if (!texts.take(password, secret)) return false;
  apr_start();
  return apr_password_validate(texts.phrase, texts.setting) == APR_SUCCESS;
}

// SHA-crypt and yescrypt through libxcrypt.
bool crypt_matches(Span password, Span secret) {
  CTexts texts;
  if (!texts.take(password, secret)) return false;
  // About 32 KiB: kept per thread rather than on the stack.
  thread_local crypt_data data;
  const char* result = crypt_r(texts.phrase, texts.setting, &data);
  bool ok = false;
  if (result != nullptr && result[0] != '*') {
    const size_t length = std::strlen(result);
    ok = length == secret.size() && CRYPTO_memcmp(result, secret.data(), length) == 0;
  }
  OPENSSL_cleanse(&data, sizeof data);
  return ok;
}

// Recent successful slow verifications, so that a browser sending the same
// credentials with every request pays for the hash once. A key is the
// SHA-256 of the stored secret and the presented password; a changed secret
// (an edited password file) therefore never finds an old entry. Failures are
// not remembered.
struct VerifiedCache {
  static constexpr int kSlots = 32;
  unsigned char keys[kSlots][32] = {};
  bool used[kSlots] = {};
  int next = 0;
  uint64_t hits = 0;
};

VerifiedCache& verified_cache() {
  thread_local VerifiedCache cache;
  return cache;
}

// Writes the cache key of the pair into key (EVP_MAX_MD_SIZE bytes). Returns
// false when the digest failed.
bool cache_key(Span password, Span secret, unsigned char* key) {
  // The secret's length first, so that no other split of the same bytes
  // gives the same key.
  const uint64_t secret_length = secret.size();
  return Hash(digests().sha256.get()).add(&secret_length, sizeof secret_length).add(secret).add(password).finish(key);
}

// Whether key is remembered. Every slot is compared, found or not.
bool cache_find(const unsigned char* key) {
  VerifiedCache& cache = verified_cache();
  bool found = false;
  for (int i = 0; i < VerifiedCache::kSlots; ++i) {
    found |= cache.used[i] && CRYPTO_memcmp(cache.keys[i], key, 32) == 0;
  }
  return found;
}

// Remembers key in place of the oldest entry.
void cache_add(const unsigned char* key) {
  VerifiedCache& cache = verified_cache();
  std::memcpy(cache.keys[cache.next], key, 32);
  cache.used[cache.next] = true;
  cache.next = (cache.next + 1) % VerifiedCache::kSlots;
}

}  // namespace

PasswordCheck password_check_fast(Span password, Span secret, unsigned char* key) {
  std::memset(key, 0, kPasswordKeySize);
  const Scheme scheme = scheme_of(secret);
  if (scheme == Scheme::plain) return plain_equal(password, secret) ? PasswordCheck::match : PasswordCheck::mismatch;
  if (scheme == Scheme::apr_fast) return apr_matches(password, secret) ? PasswordCheck::match : PasswordCheck::mismatch;
  unsigned char digest[EVP_MAX_MD_SIZE];
  if (cache_key(password, secret, digest)) {
    std::memcpy(key, digest, kPasswordKeySize);
    if (cache_find(key)) {
      ++verified_cache().hits;
      return PasswordCheck::match;
    }
  }
  return PasswordCheck::slow;
}

bool password_verify_slow(Span password, Span secret) {
  return scheme_of(secret) == Scheme::crypt ? crypt_matches(password, secret) : apr_matches(password, secret);
}

void password_remember(const unsigned char* key) {
  static const unsigned char kNone[kPasswordKeySize] = {};
  if (std::memcmp(key, kNone, kPasswordKeySize) != 0) cache_add(key);
}

bool password_matches(Span password, Span secret) {
  unsigned char key[kPasswordKeySize];
  const PasswordCheck fast = password_check_fast(password, secret, key);
  if (fast != PasswordCheck::slow) return fast == PasswordCheck::match;
  const bool ok = password_verify_slow(password, secret);
  if (ok) password_remember(key);
  return ok;
}

uint64_t password_cache_hits() { return verified_cache().hits; }

void password_cache_clear() { verified_cache() = VerifiedCache{}; }

}  // namespace bastivo
