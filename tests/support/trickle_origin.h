// A backend whose answers to one target arrive in two parts with a pause
// the test ends: a download that is certainly in flight while the test
// reloads or stops the firewall, whatever the sockets buffer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bastivo::test {

class TrickleOrigin {
 public:
  // Listens on 127.0.0.1 at a free port. A GET of /slow is answered with a
  // Content-Length of body's size, the head and the first first_part bytes
  // of body at once, and the rest once release() is called; any other
  // target gets "ok" at once. Connections are kept alive.
  TrickleOrigin(std::string body, std::size_t first_part);
  // Releases what waits, closes the listener and every connection, and
  // joins its threads.
  ~TrickleOrigin();
  TrickleOrigin(const TrickleOrigin&) = delete;
  TrickleOrigin& operator=(const TrickleOrigin&) = delete;

  uint16_t port() const { return port_; }
  // How many answers to /slow have sent their first part.
  int started() const { return started_.load(); }
  // Lets every answer to /slow send the rest of its body.
  void release();

 private:
  void accept_loop();
  void serve(int fd);

  std::string body_;
  std::size_t first_part_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> started_{0};
  std::mutex lock_;
  std::condition_variable released_signal_;
  bool released_ = false;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace bastivo::test
