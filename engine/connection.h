// The engine's per-client record: its two socket sides and the two
// channels of bytes between them.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "base/list.h"
#include "config/site_config.h"
#include "engine/answer_scanner.h"
#include "engine/body_hold.h"
#include "engine/chunk_scanner.h"
#include "engine/head_framing.h"
#include "engine/head_parser.h"

struct ssl_st;

namespace bastivo {

struct RuleEntry;

constexpr int kBufferSize = 16384;

// Bytes on their way from one side of a connection to the other, named by
// the direction they travel, never by the socket they came from.
//
// buf is linear: bytes are appended at fill and forwarded from sent; once
// sent reaches fill both go back to 0. A full buffer (fill == kBufferSize)
// takes the socket it is filled from out of the read interest until the
// other side has taken what it holds.
//
// buf is kBufferSize bytes of the Connection's own storage.
struct Buffer {
  char* buf = nullptr;
  int32_t fill = 0;
  int32_t sent = 0;
};

// Whether bytes of the buffer wait to be forwarded.
inline bool unsent(const Buffer& b) { return b.sent < b.fill; }

// One socket side of a connection.
//
// read_fd and write_fd are the same socket; each is -1 once that direction is
// closed, so a half-closed side keeps the other direction. The socket itself
// is closed when both are -1 (close_endpoint).
struct Endpoint {
  int read_fd = -1;
  int write_fd = -1;
  ssl_st* tls = nullptr;      // client side with TLS only
  bool faces_client = false;  // the client side: its bytes are counted as traffic
  uint32_t watched = 0;       // readiness events currently registered for the socket
};

struct Connection;

// Position of a connection among the engine's idle deadlines.
struct DeadlineLink : ListLink {
  Connection* owner = nullptr;
};

// Position of a connection among the loop's TLS handshakes that hold a
// session, oldest first (engine/tls.cpp).
struct HandshakeLink : ListLink {
  Connection* owner = nullptr;
};

// What a connection is doing beyond relaying, for diagnostics and the close
// rules of the loop.
enum class Phase : uint8_t {
  open,       // reading heads, relaying
  draining,   // a request was refused behind earlier ones: the backend finishes
              // answering those before the refusal goes out
  lingering,  // an error response is going out; what the client still sends is discarded
};

// Where the current request's body ends, as the scan has followed it so far.
struct BodyScan {
  BodyKind kind = BodyKind::none;  // none once the body has been cleared whole
  uint64_t left = 0;               // BodyKind::length: body bytes not yet examined
  ChunkScanner chunks;             // BodyKind::chunked
  int32_t trailer_held = 0;        // chunked: bytes of the trailer section scanned and held at scan
};

// The request channel: the client's bytes on their way to the backend, and
// the scan that finds each request in them and clears it for forwarding.
//
// The buffer holds, in order: bytes already forwarded [0, sent), bytes
// cleared for forwarding [sent, scan) (a checked head and the body bytes
// that belong to it), and bytes not yet examined [scan, fill).
struct RequestChannel : Buffer {
  int32_t scan = 0;
  ParsedHead head;                    // the head of the current request, parsed at head_start
  int32_t head_start = 0;             // offset of the pending head in buf
  int32_t head_out = 0;               // bytes of the rebuilt pending head already sent
  int32_t head_pending = 0;           // a parsed head waits to be sent to the backend
  uint32_t request_count = 0;         // request heads parsed on this connection
  bool leading_line_skipped = false;  // the empty line before the current request line is gone
  BodyScan body;                      // the current request's body
  // The current body, while the engine holds or inspects it (body_hold.h);
  // none otherwise. While it holds the body, the head waits at the start of
  // buf with nothing cleared (scan 0) and head_pending 0.
  std::unique_ptr<BodyHold> hold;
  // WebSocket: the pending head is a handshake (upgrade_request); once it
  // went out, what the client sends waits unread for the backend's answer
  // (upgrade_waiting).
  bool upgrade_request = false;
  bool upgrade_waiting = false;
  // "X-Forwarded-For: a.b.c.d\r\n\r\n" (or an IPv6 address in its RFC
  // 5952 form), made at accept; each head sent ends it with its own line end.
  char forwarded[72] = {};
  uint8_t forwarded_length = 0;
  uint64_t bytes_to_backend = 0;  // written to the backend (activity)
};

// An access log line in the combined or JSON format, made when its request
// was let through, waiting for the end of its answer.
struct PendingLine {
  std::string head;       // up to the answer's figures
  std::string tail;       // after them, with the line end
  uint64_t since_us = 0;  // steady_us() when the request was let through
  uint32_t answer = 0;    // the number of its answer among the backend's (AnswerScanner::answers)
};

// The answer channel: the backend's bytes (and the engine's own answers
// after them) on their way to the client, the scanner that follows where
// the answers the backend owes end, and the access log lines that wait for
// them.
struct AnswerChannel : Buffer {
  // The answers to the heads sent on the current backend connection
  // (scanner.expected of them).
  AnswerScanner scanner;
  // A head went out and the backend has sent no byte since: at the idle
  // deadline the client is told that the backend did not answer.
  bool awaiting = false;
  uint64_t awaiting_since = 0;  // steady_us() when awaiting turned true
  // Lines of the combined or JSON access log waiting for their answers,
  // oldest first: a ring whose strings keep their room, so that a kept
  // connection makes its lines without allocating.
  std::vector<PendingLine> pending_lines;
  uint32_t pending_first = 0;
  uint32_t pending_count = 0;
};

// An error response on its way out. While draining, it waits until the
// backend has finished the answers it owes for earlier requests
// (behind_answers) or until the client has taken enough to make room for
// it; once queued, the connection lingers and client_shut tells that our
// side of the client is shut down.
struct QueuedRefusal {
  char text[512];
  int16_t length = 0;
  bool behind_answers = false;
  bool client_shut = false;
};

// A password check made off the loop (auth_workers.h): whether the current
// head waits for its verdict, and the verdict once it came, kept for the
// one check that asked for it.
struct PasswordWait {
  bool waiting = false;
  bool verdict_set = false;
  bool verdict_ok = false;
  unsigned char verdict_key[32] = {};
};

// When the connection is closed for idleness, and its place among the
// engine's deadlines.
struct IdleTimer {
  int64_t idle_deadline = 0;
  DeadlineLink link;
  // Bytes the kernel still held for the peers when the deadline last passed;
  // a peer that takes them is not idle.
  int32_t queued_at_deadline = INT32_MAX;
};

// What a connection waits for before its first byte is read as its own.
enum class ProxyWait : uint8_t {
  none,
  header,        // a listed balancer's PROXY header
  screened_tls,  // a look at a TLS client's first bytes: no PROXY header may come first
};

struct Connection : ListLink {
  Connection() {
    answer.buf = buffers[0];
    request.buf = buffers[1];
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The client's address; an IPv4 client of a dual-stack listener as plain
  // IPv4.
  IpAddress client_ip;
  uint16_t client_port = 0;
  Endpoint server;  // backend side; -1 until the backend is connected
  Endpoint client;
  RequestChannel request;  // client to backend
  AnswerChannel answer;    // backend to client
  char user[32] = {};      // the user Basic authentication accepted, for the logs
  int8_t tls_ready = 0;    // the TLS handshake has finished
  // The client speaks TLS. Its session is made when its first bytes arrive,
  // so that a client that only connects costs no TLS state.
  bool tls_client = false;
  // Came in on the plain port of a site that answers plain requests with a
  // redirect to HTTPS.
  bool redirect_https = false;
  // Many handshakes under way: the client was asked to send its ClientHello
  // again with a cookie, and its session freed; the next ClientHello is
  // answered from the cookie alone.
  bool tls_retry_sent = false;
  // The socket is told to stay quiet until this many bytes of a ClientHello
  // have arrived (SO_RCVLOWAT); 0 when it is not.
  uint16_t tls_hello_wait = 0;
  HandshakeLink tls_link;

  // Engine bookkeeping.
  Phase phase = Phase::open;
  bool backend_connecting = false;  // non-blocking connect under way
  uint8_t backend_try = 0;          // which of a backend name's addresses it is connected or connecting to
  bool backend_done = false;        // the backend has closed or failed; no new requests
  // After a 101 to a WebSocket handshake the connection is a tunnel: bytes
  // go both ways as they are, and no head is parsed on it again.
  bool tunnel = false;
  QueuedRefusal refusal;
  uint32_t ready = 0;  // events seen for this connection in the current pass
  // The connection's number in the engine, by which a password verdict
  // finds it; never reused.
  uint64_t id = 0;
  PasswordWait password;
  Connection* pass_next = nullptr;
  IdleTimer timer;
  // The connection counts against the limit of its client address (the
  // address it counts under is counted_address).
  bool address_counted = false;
  IpAddress counted_address;
  // The socket's peer: the client itself, or a listed balancer or proxy
  // whose word on the client is client_ip.
  IpAddress peer_ip;
  ProxyWait proxy = ProxyWait::none;
  bool forwarder = false;  // a listed proxy: each request's X-Forwarded-For names its client
  // The first bytes were looked at for a PROXY header that is not owed.
  bool screened = false;

  // Last, so that the fields above share as few memory pages as they can: a
  // page of a buffer is only made resident once bytes are written into it,
  // and an idle connection or one in its TLS handshake writes none.
  char buffers[2][kBufferSize];
};

// Whether the client's TLS handshake is still to finish.
inline bool handshaking(const Connection& c) { return c.tls_client && !c.tls_ready; }

}  // namespace bastivo
