/*
 * Serves HTTP with one accepting thread and one thread per connection. A /slow answer sends its
 * first part, then blocks on a condition variable until released_ is set; the flag is never
 * cleared, so later /slow answers go out without a pause. The flag and the connection list are
 * shared under lock_. Destruction wakes and joins the threads before it closes their sockets.
 */
#include "tests/support/trickle_origin.h"

#include "tests/support/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace bastivo::test {

namespace {

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// The first part is capped at the body's size: with a 10-byte body and first_part 50, all 10 bytes
// go at once and the rest is empty.
TrickleOrigin::TrickleOrigin(std::string body, std::size_t first_part)
    : body_(std::move(body)), first_part_(std::min(first_part, body_.size())) {
  listener_ = listen_on_free_port(INADDR_LOOPBACK, port_);
  if (listener_ < 0) return;
  acceptor_ = std::thread([this] { accept_loop(); });
}

TrickleOrigin::~TrickleOrigin() {
  stopping_.store(true);
  release();
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  // The acceptor ends first, so that no connection or thread is added while the lists are walked
  // below.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard guard(lock_);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without holding lock_, which a serving thread must retake to leave its wait.
  // Descriptors are closed only afterwards, when no thread can still use them.
  for (std::thread& t : threads_) t.join();
  for (int fd : connections_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
}

void TrickleOrigin::release() {
  std::lock_guard guard(lock_);
  released_ = true;
  released_signal_.notify_all();
}

void TrickleOrigin::accept_loop() {
  while (!stopping_.load()) {
    pollfd p{listener_, POLLIN, 0};
    // The 100 ms limit lets the loop notice stopping_ even when nobody connects.
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard guard(lock_);
    connections_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void TrickleOrigin::serve(int fd) {
  std::string in;
  char buf[4096];
  while (!stopping_.load()) {
    const std::size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    const std::string head = in.substr(0, end + 4);
    in.erase(0, end + 4);
    // The space after the target makes the match exact: /slow?x=1 gets the short answer.
    if (head.rfind("GET /slow ", 0) != 0) {
      static const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n";
      if (!send_all(fd, kOk, sizeof kOk - 1)) return;
      continue;
    }
    const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n" +
                              body_.substr(0, first_part_);
    // Counted before the bytes leave: a client that has read them may ask
    // at once how many downloads began.
    started_.fetch_add(1);
    if (!send_all(fd, first.data(), first.size())) return;
    {
      std::unique_lock guard(lock_);
      released_signal_.wait(guard, [this] { return released_; });
    }
    if (!send_all(fd, body_.data() + first_part_, body_.size() - first_part_)) return;
  }
}

}  // namespace bastivo::test
