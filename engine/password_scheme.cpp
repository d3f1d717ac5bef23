// Password file secrets: which scheme a secret is stored in, and whether a
// password matches it.
#include "engine/password_scheme.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/test_hooks.h"

namespace bastivo {

namespace {

// ---------------------------------------------------------------------------
// Digests

using MdPtr = std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The digests this file uses, fetched once per thread rather than looked up
// again by every one of the thousand rounds of "$apr1$".
struct Digests {
  MdPtr md5{EVP_MD_fetch(nullptr, "MD5", nullptr), &EVP_MD_free};
  MdPtr sha1{EVP_MD_fetch(nullptr, "SHA1", nullptr), &EVP_MD_free};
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

enum class Scheme { crypt, apr1, sha1, plain };

// The scheme a password file secret is stored in, told by its prefix.
Scheme scheme_of(Span secret) {
  for (Span prefix : {Span("$2y$"), Span("$2b$"), Span("$2a$"), Span("$5$"), Span("$6$"), Span("$y$")}) {
    if (secret.starts_with(prefix)) return Scheme::crypt;
  }
  if (secret.starts_with("$apr1$")) return Scheme::apr1;
  if (secret.starts_with("{SHA}")) return Scheme::sha1;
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

// "{SHA}" followed by the base64 form of the password's SHA-1.
bool sha1_matches(Span password, Span secret) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  if (!Hash(digests().sha1.get()).add(password).finish(digest)) return false;
  unsigned char encoded[32];
  const int length = EVP_EncodeBlock(encoded, digest, 20);
  const Span stored = secret.substr(5);
  return length == 28 && stored.size() == 28 && CRYPTO_memcmp(encoded, stored.data(), 28) == 0;
}

// Apache's "$apr1$": md5crypt with its own magic. The salt is what follows
// the magic up to the next "$", at most 8 bytes.
bool apr1_matches(Span password, Span secret) {
  constexpr Span kMagic = "$apr1$";
  const Span rest = secret.substr(kMagic.size());
  size_t salt_length = 0;
  while (salt_length < rest.size() && salt_length < 8 && rest[salt_length] != '$') ++salt_length;
  const Span salt = rest.substr(0, salt_length);
  const EVP_MD* md5 = digests().md5.get();

  unsigned char alternate[EVP_MAX_MD_SIZE];
  if (!Hash(md5).add(password).add(salt).add(password).finish(alternate)) return false;
  Hash main(md5);
  main.add(password).add(kMagic).add(salt);
  for (size_t left = password.size(); left > 0; left -= std::min<size_t>(left, 16)) {
    main.add(alternate, std::min<size_t>(left, 16));
  }
  const unsigned char zero = 0;
  for (size_t i = password.size(); i != 0; i >>= 1) {
    if (i & 1) {
      main.add(&zero, 1);
    } else {
      main.add(password.data(), 1);
    }
  }
  unsigned char final[EVP_MAX_MD_SIZE];
  if (!main.finish(final)) return false;
  for (int i = 0; i < 1000; ++i) {
    Hash round(md5);
    if (i & 1) {
      round.add(password);
    } else {
      round.add(final, 16);
    }
    if (i % 3) round.add(salt);
    if (i % 7) round.add(password);
    if (i & 1) {
      round.add(final, 16);
    } else {
      round.add(password);
    }
    if (!round.finish(final)) return false;
  }

  static constexpr char kItoa64[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  char expected[6 + 8 + 1 + 22];
  size_t n = 0;
  std::memcpy(expected, kMagic.data(), kMagic.size());
  n += kMagic.size();
  std::memcpy(expected + n, salt.data(), salt.size());
  n += salt.size();
  expected[n++] = '$';
  auto to64 = [&](unsigned long value, int count) {
    while (count-- > 0) {
      expected[n++] = kItoa64[value & 0x3f];
      value >>= 6;
    }
  };
  to64((final[0] << 16) | (final[6] << 8) | final[12], 4);
  to64((final[1] << 16) | (final[7] << 8) | final[13], 4);
  to64((final[2] << 16) | (final[8] << 8) | final[14], 4);
  to64((final[3] << 16) | (final[9] << 8) | final[15], 4);
  to64((final[4] << 16) | (final[10] << 8) | final[5], 4);
  to64(final[11], 2);
  OPENSSL_cleanse(final, sizeof final);
  OPENSSL_cleanse(alternate, sizeof alternate);
  return n == secret.size() && CRYPTO_memcmp(expected, secret.data(), n) == 0;
}

// bcrypt, SHA-crypt and yescrypt through libxcrypt. crypt_r takes
// NUL-terminated texts, so a password holding a NUL byte never matches: it
// would otherwise be cut there and match its own prefix.
bool crypt_matches(Span password, Span secret) {
  if (password.size() > kAuthPieceMax || secret.size() > kAuthPieceMax) return false;
  if (password.find('\0') != Span::npos || secret.find('\0') != Span::npos) return false;
  char phrase[kAuthPieceMax + 1];
  char setting[kAuthPieceMax + 1];
  std::memcpy(phrase, password.data(), password.size());
  phrase[password.size()] = '\0';
  std::memcpy(setting, secret.data(), secret.size());
  setting[secret.size()] = '\0';
  // About 32 KiB: kept per thread rather than on the stack.
  thread_local crypt_data data;
  const char* result = crypt_r(phrase, setting, &data);
  OPENSSL_cleanse(phrase, sizeof phrase);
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

bool password_matches(Span password, Span secret) {
  const Scheme scheme = scheme_of(secret);
  if (scheme == Scheme::plain) return plain_equal(password, secret);
  if (scheme == Scheme::sha1) return sha1_matches(password, secret);
  unsigned char key[EVP_MAX_MD_SIZE];
  const bool keyed = cache_key(password, secret, key);
  if (keyed && cache_find(key)) {
    ++verified_cache().hits;
    return true;
  }
  const bool ok = scheme == Scheme::crypt ? crypt_matches(password, secret) : apr1_matches(password, secret);
  if (ok && keyed) cache_add(key);
  return ok;
}

uint64_t password_cache_hits() { return verified_cache().hits; }

void password_cache_clear() { verified_cache() = VerifiedCache{}; }

}  // namespace bastivo
