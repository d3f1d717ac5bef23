// TLS termination on the client side of the engine (OpenSSL).
#pragma once

#include <string>

#include "engine/connection.h"

struct ssl_ctx_st;

namespace bastivo {

// A server context with the certificate chain and private key of these
// files (PEM), or null with reason set to a sentence that names the file
// and what is wrong with it ("the certificate <path> cannot be read: No such
// file or directory", "the private key <path> does not belong to the
// certificate <path>"). Touches nothing of the engine's.
ssl_ctx_st* tls_make_context(const std::string& certificate, const std::string& key, std::string& reason);

// Tells the administrator on standard error when the private key can be read
// by every user of the machine: whoever can read it can impersonate the site.
void tls_warn_if_key_exposed(const std::string& key);

// Frees a context made by tls_make_context (null does nothing).
void tls_free_context(ssl_ctx_st* context);

// Creates the server context from the configured certificate and key.
// Returns true when the engine can serve TLS; false, after saying "main:
// please put ssl.pem here" and a line with the reason, when the files
// cannot be used (the engine must then not run: every handshake would
// fail).
bool tls_setup();

// The context new clients get from now on; the previous one is freed once
// the sessions made from it have ended. Takes ownership.
void tls_use_context(ssl_ctx_st* context);

// Releases the server context (end of an engine run).
void tls_teardown();

// A session for a newly accepted client socket; null when none can be made.
ssl_st* tls_new_session(int fd);

// One step of the server handshake; the first makes the client's session.
// While many handshakes hold a session (a quarter of max_tls_handshakes), a
// TLS 1.3 client's first ClientHello is answered with a HelloRetryRequest
// carrying a cookie and no session is kept until it comes back with it;
// past max_tls_handshakes the oldest handshake under way is closed.
// Returns 1 when the handshake finished, 0 while it goes on, -1 when it
// failed or no session could be made (the client endpoint is then closed).
int tls_handshake_step(Connection& c);

// Reads and writes through the session with the results of pull and push:
// bytes moved, 0 for an orderly close (read), kWouldBlock, kFailed (the
// endpoint is then closed).
long tls_read(Endpoint& e, char* into, int length);
long tls_write(Endpoint& e, const char* from, int length);

// Whether the session waits for the socket to become writable before it can
// go on (a handshake or read step that must send first).
bool tls_wants_write(const Endpoint& e);

// Whether the session holds bytes it has received but not yet delivered.
bool tls_has_pending(const Endpoint& e);

// Sends close_notify (best effort) before our FIN.
void tls_notify_close(Endpoint& e);

// Shuts the session down (best effort) and frees it.
void tls_close(Endpoint& e);

}  // namespace bastivo
