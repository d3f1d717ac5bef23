// What the engine's files share among themselves; nothing outside engine/
// includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/ip_network.h"

#include "checks/verdict.h"
#include "engine/connection.h"
#include "engine/loop_counters.h"
#include "engine/request_logs.h"

namespace bastivo {

// Results of the endpoint transfer calls beyond a byte count.
constexpr long kWouldBlock = -1;  // nothing can move now; wait for readiness
constexpr long kFailed = -2;      // the socket failed; the endpoint was closed

// Reads what fits into into.buf at into.fill from e's socket. Returns the
// bytes read (added to fill), 0 when the peer closed its side (the read
// direction is then closed), kWouldBlock, or kFailed (the endpoint is then
// closed).
long pull(Endpoint& e, Buffer& into);

// Sends from.buf[from.sent, limit) on to. Returns the bytes sent (added to
// from.sent; both reset to 0 once everything was sent), kWouldBlock, or
// kFailed (to is then closed).
long push(Buffer& from, Endpoint& to, int32_t limit);

// As push up to from.fill, on a plain socket to. With look_further, what
// source's socket (the one from is filled from) still has queued beyond what
// from holds goes out in the same call: it is looked at (MSG_PEEK) into a
// scratch buffer of the engine thread and dropped from the socket as far as
// to took it; the rest stays queued there. further points at the bytes so
// moved and further_moved counts them (0 when none), until the next call.
long push_with_queued(Buffer& from, Endpoint& source, Endpoint& to, bool look_further, const char*& further,
                      long& further_moved);
// How much push_with_queued looks at beyond what is held.
constexpr long kFurtherSize = 3 * kBufferSize;

// Closes whichever directions of the endpoint are still open, shutting its
// TLS session down first; both handles become -1.
void close_endpoint(Endpoint& e);

// Ends the read direction only (the peer sent its FIN).
void close_read(Endpoint& e);

// Sends our FIN on the endpoint and closes the write direction only.
void close_write(Endpoint& e);

// Closes both endpoints, unlinks the record from every engine list and frees
// it.
void disconnect(Connection* c);

// Moves the connection's idle deadline and keeps the deadline order.
void set_deadline(Connection& c, int64_t deadline);

// The client sent bytes: parse, check and route whatever they complete.
// A head whose password is being verified off the loop leaves the
// connection waiting (password.waiting) until engine_await_password
// delivers the verdict; its bytes stay as they are.
void handle_request(Connection& c);

// Moves the request channel's unexamined bytes to the start of its buffer.
// Only called when everything before them has been forwarded.
void compact(RequestChannel& request);

// Clears the bytes of a chunked body that have arrived, holding its trailer
// section back until the whole of it is there and has been checked as head
// lines are. Returns true once the body is complete, false while more is
// expected or after refusing the request.
bool examine_chunked_body(Connection& c);

// Hands the slow check of password against secret to the workers for c.
// Returns false when c's address may not have another one now (the check
// then fails at once); true when c now waits for the verdict.
bool engine_await_password(Connection& c, Span password, Span secret, const unsigned char* key);

// Sends what of the pending head (rebuilt with the X-Forwarded-For line) the
// backend takes, followed by the body bytes already cleared.
void send_head(Connection& c);

// Opens a non-blocking connection to the backend. Returns the socket (the
// connect may still be under way: c.backend_connecting) or -1.
int connect_backend(Connection& c);

// The backend could not be reached for the current request: answers 502.
void answer_backend_unreachable(Connection& c);
// The backend took the request (or its connect) and has not sent a byte
// within ttl: reports it and answers 504.
void answer_backend_timeout(Connection& c);

// Completes a connect that was under way once the socket turned writable.
// Returns 0 when connected, 1 when it failed and the connect to the
// backend's next address is under way, -1 when it failed and there is none
// (the backend side is closed, the client answered 502).
int finish_connect(Connection& c);

// Forwards what the backend may take: the pending head, then cleared body
// bytes, and examines further requests once their predecessor went out.
void forward_to_backend(Connection& c);

// The backend has sent bytes while the client's WebSocket handshake waits
// for its answer. After a 101 the connection becomes a tunnel; after any
// other answer, seen to its end, the client's held bytes are read as
// requests again. Does nothing while the answer is still incomplete.
void settle_upgrade(Connection& c);

// What becomes of the body of a head that passed: whether the engine holds
// it for the rules that read bodies, and how.
struct BodyPlan {
  bool inspect = false;
  Span content_type;             // the head's Content-Type value
  bool expect_continue = false;  // Expect: 100-continue
  uint64_t limit = 0;            // body_limit
  bool pass = false;             // body_over_limit="pass"
  int64_t budget = 0;            // body_budget
};

// Fills plan for the body framing announces; a refusal when the head alone
// tells that the body cannot pass (two Content-Type lines, a type the
// parser would read otherwise than the backend, a Content-Length past the
// limit of a type whose every byte counts, unless the site passes it).
// The caller holds config.mutex.
Verdict plan_body(const RequestFacts& facts, const ParsedHead& head, const Framing& framing, const SiteConfig& config,
                  BodyPlan& plan);

// The head at the start of the request channel passed and its body is to be
// held: makes the connection's hold, in the waiting stage (the head's
// Expect line is taken out when the engine answers it itself).
void begin_body_hold(Connection& c, const BodyPlan& plan);

// Reads what has come of a held body. Returns true once the hold is over
// (the head and what was held may go, and the rest of the body passes);
// false while it waits for the budget or more of the body, or after a
// refusal.
bool hold_body(Connection& c);

// Sends what was held after the head. Returns true once all of it went out.
bool send_held(Connection& c);

// Bytes of a body that passes, about to be cleared for the backend, for the
// parser when it still reads (a multipart body's fields after its files);
// body_end: they end the body. Returns false after a refusal: the backend
// connection is then reset and the client answered.
bool inspect_passing(Connection& c, const char* data, std::size_t length, bool body_end);

// The size of the buffer an error response is built in; what does not fit
// is cut off.
constexpr int kErrorResponseSize = 512;

// Answers the client with an error response after whatever the backend
// already sent, closes the backend side and turns the connection into a
// lingering close.
void send_error(Connection& c, int code, const char* reason, const char* extra_header, const char* body_format, ...)
    __attribute__((format(printf, 5, 6)));

// Answers a client the engine keeps no connection for (one over its
// address's limit) with an error response of the same form, sent once
// without waiting, and closes the socket.
void answer_and_close(int fd, int code, const char* reason, const char* body_format, ...)
    __attribute__((format(printf, 4, 5)));

// What a verdict is about: the connection's current head; a head whose
// body is then held, which is accepted only once its body has passed
// (accept_held_body); or what follows a head (its body and trailer
// section), whose log lines carry the request line only where a held body
// kept a copy of it: by then the head's bytes may have gone out and been
// replaced.
enum class Judged : uint8_t { head, held_head, body };

// The log line of what the verdict is about: the client's address, the user
// and the request line when it is known. Status and reason are the caller's.
LogEntry log_entry(const Connection& c, Judged about);

// The request of entry goes to the backend: counted and logged as
// accepted. head_out: its head has gone out already, so its answer is the
// last one the backend was asked for. The caller holds config.mutex.
void accept_request(Connection& c, LogEntry& entry, bool head_out);

// The held body of the current request has passed, or nothing reads the
// rest of it: the request is accepted, once.
void accept_held_body(Connection& c);

// A chunked body's trailer section has passed: a request whose body was
// held is accepted now, and its hold ends once what it held has gone out.
void held_body_passed(Connection& c);

// A body that waited for room in the body budget until its deadline: the
// client is answered as for any request the engine could not have answered
// in time, and the administrator told why.
void answer_body_wait_timeout(Connection& c);

// While the engine only detects, a refusal by the rules (403) becomes a
// detection; DoS protection, like the framing and authentication, still
// acts.
void apply_detection_only(Verdict& verdict);

// Carries out verdict on the connection's current request. A refusal is
// counted (when the request checks made it), logged (when it has a reason)
// and answered with send_error, and the request goes no further; a
// detection is logged as an attack; a head that goes on is counted and
// logged as accepted (a held head only once its body has passed). Returns whether the request goes on (false for
// pending: nothing is done yet).
bool apply_verdict(Connection& c, const Verdict& verdict, Judged about);

// A refusal with 400 "Bad Request" (text as the answer's text, "Bad
// request" when null) and reason in the attack log.
Verdict bad_request(const char* reason, const char* text = nullptr);

// Appends a built response to what goes to the client, after what the
// backend sent. Returns false, with nothing changed but the buffer moved to
// its start, when it does not fit.
bool append_for_client(Connection& c, const char* response, int32_t length);

// Queues a built response for the client after what the backend sent and
// turns the connection into a lingering close. Returns false when the
// response does not fit yet; the connection is then as it was, and the
// caller waits for the client to take more.
bool queue_refusal(Connection& c, const char* response, int32_t length);

// How long a refused client may keep sending before the connection is closed
// for good, in seconds.
constexpr int kLingerSeconds = 2;

// The number of the event loop the calling thread runs (0 outside the
// loops).
extern thread_local int engine_loop_index;

// The counters of the loop that runs the calling code.
inline LoopCounters& loop_counters() { return loop_counters_of[engine_loop_index]; }

// Counts the refusal of the connection's current request for reason (its
// attack log text).
void count_refused(const Connection& c, const char* reason);

// Microseconds of a steady clock, for the backend latency.
uint64_t steady_us();

// Engine settings taken when the engine starts.
struct EngineSettings {
  bool ssl = false;          // TLS on the client side
  bool site_auth = false;    // site-wide Basic authentication
  bool detect_only = false;  // the rule checks log what they would refuse and pass it
  // Slow password hashes go to the workers (the loop watches their eventfd);
  // otherwise, outside a running engine, they are verified in place.
  bool auth_workers = false;
  bool get_body_allowed = false;        // a GET or HEAD request may carry a body
  uint32_t max_connections_per_ip = 0;  // 0: no limit
  // The balancers and proxies whose word on the client is taken, and
  // whether they send a PROXY header (<real-ip>, real_ip.cpp).
  bool real_ip_proxy_protocol = false;
  std::vector<IpNetwork> real_ip_from;
  uint32_t max_tls_handshakes = 0;      // TLS sessions in their handshake at once; 0: no limit
};
const EngineSettings& engine_settings();

// The client's own address behind a balancer or a proxy (real_ip.cpp).

// Sets what a new connection from peer waits for before its first request:
// a listed balancer's PROXY header, or, from anyone else over TLS, a look
// at its first bytes for one; and whether the peer is a listed forwarder.
void real_ip_accept(Connection& c, const IpAddress& peer);

// The client's first bytes while the connection waits for a PROXY header
// or a look at them (c.proxy). Returns true when the connection goes on in
// this pass (the header is read, or none is owed); false while it waits for
// more, or after refusing it or closing it.
bool proxy_step(Connection& c);

// A plain connection's first bytes, before its first head is parsed:
// false while they may still become a PROXY header, or after refusing one
// (a PROXY header is only taken from a listed balancer, before anything
// else); true once they cannot.
bool proxy_screen_plain(Connection& c);

// A listed forwarder's request: its client is the one X-Forwarded-For
// names (forwarded_for.h), or the peer.
void take_forwarded_client(Connection& c);

// Makes client the connection's client, and the X-Forwarded-For line sent
// with its heads name it.
void set_client(Connection& c, const IpAddress& client);

// Counts the connection against the limit of its client, now known (a
// listed peer's connections are not counted at accept). Returns true when
// it may go on; false after refusing it as accept refuses one over the
// limit: 503 on a plain connection, closed before a TLS handshake.
bool count_client(Connection& c);

}  // namespace bastivo
