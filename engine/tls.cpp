#include "engine/tls.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include "config/site_config.h"
#include "engine/engine_internal.h"
#include "engine/log_message.h"
#include "engine/tls_hello.h"

namespace bastivo {

namespace {

// The context new sessions are made from, shared by the event loops; a
// reload replaces it while they run.
SSL_CTX* g_context = nullptr;
std::mutex g_context_lock;

// How a reason starts when the library could not make a context at all.
constexpr char kContextFailed[] = "SSL_CTX_new: ";

constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// A session in its handshake holds some 48 KB of the library's (the
// handshake message buffer, the session being made, buffered writes). Past
// a quarter of max_tls_handshakes such sessions, a TLS 1.3 client's
// ClientHello is answered with a HelloRetryRequest that carries a cookie,
// and its session is freed at once: until the client comes back with the
// cookie it holds nothing but its connection. A TLS 1.2 client cannot be
// asked that (the cookie exchange is TLS 1.3's) and goes on as before; past
// max_tls_handshakes the oldest handshake is closed to make room, since an
// honest client finishes within a round trip or two and a flood holds its
// handshakes for as long as it may.
std::atomic<uint32_t> g_handshakes{0};
// The sessions in their handshake, oldest first, one list per event loop:
// like the connections, each outlives a run of its loop (each run is a
// thread of its own), and only the loop's thread touches it. The count
// above is the whole engine's; past the limit a loop closes its own oldest.
ListLink g_handshake_lists[kMaxLoops];

// The cookie's own part: the minute it was made and an HMAC, under a key of
// this process's, over that minute and the connection (its number in the
// engine and the client's address), so that a cookie is good only on the
// connection it was sent on and for a minute or two. The library protects
// the whole cookie with an HMAC of its own too.
constexpr size_t kCookieMac = 16;
constexpr int kCookieMinutes = 2;
unsigned char g_cookie_key[32];
bool g_cookie_key_made = false;

// The bytes looked at for a ClientHello answered statelessly: a record of
// the largest size and the ChangeCipherSpec record that may precede it.
constexpr size_t kHelloLook = 6 + 5 + 16384;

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

void cookie_mac(const Connection& c, uint32_t minute, unsigned char* mac) {
  unsigned char data[4 + 8 + 16 + 2];
  for (int i = 0; i < 4; ++i) data[i] = static_cast<unsigned char>(minute >> (24 - 8 * i));
  std::memcpy(data + 4, &c.id, 8);
  std::memcpy(data + 12, c.client_ip.bytes.data(), 16);
  data[28] = static_cast<unsigned char>(c.client_port >> 8);
  data[29] = static_cast<unsigned char>(c.client_port);
  unsigned char full[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), g_cookie_key, sizeof g_cookie_key, data, sizeof data, full, &length);
  std::memcpy(mac, full, kCookieMac);
}

uint32_t cookie_minute() { return static_cast<uint32_t>(std::time(nullptr) / 60); }

int make_cookie(SSL* ssl, unsigned char* cookie, size_t* length) {
  const auto* c = static_cast<const Connection*>(SSL_get_app_data(ssl));
  if (c == nullptr || !g_cookie_key_made) return 0;
  const uint32_t minute = cookie_minute();
  for (int i = 0; i < 4; ++i) cookie[i] = static_cast<unsigned char>(minute >> (24 - 8 * i));
  cookie_mac(*c, minute, cookie + 4);
  *length = 4 + kCookieMac;
  return 1;
}

int check_cookie(SSL* ssl, const unsigned char* cookie, size_t length) {
  const auto* c = static_cast<const Connection*>(SSL_get_app_data(ssl));
  if (c == nullptr || !g_cookie_key_made || length != 4 + kCookieMac) return 0;
  uint32_t minute = 0;
  for (int i = 0; i < 4; ++i) minute = (minute << 8) | cookie[i];
  const uint32_t now = cookie_minute();
  if (minute > now || now - minute >= kCookieMinutes) return 0;
  unsigned char mac[kCookieMac];
  cookie_mac(*c, minute, mac);
  return CRYPTO_memcmp(mac, cookie + 4, kCookieMac) == 0 ? 1 : 0;
}

}  // namespace

SSL_CTX* tls_make_context(const std::string& certificate, const std::string& key, std::string& reason) {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // Without a key of our own no cookie is made, and a client asked to
    // retry is then closed instead.
    g_cookie_key_made = RAND_bytes(g_cookie_key, sizeof g_cookie_key) == 1;
  });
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
  SSL_CTX_set_stateless_cookie_generate_cb(context, make_cookie);
  SSL_CTX_set_stateless_cookie_verify_cb(context, check_cookie);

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
    std::shared_lock lock(config.mutex);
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
  tls_use_context(context);
  return true;
}

void tls_use_context(SSL_CTX* context) {
  // Each session holds a reference of its own to the context it was made
  // from, so the old one lives on until the last of them is freed.
  SSL_CTX* old;
  {
    std::lock_guard lock(g_context_lock);
    old = g_context;
    g_context = context;
  }
  if (old != nullptr) SSL_CTX_free(old);
}

void tls_teardown() { tls_use_context(nullptr); }

ssl_st* tls_new_session(int fd) {
  SSL* ssl;
  {
    std::lock_guard lock(g_context_lock);
    if (g_context == nullptr) return nullptr;
    ssl = SSL_new(g_context);
  }
  if (ssl == nullptr) return nullptr;
  if (SSL_set_fd(ssl, fd) != 1) {
    SSL_free(ssl);
    return nullptr;
  }
  SSL_set_accept_state(ssl);
  return ssl;
}

namespace {

uint32_t retry_mark(uint32_t limit) { return limit / 4 > 0 ? limit / 4 : 1; }

// The session that c's handshake holds from now on counts among the
// handshakes under way; past the limit the oldest goes.
void count_handshake(Connection& c) {
  c.tls_link.owner = &c;
  ListLink& handshakes = g_handshake_lists[engine_loop_index];
  list_append(handshakes, c.tls_link);
  const uint32_t limit = engine_settings().max_tls_handshakes;
  const uint32_t now_held = g_handshakes.fetch_add(1, std::memory_order_relaxed) + 1;
  if (limit == 0 || now_held <= limit) return;
  Connection* oldest = static_cast<HandshakeLink*>(handshakes.next)->owner;
  if (oldest == &c) return;
  // Said by each loop at most once a second.
  thread_local int64_t logged = 0;
  thread_local uint64_t closed_unlogged = 0;
  ++closed_unlogged;
  const int64_t second = engine_now();
  if (logged != second) {
    logged = second;
    log_message(1, "tls: more than %u handshakes under way; the oldest was closed (%llu since the last line)", limit,
                static_cast<unsigned long long>(closed_unlogged));
    closed_unlogged = 0;
  }
  mark_broken(oldest->client);
  close_endpoint(oldest->client);
  // Disconnected by the loop at the end of this pass (it may be among the
  // connections the pass is still to serve).
  set_deadline(*oldest, second - 1);
}

// The handshake no longer holds a session of its own (finished or freed).
void uncount_handshake(Connection& c) {
  if (!list_linked(c.tls_link)) return;
  list_unlink(c.tls_link);
  g_handshakes.fetch_sub(1, std::memory_order_relaxed);
}

// Gives the pages of c's buffers back to the system. The record came from
// the heap, where it often takes memory that a freed session made resident
// just before; while the connection waits for its client, that would cost
// as much again as the record itself. The buffers hold nothing yet.
void release_buffer_pages(Connection& c) {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<uintptr_t>(&c.buffers[0][0]);
  const uintptr_t to = from + sizeof c.buffers;
  const uintptr_t first = (from + page - 1) & ~(page - 1);
  const uintptr_t last = to & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// Tells the socket to report it readable once it holds at least bytes
// (1: as usual).
bool wait_for_bytes(int fd, int bytes) { return setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0; }

// Answers a ClientHello from what it says alone: the client's first one
// with a HelloRetryRequest that carries a cookie (the session is then
// freed), the one it sends back with the cookie by going on with the
// handshake, a TLS 1.2 one with a normal handshake. The ClientHello is
// looked at in the socket and taken from it only once the library has
// read all of it, since each attempt starts afresh. Returns 0 while it goes
// on (a session then exists when it does), -1 when the client was dropped.
int stateless_step(Connection& c) {
  Endpoint& e = c.client;
  const int fd = e.read_fd;
  unsigned char bytes[kHelloLook];
  const ssize_t n = recv(fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  if (n <= 0) {
    close_endpoint(e);
    return -1;
  }
  const size_t have = static_cast<size_t>(n);
  const HelloSpan span = find_client_hello(bytes, have, sizeof bytes, c.tls_retry_sent);
  if (span.scan == HelloScan::invalid || (c.tls_hello_wait != 0 && have < c.tls_hello_wait)) {
    // Not a ClientHello, or the socket turned readable short of the bytes
    // awaited: the client has closed or the connection failed.
    close_endpoint(e);
    return -1;
  }
  if (span.scan == HelloScan::partial) {
    // Level-triggered readiness would report the bytes already there again
    // and again: the socket stays quiet until the rest has come.
    if (!wait_for_bytes(fd, static_cast<int>(span.needed))) {
      close_endpoint(e);
      return -1;
    }
    c.tls_hello_wait = static_cast<uint16_t>(span.needed);
    return 0;
  }
  if (c.tls_hello_wait != 0) {
    wait_for_bytes(fd, 1);
    c.tls_hello_wait = 0;
  }

  SSL* ssl = g_context != nullptr ? SSL_new(g_context) : nullptr;
  BIO* hello = BIO_new_mem_buf(bytes + span.skip, static_cast<int>(span.length));
  BIO* out = BIO_new_socket(fd, BIO_NOCLOSE);
  if (ssl == nullptr || hello == nullptr || out == nullptr) {
    if (ssl != nullptr) SSL_free(ssl);
    BIO_free(hello);
    BIO_free(out);
    close_endpoint(e);
    return -1;
  }
  // The end of the ClientHello is "wait for more", not the end of the stream.
  BIO_set_mem_eof_return(hello, -1);
  SSL_set_bio(ssl, hello, out);
  SSL_set_app_data(ssl, &c);
  ERR_clear_error();
  const int r = SSL_stateless(ssl);
  const bool read_whole = BIO_ctrl_pending(hello) == 0;
  const bool tls13 = SSL_version(ssl) >= TLS1_3_VERSION;
  const bool waits = r < 0 && SSL_get_error(ssl, r) == SSL_ERROR_WANT_READ;
  // Taken from the socket now: the library has read what it will of it.
  const size_t taken = span.skip + span.length;
  const bool dropped = recv(fd, bytes, taken, MSG_TRUNC | MSG_DONTWAIT) == static_cast<ssize_t>(taken);
  if (r == 0 && !c.tls_retry_sent && dropped) {
    // The HelloRetryRequest went out; nothing is kept but the connection.
    SSL_free(ssl);
    ERR_clear_error();
    c.tls_retry_sent = true;
    if (c.request.fill == 0 && c.answer.fill == 0) release_buffer_pages(c);
    return 0;
  }
  // Back with a good cookie, or a TLS 1.2 client whose server flight went
  // out: the handshake goes on on the socket, as any other.
  const bool goes_on = dropped && read_whole && (r == 1 || (waits && !tls13 && !c.tls_retry_sent));
  if (!goes_on) {
    SSL_set_quiet_shutdown(ssl, 1);
    SSL_free(ssl);
    ERR_clear_error();
    close_endpoint(e);
    return -1;
  }
  SSL_set0_rbio(ssl, BIO_new_socket(fd, BIO_NOCLOSE));
  e.tls = ssl;
  count_handshake(c);
  return 0;
}

}  // namespace

int tls_handshake_step(Connection& c) {
  Endpoint& e = c.client;
  if (e.tls == nullptr) {
    // The session is made at the client's first bytes: one that only
    // connects holds no TLS state at all.
    if (!c.tls_client || c.tls_ready || e.read_fd < 0) return -1;
    const uint32_t limit = engine_settings().max_tls_handshakes;
    if (c.tls_retry_sent || (limit != 0 && g_handshakes.load(std::memory_order_relaxed) >= retry_mark(limit))) {
      if (stateless_step(c) < 0) return -1;
      if (e.tls == nullptr) return 0;
    } else {
      e.tls = tls_new_session(e.read_fd);
      if (e.tls == nullptr) {
        close_endpoint(e);
        return -1;
      }
      SSL_set_app_data(e.tls, &c);
      count_handshake(c);
    }
  }
  ERR_clear_error();
  const int r = SSL_accept(e.tls);
  if (r == 1) {
    c.tls_ready = 1;
    uncount_handshake(c);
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
  if (auto* c = static_cast<Connection*>(SSL_get_app_data(e.tls))) uncount_handshake(*c);
  if (!SSL_get_quiet_shutdown(e.tls)) tls_notify_close(e);
  SSL_free(e.tls);
  e.tls = nullptr;
}

}  // namespace bastivo
