// TLS termination on the client side of the engine (OpenSSL).
#pragma once

#include "engine/connection.h"

namespace bastivo {

// Creates the server context from the configured certificate and key.
// Diagnostics go through log_message; the engine runs in TLS mode whatever
// the outcome, and clients it cannot serve are dropped one by one.
void tls_setup();

// Releases the server context (end of an engine run).
void tls_teardown();

// A session for a newly accepted client socket; null when none can be made.
ssl_st* tls_new_session(int fd);

// One step of the server handshake; the first makes the client's session.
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
