// HTTP Basic authentication of request heads.
//
// With site-wide authentication on, every request is checked against the
// configured password file. Otherwise a request is checked against the
// ".htpasswd" of its directory, looked up inside one tree of the base
// directory, BASE/auth/site, so that /private/page.html is guarded by
// BASE/auth/site/private/.htpasswd; a directory without that file is not
// protected. Nothing of the files is kept between requests, so an edit takes
// effect with the next request; only successful slow hash verifications are
// remembered (keyed by the stored secret, so an edited secret never matches a
// remembered one).
#include "engine/basic_auth.h"

#include <crypt.h>
#include <errno.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "config/site_config.h"
#include "engine/connection.h"
#include "engine/engine_internal.h"
#include "engine/log_message.h"

namespace bastivo {

namespace {

// Bytes of a password file line that count, and of decoded credentials.
constexpr size_t kPieceMax = 511;
// Longest file name the system opens, with its NUL.
constexpr size_t kNameMax = PATH_MAX;
// The per-directory password files' tree, below the base directory.
constexpr Span kSiteTree = "auth/site";
constexpr Span kDirectoryFile = "/.htpasswd";

// Answers 401 and ends the connection. Returns 0, check_basic_auth's result
// for a refusal.
int refuse(Connection& c) {
  send_error(c, 401, "Unauthorized", "WWW-Authenticate: Basic realm=\"user\"", "Authentication required");
  return 0;
}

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
  if (password.size() > kPieceMax || secret.size() > kPieceMax) return false;
  if (password.find('\0') != Span::npos || secret.find('\0') != Span::npos) return false;
  char phrase[kPieceMax + 1];
  char setting[kPieceMax + 1];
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

// ---------------------------------------------------------------------------
// Request path to password file

// Whether the per-directory tree exists. Looked at once per engine second at
// most, so that a site without it pays no file lookup per request, and a tree
// made while the engine runs counts within a second.
bool tree_exists(const char* tree, size_t length) {
  struct State {
    int64_t checked_at = INT64_MIN;
    bool exists = false;
    char tree[kNameMax] = {};
    size_t length = 0;
  };
  thread_local State state;
  const int64_t now = engine_now();
  if (state.checked_at == now && state.length == length && std::memcmp(state.tree, tree, length) == 0) {
    return state.exists;
  }
  struct stat info;
  if (stat(tree, &info) == 0) {
    state.exists = S_ISDIR(info.st_mode);
  } else {
    // Only a tree known to be missing lets requests through unlooked-at; any
    // other failure is left to the file's own open.
    state.exists = errno != ENOENT && errno != ENOTDIR;
  }
  state.checked_at = now;
  std::memcpy(state.tree, tree, length);
  state.length = length;
  return state.exists;
}

// The value of a hexadecimal digit, or -1 for any other byte.
int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Writes the password file name for path into name: the tree (name[0,
// tree_length) already holds it), the directory of path and "/.htpasswd".
// The directory is found as a backend web server finds the one it serves:
// the query and a fragment are cut off, percent escapes are decoded once,
// empty and "." segments are dropped and ".." drops the segment before it
// but never leaves the tree's root. Everything else, a backslash too, is an
// ordinary byte of a segment. name must hold tree_length + path.size() + 1
// bytes. Returns the name's length (NUL-terminated), or -1 when the path
// holds a NUL byte once decoded, or the name is longer than a file name can
// be.
long map_directory(Span path, char* name, size_t tree_length) {
  const size_t end = path.find_first_of("?#");
  if (end != Span::npos) path = path.substr(0, end);

  size_t out = tree_length;
  size_t segment = out;  // where the "/" that opens the current segment stands
  name[out++] = '/';
  // Ends the segment that runs from segment to out. A final segment is the
  // file's own name unless it is "." or "..".
  auto close_segment = [&](bool final) {
    const Span text(name + segment + 1, out - segment - 1);
    const bool up = text == "..";
    if (final || text.empty() || text == "." || up) out = segment;
    if (up && out > tree_length) {
      do {
        --out;
      } while (name[out] != '/');
    }
  };
  for (size_t i = 0; i < path.size(); ++i) {
    char ch = path[i];
    if (ch == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
      ch = static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
      i += 2;
    }
    if (ch == '\0') return -1;
    if (ch == '/') {
      close_segment(false);
      segment = out;
      name[out++] = '/';
    } else {
      name[out++] = ch;
    }
  }
  close_segment(true);
  if (out + kDirectoryFile.size() + 1 > kNameMax) return -1;
  std::memcpy(name + out, kDirectoryFile.data(), kDirectoryFile.size());
  out += kDirectoryFile.size();
  name[out] = '\0';
  return static_cast<long>(out);
}

// ---------------------------------------------------------------------------
// Credentials and password file lines

// Decodes base64 (standard alphabet) from text into out, skipping every byte
// outside the alphabet ("=" among them). Keeps at most kPieceMax bytes.
// Returns the decoded length.
size_t decode_base64(Span text, char* out) {
  size_t n = 0;
  uint32_t bits = 0;
  int count = 0;
  for (char ch : text) {
    int value;
    if (ch >= 'A' && ch <= 'Z') {
      value = ch - 'A';
    } else if (ch >= 'a' && ch <= 'z') {
      value = ch - 'a' + 26;
    } else if (ch >= '0' && ch <= '9') {
      value = ch - '0' + 52;
    } else if (ch == '+') {
      value = 62;
    } else if (ch == '/') {
      value = 63;
    } else {
      continue;
    }
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out[n++] = static_cast<char>((bits >> count) & 0xff);
      if (n == kPieceMax) break;
    }
  }
  return n;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Reads the next line of f into piece, keeping its first kPieceMax bytes;
// the rest of a longer line is passed over, not taken for a line of its own.
// Returns the kept length without the line feed, or -1 at the end of the
// file (or on a read error).
long read_line(FILE* f, char* piece) {
  size_t n = 0;
  bool any = false;
  int ch;
  while ((ch = getc_unlocked(f)) != EOF) {
    any = true;
    if (ch == '\n') break;
    if (n < kPieceMax) piece[n++] = static_cast<char>(ch);
  }
  return any ? static_cast<long>(n) : -1;
}

// White space as the C locale's isspace has it.
bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r'; }

// Wipes a buffer of secrets when the check is over, however it ends.
struct Wipe {
  void* data;
  size_t size;
  ~Wipe() { OPENSSL_cleanse(data, size); }
};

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

void set_engine_site_auth(bool on) { engine_settings_mut().site_auth = on; }

int check_basic_auth(Connection& c, Span path) {
  c.user[0] = '\0';
  const bool site_wide = engine_settings().site_auth;

  // The name is built in place; it must hold the tree, the whole decoded
  // path (".." segments may shorten it again) and the file name.
  thread_local char name[kNameMax + kBufferSize + 16];
  size_t tree_length = 0;
  {
    SiteConfig& config = site_config();
    std::lock_guard lock(config.mutex);
    if (site_wide) {
      const std::string& file = config.auth_file;
      if (file.empty() || file.size() >= kNameMax) return refuse(c);
      std::memcpy(name, file.c_str(), file.size() + 1);
    } else {
      const std::string& base = config.base_dir;
      if (base.size() + 1 + kSiteTree.size() >= kNameMax) return refuse(c);
      if (!base.empty()) {
        std::memcpy(name, base.data(), base.size());
        tree_length = base.size();
        name[tree_length++] = '/';
      }
      std::memcpy(name + tree_length, kSiteTree.data(), kSiteTree.size());
      tree_length += kSiteTree.size();
      name[tree_length] = '\0';
    }
  }

  FilePtr file;
  if (site_wide) {
    file.reset(std::fopen(name, "re"));
    if (file == nullptr) return refuse(c);
  } else {
    if (!tree_exists(name, tree_length)) return 1;
    if (path.size() > kBufferSize || map_directory(path, name, tree_length) < 0) return refuse(c);
    file.reset(std::fopen(name, "re"));
    if (file == nullptr) {
      // No such file: the directory is not protected. A file that exists but
      // cannot be read keeps its directory closed.
      if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return 1;
      return refuse(c);
    }
  }

  const Span header = c.authorization;
  if (header.size() <= 6 || !header.starts_with("Basic ")) return refuse(c);
  char credentials[kPieceMax];
  const Wipe wipe_credentials{credentials, sizeof credentials};
  const size_t decoded = decode_base64(header.substr(6), credentials);
  const Span text(credentials, decoded);
  const size_t colon = text.find(':');
  if (decoded == 0 || colon == Span::npos) return refuse(c);
  const Span user = text.substr(0, colon);
  const Span password = text.substr(colon + 1);

  char piece[kPieceMax];
  const Wipe wipe_piece{piece, sizeof piece};
  long length;
  while ((length = read_line(file.get(), piece)) >= 0) {
    size_t n = static_cast<size_t>(length);
    while (n > 0 && is_space(piece[n - 1])) --n;
    const Span line(piece, n);
    const size_t split = line.find(':');
    if (split == Span::npos || line.substr(0, split) != user) continue;
    if (!password_matches(password, line.substr(split + 1))) return refuse(c);
    const size_t keep = std::min(user.size(), sizeof c.user - 1);
    std::memcpy(c.user, user.data(), keep);
    c.user[keep] = '\0';
    return 1;
  }
  return refuse(c);
}

}  // namespace bastivo
