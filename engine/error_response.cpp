// The engine's own answers to refused requests.
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/engine_internal.h"
#include "engine/log_message.h"

namespace bastivo {

namespace {

// The status line, the extra header line if any, the empty line, then the
// code and the body text, cut to the 512 bytes of response.
int32_t format_response(char (&response)[kErrorResponseSize], int code, const char* reason, const char* extra_header,
                        const char* body_format, va_list args) {
  int n = std::snprintf(response, sizeof response, "HTTP/1.1 %d %s\r\n%s%s\r\n%d ", code, reason, extra_header,
                        extra_header[0] != '\0' ? "\r\n" : "", code);
  if (n < 0) n = 0;
  if (n > static_cast<int>(sizeof response) - 1) n = sizeof response - 1;
  std::vsnprintf(response + n, sizeof response - static_cast<size_t>(n), body_format, args);
  return static_cast<int32_t>(std::strlen(response));
}

}  // namespace

void answer_and_close(int fd, int code, const char* reason, const char* body_format, ...) {
  char response[kErrorResponseSize];
  va_list args;
  va_start(args, body_format);
  const int32_t length = format_response(response, code, reason, "", body_format, args);
  va_end(args);
  // What the client has sent so far is read first: closing a socket with
  // unread bytes resets the connection, and the answer with it.
  char discard[2048];
  for (int i = 0; i < 8 && recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {}
  (void)send(fd, response, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  close(fd);
}

void send_error(Connection& c, int code, const char* reason, const char* extra_header, const char* body_format, ...) {
  char response[kErrorResponseSize];
  va_list args;
  va_start(args, body_format);
  const int32_t length = format_response(response, code, reason, extra_header, body_format, args);
  va_end(args);

  // Nothing the client sent after the refused head goes anywhere.
  RequestChannel& request = c.request;
  const bool refused_head_unsent = request.head_pending && request.head_out == 0;
  request.fill = request.sent = 0;
  request.scan = request.head_start = 0;
  request.head_pending = 0;
  request.body.kind = BodyKind::none;
  request.hold.reset();
  request.upgrade_request = request.upgrade_waiting = false;

  // Requests forwarded before this one may still be answered: the backend
  // learns that nothing more follows, finishes those answers, and the
  // refusal goes out after them.
  if (refused_head_unsent && c.answer.scanner.expected > 0 && c.server.read_fd >= 0 && !c.backend_connecting) {
    std::memcpy(c.refusal.text, response, static_cast<size_t>(length));
    c.refusal.length = static_cast<int16_t>(length);
    c.refusal.behind_answers = true;
    close_write(c.server);
    c.phase = Phase::draining;
    return;
  }
  close_endpoint(c.server);
  c.backend_connecting = false;
  // Whatever the backend still owed will not come; this answer is the last.
  c.answer.awaiting = false;
  c.refusal.behind_answers = false;
  if (!queue_refusal(c, response, length)) {
    // What the backend sent before does not leave room yet: the refusal
    // waits until it does (the backend side is closed, so the loop queues it
    // as soon as the client has taken enough).
    std::memcpy(c.refusal.text, response, static_cast<size_t>(length));
    c.refusal.length = static_cast<int16_t>(length);
    c.phase = Phase::draining;
  }
}

bool append_for_client(Connection& c, const char* response, int32_t length) {
  // The answer follows whatever the backend already sent, through the same
  // buffer towards the client (and so through TLS when the client has it).
  AnswerChannel& out = c.answer;
  if (length < 0 || length > kBufferSize) return false;
  if (out.fill + length > kBufferSize && out.sent > 0) {
    std::memmove(out.buf, out.buf + out.sent, static_cast<size_t>(out.fill - out.sent));
    out.fill -= out.sent;
    out.sent = 0;
  }
  if (out.fill + length > kBufferSize) return false;
  std::memcpy(out.buf + out.fill, response, static_cast<size_t>(length));
  out.fill += length;
  return true;
}

bool queue_refusal(Connection& c, const char* response, int32_t length) {
  // The backend went away before the answers it owed visibly ended: without
  // a byte for the last request, a refusal would read as that request's
  // answer; after an answer that ends at the close or was cut short, it would
  // read as part of that answer's body. The client gets what the backend
  // sent and the close, as it would for that request alone, and asks again.
  if (c.phase == Phase::draining && c.refusal.behind_answers &&
      (c.answer.awaiting || !answers_complete(c.answer.scanner))) {
    length = 0;
  }
  if (!append_for_client(c, response, length)) return false;
  // Closing at once would reset a connection whose client is still sending
  // (an upload, pipelined requests) and the answer would be lost: half-close
  // after the answer and drop what still comes, for a bounded time.
  c.phase = Phase::lingering;
  set_deadline(c, engine_now() + kLingerSeconds);
  return true;
}

}  // namespace bastivo
