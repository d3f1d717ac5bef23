// HTTP Basic authentication of request heads.
//
// With site-wide authentication on, every request is checked against the
// configured password file. Otherwise a request is checked against the
// ".htpasswd" of the deepest directory along its path that holds one
// (auth_path.h); a path without one is not protected. Nothing of the files is kept between requests, so an
// edit takes effect with the next request; only successful slow hash
// verifications are remembered (password_scheme.h).
#include "engine/basic_auth.h"

#include <errno.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "config/site_config.h"
#include "engine/auth_path.h"
#include "engine/basic_credentials.h"
#include "engine/connection.h"
#include "engine/engine_internal.h"
#include "engine/password_file.h"
#include "engine/password_scheme.h"

namespace bastivo {

namespace {

// The refusal of c's head: 401, logged only when it carried credentials.
Verdict refused(const Connection& c) {
  Verdict verdict;
  if (c.request.head.lines.authorization.empty()) {
    verdict.kind = VerdictKind::refused;
    verdict.status = 401;
  } else {
    refuse(verdict, 401, "%s", "AUTH_FAILED");
  }
  return verdict;
}

Verdict with_kind(VerdictKind kind) {
  Verdict verdict;
  verdict.kind = kind;
  return verdict;
}

// Wipes a buffer of secrets when the check is over, however it ends.
struct Wipe {
  void* data;
  size_t size;
  ~Wipe() { OPENSSL_cleanse(data, size); }
};

}  // namespace

Verdict check_basic_auth(Connection& c, Span path) {
  c.user[0] = '\0';
  const bool site_wide = engine_settings().site_auth;

  // The name is built in place; it must hold the tree, the whole decoded
  // path (".." segments may shorten it again) and the file name.
  thread_local char name[kAuthNameMax + kBufferSize + 16];
  size_t tree_length = 0;
  {
    SiteConfig& config = site_config();
    std::shared_lock lock(config.mutex);
    if (site_wide) {
      const std::string& file = config.auth_file;
      if (file.empty() || file.size() >= kAuthNameMax) return refused(c);
      std::memcpy(name, file.c_str(), file.size() + 1);
    } else {
      const std::string& base = config.base_dir;
      if (base.size() + 1 + kSiteTree.size() >= kAuthNameMax) return refused(c);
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
    if (file == nullptr) return refused(c);
  } else {
    if (!tree_exists(name, tree_length)) return with_kind(VerdictKind::passed);
    if (path.size() > kBufferSize) return refused(c);
    const long length = map_directory(path, name, tree_length);
    if (length < 0) return refused(c);
    int error = 0;
    file.reset(open_guarding_file(name, static_cast<size_t>(length), tree_length, error));
    // No file along the path: it is not protected. A file that cannot be
    // read keeps its directory closed.
    if (file == nullptr) return error == 0 ? with_kind(VerdictKind::passed) : refused(c);
  }

  char credentials[kAuthPieceMax];
  const Wipe wipe_credentials{credentials, sizeof credentials};
  Span user;
  Span password;
  if (decode_credentials(c.request.head.lines.authorization, credentials, user, password) != 0) return refused(c);

  char piece[kAuthPieceMax];
  const Wipe wipe_piece{piece, sizeof piece};
  Span secret;
  if (find_user_secret(file.get(), user, piece, secret) != 0) return refused(c);
  unsigned char key[kPasswordKeySize];
  switch (password_check_fast(password, secret, key)) {
    case PasswordCheck::match: break;
    case PasswordCheck::mismatch: return refused(c);
    case PasswordCheck::slow:
      if (c.password.verdict_set && CRYPTO_memcmp(c.password.verdict_key, key, kPasswordKeySize) == 0) {
        // The workers' verdict on exactly these credentials and this secret.
        c.password.verdict_set = false;
        if (!c.password.verdict_ok) return refused(c);
        break;
      }
      c.password.verdict_set = false;
      if (!engine_settings().auth_workers) {
        if (!password_verify_slow(password, secret)) return refused(c);
        password_remember(key);
        break;
      }
      // The hash would hold every other client for as long as it takes.
      if (!engine_await_password(c, password, secret, key)) return refused(c);
      return with_kind(VerdictKind::pending);
  }
  const size_t keep = std::min(user.size(), sizeof c.user - 1);
  std::memcpy(c.user, user.data(), keep);
  c.user[keep] = '\0';
  return with_kind(VerdictKind::passed);
}

}  // namespace bastivo
