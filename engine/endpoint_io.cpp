// Moving bytes between a socket and a channel's buffer.
#include <errno.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "engine/engine_internal.h"
#include "engine/tls.h"

namespace bastivo {

namespace {

bool transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

long pull(Endpoint& e, Buffer& into) {
  if (e.read_fd < 0) return kFailed;
  const int room = kBufferSize - into.fill;
  if (room <= 0) return kWouldBlock;
  if (e.tls != nullptr) {
    long n = tls_read(e, into.buf + into.fill, room);
    if (n > 0) {
      into.fill += static_cast<int32_t>(n);
      count_add(loop_counters().bytes_in, static_cast<uint64_t>(n));
    }
    return n;
  }
  ssize_t n = recv(e.read_fd, into.buf + into.fill, static_cast<size_t>(room), 0);
  if (n > 0) {
    into.fill += static_cast<int32_t>(n);
    if (e.faces_client) count_add(loop_counters().bytes_in, static_cast<uint64_t>(n));
    return n;
  }
  if (n == 0) {
    close_read(e);
    return 0;
  }
  if (transient(errno)) return kWouldBlock;
  close_endpoint(e);
  return kFailed;
}

long push(Buffer& from, Endpoint& to, int32_t limit) {
  const int32_t n = limit - from.sent;
  if (n <= 0) return 0;
  if (to.write_fd < 0) return kFailed;
  long sent;
  if (to.tls != nullptr) {
    sent = tls_write(to, from.buf + from.sent, n);
    if (sent < 0) return sent;
  } else {
    ssize_t r = send(to.write_fd, from.buf + from.sent, static_cast<size_t>(n), MSG_NOSIGNAL);
    if (r < 0) {
      if (transient(errno)) return kWouldBlock;
      close_endpoint(to);
      return kFailed;
    }
    sent = r;
  }
  if (to.faces_client) count_add(loop_counters().bytes_out, static_cast<uint64_t>(sent));
  from.sent += static_cast<int32_t>(sent);
  if (from.sent == from.fill) from.sent = from.fill = 0;
  return sent;
}

long push_with_queued(Buffer& from, Endpoint& source, Endpoint& to, bool look_further, const char*& further,
                      long& further_moved) {
  // Three more buffers: with the one held, a typical large answer goes out
  // in one send, so the client is woken once rather than once for every
  // 16 KiB.
  static thread_local char scratch[kFurtherSize];
  further_moved = 0;
  const int32_t held = from.fill - from.sent;
  if (held <= 0) return 0;
  if (to.write_fd < 0) return kFailed;
  iovec parts[2] = {{from.buf + from.sent, static_cast<size_t>(held)}, {scratch, 0}};
  int count = 1;
  if (look_further && source.read_fd >= 0) {
    const ssize_t queued = recv(source.read_fd, scratch, sizeof scratch, MSG_PEEK | MSG_DONTWAIT);
    if (queued > 0) {
      parts[1].iov_len = static_cast<size_t>(queued);
      count = 2;
    }
  }
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = static_cast<size_t>(count);
  const ssize_t sent = sendmsg(to.write_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0) {
    if (transient(errno)) return kWouldBlock;
    close_endpoint(to);
    return kFailed;
  }
  if (to.faces_client) count_add(loop_counters().bytes_out, static_cast<uint64_t>(sent));
  if (sent <= held) {
    from.sent += static_cast<int32_t>(sent);
    if (from.sent == from.fill) from.sent = from.fill = 0;
    return sent;
  }
  from.sent = from.fill = 0;
  // Dropped without a copy; these bytes are the ones just sent.
  const ssize_t beyond = sent - held;
  const ssize_t dropped = recv(source.read_fd, scratch, static_cast<size_t>(beyond), MSG_TRUNC | MSG_DONTWAIT);
  if (dropped != beyond) {
    // Cannot happen while this thread alone reads the socket; were it to,
    // the stream would be broken, so both sides go.
    close_endpoint(source);
    close_endpoint(to);
    return kFailed;
  }
  further = scratch;
  further_moved = static_cast<long>(beyond);
  return sent;
}

void close_endpoint(Endpoint& e) {
  const int fd = e.write_fd >= 0 ? e.write_fd : e.read_fd;
  if (e.tls != nullptr) tls_close(e);
  if (fd >= 0) close(fd);
  e.read_fd = e.write_fd = -1;
  // Closing the socket takes it out of the readiness set.
  e.watched = 0;
}

void close_read(Endpoint& e) {
  if (e.write_fd < 0) {
    close_endpoint(e);
    return;
  }
  e.read_fd = -1;
}

void close_write(Endpoint& e) {
  if (e.write_fd < 0) return;
  if (e.read_fd < 0) {
    close_endpoint(e);
    return;
  }
  if (e.tls != nullptr) tls_notify_close(e);
  shutdown(e.write_fd, SHUT_WR);
  e.write_fd = -1;
}

}  // namespace bastivo
