/*
 * Serves the metrics text over HTTP from a thread of its own, one client at a time. Starting opens
 * a listener and a pipe, and the thread polls both; a byte written to the pipe ends it, and the
 * descriptors are closed after the join. Start and stop hold the lock of the one Server object.
 * The thread gets its descriptors by value and doesn't take that lock, so it can be joined while
 * the lock is held.
 */
#include "base/ipv4.h"
#include "control/metrics_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "config/site_config.h"
#include "control/metrics.h"
#include "engine/log_message.h"

namespace bastivo {

namespace {

// How long one client may take to send its request and take the answer.
constexpr int kClientTimeoutMs = 2000;
// The most of a request head that is read.
constexpr std::size_t kRequestMax = 8192;

// A joinable thread marks the endpoint as started: outside a start or stop in progress, listener
// and wake hold open descriptors just then and are -1 otherwise.
struct Server {
  std::mutex lock;  // start and stop, from the console's or the service's thread
  std::thread thread;
  int listener = -1;
  int wake[2] = {-1, -1};  // written to by stop
  uint32_t address = 0;    // where the endpoint listens while the thread runs
  uint16_t port = 0;
};

Server& server() {
  // Destroyed at process exit, where a thread still joinable would end the process through
  // std::terminate; metrics_server_stop has to come first.
  static Server state;
  return state;
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away or its send timeout passed
    // send may take only part of the data, so the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void answer(int fd, const char* status, const char* type, std::string_view body) {
  std::string head = std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  send_all(fd, head);
  send_all(fd, body);
}

// One client: one request, one answer, then the connection is closed.
void serve_client(int fd) {
  // Split into seconds and microseconds: 2000 ms gives 2 and 0, 1500 would give 1 and 500000. A
  // silent client would otherwise hold up the only thread, and with it a stop waiting to join.
  timeval timeout{kClientTimeoutMs / 1000, (kClientTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::string request;
  char buf[2048];
  while (request.find("\r\n\r\n") == std::string::npos && request.find("\n\n") == std::string::npos) {
    // Tested before each read, so the request can pass the limit by less than one buf.
    if (request.size() >= kRequestMax) {
      answer(fd, "431 Request Header Fields Too Large", "text/plain", "431 Request Header Fields Too Large\n");
      return;
    }
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // Closed, failed or timed out before the head was complete: there is no request to answer.
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
  }
  // For "GET /metrics?x=1 HTTP/1.1" the method becomes "GET", the target "/metrics?x=1" and the
  // path "/metrics".
  const std::string_view line = std::string_view(request).substr(0, request.find_first_of("\r\n"));
  const std::size_t blank = line.find(' ');
  const std::string_view method = line.substr(0, blank);
  // Without the test, npos + 1 would wrap to 0 and make the whole line the target.
  std::string_view target = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
  target = target.substr(0, target.find(' '));
  const std::string_view path = target.substr(0, target.find('?'));
  if (path != "/metrics") {
    answer(fd, "404 Not Found", "text/plain", "404 Not Found: the figures are at /metrics\n");
    return;
  }
  if (method != "GET" && method != "HEAD") {
    answer(fd, "405 Method Not Allowed", "text/plain", "405 Method Not Allowed\n");
    return;
  }
  const std::string body = metrics_text(engine_metrics());
  if (method == "HEAD") {
    // HEAD gives the length a GET would have, so the body is built all the same and only not sent.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    send_all(fd, head);
    return;
  }
  answer(fd, "200 OK", "text/plain; version=0.0.4; charset=utf-8", body);
}

void run(int listener, int wake) {
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
    const int n = poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listener, so a stop goes ahead of a waiting client.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve_client(fd);
    close(fd);
  }
}

void stop_locked(Server& s) {
  // The caller holds s.lock. Without a thread there is nothing to undo, so stopping twice does no
  // harm.
  if (!s.thread.joinable()) return;
  const char byte = 1;
  (void)!write(s.wake[1], &byte, 1);
  // The join comes before the closes: the thread could otherwise poll a descriptor already closed,
  // or its number reused for something else.
  s.thread.join();
  close(s.listener);
  close(s.wake[0]);
  close(s.wake[1]);
  s.listener = s.wake[0] = s.wake[1] = -1;
}

}  // namespace

bool metrics_server_start(uint32_t address, uint16_t port, uint16_t site_port, std::string& error) {
  Server& s = server();
  std::lock_guard lock(s.lock);
  // The old endpoint goes first, which frees its port for the new one; if a later step fails, no
  // endpoint is left running.
  stop_locked(s);
  char where[32];
  char ip[16];
  format_ipv4(address, ip);
  std::snprintf(where, sizeof where, "%s:%u", ip, static_cast<unsigned>(port));
  // The site listens on every address of its port: the figures are never
  // offered beside the site.
  if (port == site_port) {
    error = std::string("the metrics endpoint ") + where + " would share the site's port";
    return false;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int on = 1;
  // Lets bind succeed while connections of an endpoint just stopped still linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(address);
  addr.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    error = std::string("cannot listen on ") + where + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  if (pipe2(s.wake, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  s.listener = fd;
  s.address = address;
  s.port = port;
  try {
    s.thread = std::thread(run, s.listener, s.wake[0]);
  } catch (const std::system_error&) {
    error = "cannot start the metrics thread";
    // The thread never became joinable, so stop_locked would return early; the descriptors have to
    // be closed here.
    close(s.listener);
    close(s.wake[0]);
    close(s.wake[1]);
    s.listener = s.wake[0] = s.wake[1] = -1;
    return false;
  }
  return true;
}

void metrics_server_stop() {
  Server& s = server();
  std::lock_guard lock(s.lock);
  stop_locked(s);
}

void metrics_server_for_run() {
  SiteConfig& config = site_config();
  bool enable;
  uint32_t address;
  uint16_t port;
  uint16_t site_port;
  {
    // Only the copying is done under this lock. Stopping joins the serving thread, which takes the
    // same lock in engine_metrics, so holding it that long could deadlock.
    std::lock_guard lock(config.mutex);
    enable = config.metrics_enable != 0;
    address = config.metrics_address;
    port = config.metrics_port;
    site_port = config.ssl_enable ? config.tls_port : config.listen_port;
  }
  if (!enable) {
    metrics_server_stop();
    return;
  }
  {
    // A reload that left <metrics> as it was keeps the endpoint as it is.
    Server& s = server();
    // Released at the end of the block, since metrics_server_start takes the same lock and a
    // std::mutex can't be locked twice by one thread.
    std::lock_guard lock(s.lock);
    if (s.thread.joinable() && s.address == address && s.port == port && port != site_port) return;
  }
  std::string error;
  if (!metrics_server_start(address, port, site_port, error)) {
    log_message(1, "Metrics: %s; the engine runs without its metrics endpoint", error.c_str());
  }
}

}  // namespace bastivo
