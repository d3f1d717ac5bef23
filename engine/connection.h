// The engine's per-client record and its two buffered socket sides.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <climits>
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "base/list.h"
#include "config/site_config.h"
#include "engine/framing.h"
#include "engine/head_parser.h"

struct ssl_st;

namespace bastivo {

struct RuleEntry;

constexpr int kBufferSize = 16384;

// One buffered side of a connection.
//
// buf is linear: bytes are appended at fill and forwarded from sent; once
// sent reaches fill both go back to 0. A full buffer (fill == kBufferSize)
// takes its socket out of the read interest until the other side has taken
// what it holds.
//
// read_fd and write_fd are the same socket; each is -1 once that direction is
// closed, so a half-closed side keeps the other direction. The socket itself
// is closed when both are -1 (close_endpoint).
//
// buf is kBufferSize bytes of the Connection's own storage.
struct Endpoint {
  int read_fd = -1;
  int write_fd = -1;
  ssl_st* tls = nullptr;  // client side with TLS only
  bool faces_client = false;  // the client side: its bytes are counted as traffic
  int32_t fill = 0;
  int32_t sent = 0;
  uint32_t watched = 0;  // readiness events currently registered for the socket
  char* buf = nullptr;
};

struct Connection;

// Position of a connection among the engine's idle deadlines.
struct DeadlineLink : ListLink {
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

// An access log line in the combined or JSON format, made when its request
// was let through, waiting for the end of its answer.
struct PendingLine {
  std::string head;  // up to the answer's figures
  std::string tail;  // after them, with the line end
  uint64_t since_us = 0;  // steady_us() when the request was let through
  uint32_t answer = 0;    // the number of its answer among the backend's (AnswerScanner::answers)
};

struct Connection : ListLink {
  Connection() {
    server.buf = buffers[0];
    client.buf = buffers[1];
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sockaddr_in client_addr{};
  Endpoint server;  // backend side; -1 until the backend is connected
  Endpoint client;
  ParsedHead head;
  Span path;
  Span query;
  Span authorization;
  Span cookie;
  Span user_agent;
  Span referer;
  int64_t idle_deadline = 0;
  char user[32] = {};
  int32_t head_pending = 0;     // a parsed head waits to be sent to the backend
  uint32_t request_count = 0;   // request heads parsed on this connection
  int8_t tls_ready = 0;         // the TLS handshake has finished
  // The client speaks TLS. Its session is made when its first bytes arrive,
  // so that a client that only connects costs no TLS state.
  bool tls_client = false;

  // Engine bookkeeping.
  Phase phase = Phase::open;
  bool backend_connecting = false;  // non-blocking connect under way
  bool backend_done = false;        // the backend has closed or failed; no new requests
  bool client_shut = false;         // lingering: our side of the client is shut down
  bool leading_line_skipped = false;  // the empty line before the current request line is gone
  // A head went out and the backend has sent no byte since: at the idle
  // deadline the client is told that the backend did not answer.
  bool awaiting_answer = false;
  uint64_t answer_wait_since = 0;  // steady_us() when awaiting_answer turned true
  // The client buffer's examined region: bytes in [client.sent, scan) are
  // cleared for forwarding (a checked head and body bytes), bytes from scan
  // to client.fill are not yet examined.
  int32_t scan = 0;
  int32_t head_start = 0;  // offset of the pending head in client.buf
  int32_t head_out = 0;    // bytes of the rebuilt pending head already sent
  Framing body;            // framing of the current request's body
  uint64_t body_left = 0;  // BodyKind::length: body bytes not yet examined
  ChunkScanner chunks;     // BodyKind::chunked
  int32_t trailer_held = 0;  // chunked: bytes of the trailer section scanned and held at scan
  // "X-Forwarded-For: a.b.c.d\r\n\r\n", made at accept; each head sent ends
  // it with its own line end.
  char forwarded[48] = {};
  uint8_t forwarded_length = 0;
  uint32_t heads_sent = 0;    // request heads forwarded on the current backend connection
  // Where the backend's answers to them end, as far as the client can tell.
  AnswerScanner answers;
  uint64_t bytes_to_backend = 0;  // written to the backend (activity)
  // Bytes the kernel still held for the peers when the deadline last passed;
  // a peer that takes them is not idle.
  int32_t queued_at_deadline = INT32_MAX;
  char refusal[512];          // draining: the response that follows the backend's answers
  int16_t refusal_length = 0;
  // draining: the refusal waits behind answers the backend still owes.
  bool behind_answers = false;
  uint32_t ready = 0;         // events seen for this connection in the current pass
  // Password checks made off the loop (auth_workers.h): the connection's
  // number in the engine, and whether its current head waits for a
  // verdict. The verdict is kept for the one check that asked for it.
  uint64_t id = 0;
  bool auth_waiting = false;
  bool auth_verdict_set = false;
  bool auth_verdict_ok = false;
  unsigned char auth_verdict_key[32] = {};
  Connection* pass_next = nullptr;
  DeadlineLink deadline;
  // The connection counts against the limit of its client address (the
  // address it counts under is counted_address).
  bool address_counted = false;
  IpAddress counted_address;
  // Lines of the combined or JSON access log waiting for their answers,
  // oldest first: a ring whose strings keep their room, so that a kept
  // connection makes its lines without allocating.
  std::vector<PendingLine> pending_lines;
  // While a refusal is logged: the rule that made it, when one did.
  const RuleEntry* refusing_rule = nullptr;
  uint32_t pending_first = 0;
  uint32_t pending_count = 0;
  // WebSocket: the pending head is a handshake (upgrade_request); once it
  // went out, what the client sends waits unread for the backend's answer
  // (upgrade_waiting); after a 101 the connection is a tunnel: bytes go
  // both ways as they are, and no head is parsed on it again.
  bool upgrade_request = false;
  bool upgrade_waiting = false;
  bool tunnel = false;

  // Last, so that the fields above share as few memory pages as they can: a
  // page of a buffer is only made resident once bytes are written into it,
  // and an idle connection or one in its TLS handshake writes none.
  char buffers[2][kBufferSize];
};

// Whether the client's TLS handshake is still to finish.
inline bool handshaking(const Connection& c) { return c.tls_client && !c.tls_ready; }

}  // namespace bastivo
