// The client's own address behind a balancer or a proxy: the PROXY header
// a listed balancer sends before a connection's first byte, a PROXY header
// from anyone else refused, and the X-Forwarded-For of a listed forwarder.
//
// A connection starts with its peer as its client (client_ip). Everything
// that names or counts the client (DoS protection, the connection limit,
// the trusted address, learning, the logs, the X-Forwarded-For line sent
// on) reads client_ip, so that what is found here changes all of them at
// once.
#include <errno.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>

#include "engine/engine_internal.h"
#include "engine/forwarded_for.h"
#include "engine/proxy_header.h"

namespace bastivo {

namespace {

constexpr char kProxyReason[] = "BAD_REQUEST:PROXY";

bool transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Refuses a connection for its PROXY header: a plain one is answered 400
// (what it sends after is dropped as after any refusal), a TLS one, which
// cannot be answered before its handshake, is closed. Both are written to
// the attack log without a request line: none was read.
void refuse_proxy(Connection& c) {
  c.proxy = ProxyWait::none;
  if (!c.tls_client) {
    c.request.fill = c.request.sent = c.request.scan = 0;
    apply_verdict(c, bad_request(kProxyReason), Judged::body);
    return;
  }
  count_refused(c, kProxyReason);
  LogEntry entry = log_entry(c, Judged::body);
  entry.status = 400;
  entry.reason = kProxyReason;
  {
    SiteConfig& config = site_config();
    std::lock_guard lock(config.mutex);
    attack_log_write(entry);
  }
  close_endpoint(c.client);
}

// A TLS connection whose first bytes are not a listed balancer's header:
// one that opens with a PROXY signature is refused before any TLS; every
// other goes on to its handshake, which reads the bytes looked at here
// itself.
bool screen_tls(Connection& c) {
  char first[12];
  const ssize_t seen = recv(c.client.read_fd, first, sizeof first, MSG_PEEK);
  if (seen <= 0) return true;  // the handshake step sees the close or the error
  c.proxy = ProxyWait::none;
  if (proxy_signature(Span(first, static_cast<size_t>(seen))) == ProxySignature::yes) {
    refuse_proxy(c);
    return false;
  }
  return true;
}

// A listed balancer's connection: reads its PROXY header into the request
// buffer, never a byte past it, for the bytes after it are the client's own
// (a TLS ClientHello that the session reads from the socket itself). What
// the socket holds is looked at first; bytes that are all header are taken,
// so that a header arriving in pieces does not leave the socket readable
// for nothing.
bool read_header(Connection& c) {
  RequestChannel& request = c.request;
  const int fd = c.client.read_fd;
  const int32_t room = static_cast<int32_t>(kProxyHeaderMax) - request.fill;
  const ssize_t seen = recv(fd, request.buf + request.fill, static_cast<size_t>(room), MSG_PEEK);
  if (seen == 0) {
    close_read(c.client);
    return false;
  }
  if (seen < 0) {
    if (!transient(errno)) close_endpoint(c.client);
    return false;
  }
  ProxyHeader header;
  const ProxyStatus status =
      parse_proxy_header(Span(request.buf, static_cast<size_t>(request.fill + seen)), header);
  if (status == ProxyStatus::invalid) {
    refuse_proxy(c);
    return false;
  }
  const ssize_t take = status == ProxyStatus::done ? static_cast<ssize_t>(header.length) - request.fill : seen;
  // What was looked at is still there: this takes exactly that.
  if (recv(fd, request.buf + request.fill, static_cast<size_t>(take), 0) != take) {
    close_endpoint(c.client);
    return false;
  }
  count_add(loop_counters().bytes_in, static_cast<uint64_t>(take));
  if (status == ProxyStatus::incomplete) {
    request.fill += static_cast<int32_t>(take);
    return false;
  }
  request.fill = 0;
  c.proxy = ProxyWait::none;
  if (!header.local) set_client(c, header.source);
  // The client's own bytes may begin with nothing like a header either.
  if (c.tls_client) c.proxy = ProxyWait::screened_tls;
  return count_client(c) && (c.proxy == ProxyWait::none || screen_tls(c));
}

}  // namespace

void set_client(Connection& c, const IpAddress& client) {
  c.client_ip = client;
  char ip[kIpTextSize];
  format_ip(client, ip);
  RequestChannel& request = c.request;
  request.forwarded_length = static_cast<uint8_t>(
      std::snprintf(request.forwarded, sizeof request.forwarded, "X-Forwarded-For: %s\r\n\r\n", ip));
}

void real_ip_accept(Connection& c, const IpAddress& peer) {
  const EngineSettings& settings = engine_settings();
  c.peer_ip = peer;
  set_client(c, peer);
  const bool trusted = listed(settings.real_ip_from, peer);
  c.forwarder = trusted && !settings.real_ip_proxy_protocol;
  // A TLS client's first bytes are looked at on the socket, before its
  // session reads them; a plain one's where they are read.
  c.screened = c.tls_client;
  if (trusted && settings.real_ip_proxy_protocol) {
    c.proxy = ProxyWait::header;
  } else if (c.tls_client) {
    c.proxy = ProxyWait::screened_tls;
  }
}

bool proxy_step(Connection& c) {
  if (c.client.read_fd < 0) return true;
  switch (c.proxy) {
    case ProxyWait::none: return true;
    case ProxyWait::header: return read_header(c);
    case ProxyWait::screened_tls: return screen_tls(c);
  }
  return true;
}

bool proxy_screen_plain(Connection& c) {
  const ProxySignature signature =
      proxy_signature(Span(c.request.buf, static_cast<size_t>(c.request.fill)));
  if (signature == ProxySignature::no) {
    c.screened = true;
    return true;
  }
  if (signature == ProxySignature::yes) refuse_proxy(c);
  return false;
}

void take_forwarded_client(Connection& c) {
  const ParsedHead& head = c.request.head;
  const HeaderLines& lines = head.lines;
  IpAddress client = c.peer_ip;
  if (lines.forwarded_for_lines == 1) {
    const Span only[] = {lines.forwarded_for};
    client = forwarded_client(only, c.peer_ip, engine_settings().real_ip_from);
  } else if (lines.forwarded_for_lines > 1) {
    Span stored[kHeadersStored];
    int count = 0;
    const int slots = head.header_count < kHeadersStored ? head.header_count : kHeadersStored;
    for (int i = 0; i < slots; ++i) {
      const Span name = head.headers[i].name;
      if (name.size() == 15 && strncasecmp(name.data(), "x-forwarded-for", 15) == 0) {
        stored[count++] = head.headers[i].value;
      }
    }
    // A line past the slots the parser keeps cannot be read in its place:
    // the list as a whole is not known.
    if (count == lines.forwarded_for_lines) {
      client = forwarded_client(std::span<const Span>(stored, static_cast<size_t>(count)), c.peer_ip,
                                engine_settings().real_ip_from);
    }
  }
  set_client(c, client);
}

}  // namespace bastivo
