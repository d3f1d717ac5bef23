#include "engine/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/site_config.h"
#include "engine/engine_internal.h"
#include "engine/log_message.h"

namespace bastivo {

namespace {

SSL_CTX* g_context = nullptr;

// How a reason starts when the library could not make a context at all.
constexpr char kContextFailed[] = "SSL_CTX_new: ";

constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

}  // namespace

void tls_warn_if_key_exposed(const std::string& key) {
  struct stat st;
  if (stat(key.c_str(), &st) != 0) return;
  if (st.st_mode & S_IROTH) {
    std::fprintf(stderr,
                 "warning: the TLS private key %s is readable by every user of this machine; "
                 "restrict it with: chmod 600 %s\n",
                 key.c_str(), key.c_str());
  }
}

namespace {

// Drops OpenSSL's error queue into the diagnostics, so a refused certificate
// says why.
void log_ssl_errors() {
  unsigned long code;
  char text[256];
  while ((code = ERR_get_error()) != 0) {
    ERR_error_string_n(code, text, sizeof text);
    log_message(1, "tls: %s", text);
  }
}

// After a fatal error the session must not try to send close_notify.
void mark_broken(Endpoint& e) {
  SSL_set_quiet_shutdown(e.tls, 1);
  ERR_clear_error();
}

// The library's reason for the last error of its queue, which is emptied.
std::string ssl_reason() {
  const unsigned long code = ERR_peek_last_error();
  const char* text = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return text != nullptr ? text : "the library gives no reason";
}

// Why the file at path cannot be used as a PEM file of kind, or empty when
// it can be opened (the library then says whether its content is right).
std::string unreadable(const char* kind, const std::string& path) {
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    std::fclose(f);
    return {};
  }
  return std::string("the ") + kind + " " + path + " cannot be read: " + std::strerror(errno);
}

}  // namespace

SSL_CTX* tls_make_context(const std::string& certificate, const std::string& key, std::string& reason) {
  static std::once_flag once;
  std::call_once(once,
                 [] { OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); });
  if (certificate.empty()) {
    reason = "TLS is on, but <ssl> names no server certificate (<file type=\"server certificate\" name=\"...\"/>)";
    return nullptr;
  }
  if (key.empty()) {
    reason = "TLS is on, but <ssl> names no server key (<file type=\"server key\" name=\"...\"/>)";
    return nullptr;
  }
  if (reason = unreadable("certificate", certificate); !reason.empty()) return nullptr;
  if (reason = unreadable("private key", key); !reason.empty()) return nullptr;

  ERR_clear_error();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) {
    reason = std::string(kContextFailed) + ssl_reason();
    return nullptr;
  }
  // TLS 1.2 and newer only. In TLS 1.2 only forward-secret key exchange with
  // an AEAD cipher, in our order: the CBC suites (LUCKY13 and its kin) and
  // static RSA key exchange are not offered. TLS 1.3 keeps the library's
  // suites, which are all of that kind.
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  if (SSL_CTX_set_cipher_list(context, kTls12Ciphers) != 1) {
    log_ssl_errors();
    log_message(1, "tls: the TLS 1.2 cipher list was refused; TLS 1.2 keeps the library's list");
  }
  // A client that closes without close_notify has still sent a complete
  // request or nothing; HTTP frames its own messages.
  SSL_CTX_set_options(context,
                      SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // push() sends whatever the buffer holds and retries later from the same
  // place with at least as many bytes. A session's record buffers (some
  // 34 KB) are freed whenever they are empty, as they are while a client
  // thinks or sits idle, and made again for the next record.
  SSL_CTX_set_mode(context,
                   SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);

  if (SSL_CTX_use_certificate_chain_file(context, certificate.c_str()) != 1) {
    reason = "the certificate " + certificate + " cannot be used: " + ssl_reason();
  } else if (SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
             SSL_CTX_check_private_key(context) != 1) {
    // Loading the key already compares it with the certificate.
    const unsigned long code = ERR_peek_last_error();
    const bool mismatch = code == 0 || (ERR_GET_LIB(code) == ERR_LIB_X509 &&
                                        ERR_GET_REASON(code) == X509_R_KEY_VALUES_MISMATCH);
    reason = mismatch ? "the private key " + key + " does not belong to the certificate " + certificate
                      : "the private key " + key + " cannot be used: " + ssl_reason();
    ERR_clear_error();
  } else {
    return context;
  }
  SSL_CTX_free(context);
  return nullptr;
}

void tls_free_context(SSL_CTX* context) {
  if (context != nullptr) SSL_CTX_free(context);
}

bool tls_setup() {
  tls_teardown();
  std::string certificate;
  std::string key;
  {
    SiteConfig& config = site_config();
    std::lock_guard lock(config.mutex);
    certificate = config.server_certificate;
    key = config.server_key;
  }
  std::string reason;
  SSL_CTX* context = tls_make_context(certificate, key, reason);
  if (context == nullptr) {
    if (reason.rfind(kContextFailed, 0) == 0) {
      log_message(1, "main: error: SSL_CTX_new %p", static_cast<void*>(context));
    } else {
      log_message(1, "main: please put %s here", "ssl.pem");
    }
    log_message(1, "main: %s", reason.c_str());
    return false;
  }
  tls_warn_if_key_exposed(key);
  g_context = context;
  return true;
}

void tls_use_context(SSL_CTX* context) {
  // Each session holds a reference of its own to the context it was made
  // from, so the old one lives on until the last of them is freed.
  tls_teardown();
  g_context = context;
}

void tls_teardown() {
  if (g_context != nullptr) SSL_CTX_free(g_context);
  g_context = nullptr;
}

ssl_st* tls_new_session(int fd) {
  if (g_context == nullptr) return nullptr;
  SSL* ssl = SSL_new(g_context);
  if (ssl == nullptr) return nullptr;
  if (SSL_set_fd(ssl, fd) != 1) {
    SSL_free(ssl);
    return nullptr;
  }
  SSL_set_accept_state(ssl);
  return ssl;
}

int tls_handshake_step(Connection& c) {
  Endpoint& e = c.client;
  if (e.tls == nullptr) {
    // The session is made at the client's first bytes: one that only
    // connects holds no TLS state at all.
    if (!c.tls_client || c.tls_ready || e.read_fd < 0) return -1;
    e.tls = tls_new_session(e.read_fd);
    if (e.tls == nullptr) {
      close_endpoint(e);
      return -1;
    }
  }
  ERR_clear_error();
  const int r = SSL_accept(e.tls);
  if (r == 1) {
    c.tls_ready = 1;
    return 1;
  }
  const int error = SSL_get_error(e.tls, r);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
  // A plain-HTTP client, a protocol version we refuse, a client that gave
  // up: drop it without a word.
  mark_broken(e);
  close_endpoint(e);
  return -1;
}

long tls_read(Endpoint& e, char* into, int length) {
  long total = 0;
  // Read everything the session can give now: records it has already
  // decrypted do not make the socket readable again.
  while (total < length) {
    ERR_clear_error();
    const int r = SSL_read(e.tls, into + total, length - static_cast<int>(total));
    if (r > 0) {
      total += r;
      continue;
    }
    const int error = SSL_get_error(e.tls, r);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) break;
    if (total > 0) break;  // report the bytes now; the close comes with the next read
    if (error == SSL_ERROR_ZERO_RETURN) {
      // close_notify, or a FIN without one: the client finished sending.
      close_read(e);
      return 0;
    }
    mark_broken(e);
    close_endpoint(e);
    return kFailed;
  }
  return total > 0 ? total : kWouldBlock;
}

long tls_write(Endpoint& e, const char* from, int length) {
  ERR_clear_error();
  const int r = SSL_write(e.tls, from, length);
  if (r > 0) return r;
  const int error = SSL_get_error(e.tls, r);
  if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) return kWouldBlock;
  mark_broken(e);
  close_endpoint(e);
  return kFailed;
}

bool tls_wants_write(const Endpoint& e) { return e.tls != nullptr && SSL_want_write(e.tls); }

bool tls_has_pending(const Endpoint& e) { return e.tls != nullptr && SSL_has_pending(e.tls); }

void tls_notify_close(Endpoint& e) {
  if (e.tls == nullptr) return;
  if (SSL_is_init_finished(e.tls) && !(SSL_get_shutdown(e.tls) & SSL_SENT_SHUTDOWN)) {
    ERR_clear_error();
    SSL_shutdown(e.tls);
    ERR_clear_error();
  }
}

void tls_close(Endpoint& e) {
  if (e.tls == nullptr) return;
  if (!SSL_get_quiet_shutdown(e.tls)) tls_notify_close(e);
  SSL_free(e.tls);
  e.tls = nullptr;
}

}  // namespace bastivo
