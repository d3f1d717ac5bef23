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

#include "config/site_config.h"
#include "engine/auth_path.h"
#include "engine/basic_credentials.h"
#include "engine/connection.h"
#include "engine/engine_internal.h"
#include "engine/password_file.h"
#include "engine/password_scheme.h"

namespace bastivo {

namespace {

// Answers 401 and ends the connection. Returns 0, check_basic_auth's result
// for a refusal.
int refuse(Connection& c) {
  send_error(c, 401, "Unauthorized", "WWW-Authenticate: Basic realm=\"user\"", "Authentication required");
  return 0;
}

// Wipes a buffer of secrets when the check is over, however it ends.
struct Wipe {
  void* data;
  size_t size;
  ~Wipe() { OPENSSL_cleanse(data, size); }
};

}  // namespace

int check_basic_auth(Connection& c, Span path) {
  c.user[0] = '\0';
  const bool site_wide = engine_settings().site_auth;

  // The name is built in place; it must hold the tree, the whole decoded
  // path (".." segments may shorten it again) and the file name.
  thread_local char name[kAuthNameMax + kBufferSize + 16];
  size_t tree_length = 0;
  {
    SiteConfig& config = site_config();
    std::lock_guard lock(config.mutex);
    if (site_wide) {
      const std::string& file = config.auth_file;
      if (file.empty() || file.size() >= kAuthNameMax) return refuse(c);
      std::memcpy(name, file.c_str(), file.size() + 1);
    } else {
      const std::string& base = config.base_dir;
      if (base.size() + 1 + kSiteTree.size() >= kAuthNameMax) return refuse(c);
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
    if (path.size() > kBufferSize) return refuse(c);
    const long length = map_directory(path, name, tree_length);
    if (length < 0) return refuse(c);
    int error = 0;
    file.reset(open_guarding_file(name, static_cast<size_t>(length), tree_length, error));
    // No file along the path: it is not protected. A file that cannot be
    // read keeps its directory closed.
    if (file == nullptr) return error == 0 ? 1 : refuse(c);
  }

  char credentials[kAuthPieceMax];
  const Wipe wipe_credentials{credentials, sizeof credentials};
  Span user;
  Span password;
  if (decode_credentials(c.authorization, credentials, user, password) != 0) return refuse(c);

  char piece[kAuthPieceMax];
  const Wipe wipe_piece{piece, sizeof piece};
  Span secret;
  if (find_user_secret(file.get(), user, piece, secret) != 0) return refuse(c);
  unsigned char key[kPasswordKeySize];
  switch (password_check_fast(password, secret, key)) {
    case PasswordCheck::match:
      break;
    case PasswordCheck::mismatch:
      return refuse(c);
    case PasswordCheck::slow:
      if (c.auth_verdict_set && CRYPTO_memcmp(c.auth_verdict_key, key, kPasswordKeySize) == 0) {
        // The workers' verdict on exactly these credentials and this secret.
        c.auth_verdict_set = false;
        if (!c.auth_verdict_ok) return refuse(c);
        break;
      }
      c.auth_verdict_set = false;
      if (!engine_settings().auth_workers) {
        if (!password_verify_slow(password, secret)) return refuse(c);
        password_remember(key);
        break;
      }
      // The hash would hold every other client for as long as it takes.
      if (!engine_await_password(c, password, secret, key)) return refuse(c);
      return 2;
  }
  const size_t keep = std::min(user.size(), sizeof c.user - 1);
  std::memcpy(c.user, user.data(), keep);
  c.user[keep] = '\0';
  return 1;
}

}  // namespace bastivo
