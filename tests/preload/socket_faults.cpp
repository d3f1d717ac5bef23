// Loaded into the firewall by tests (LD_PRELOAD) to give it faults and
// limits that the machine does not: each is switched on by an environment
// variable, and without one the calls pass through unchanged.
//
//   BASTIVO_TEST_SEND_BUFFER=N      accepted sockets get SO_SNDBUF N, so what
//                                   a slow client cannot take stays in the
//                                   firewall's own buffer instead of in
//                                   megabytes of kernel queue
//   BASTIVO_TEST_EPOLL_CREATE_FAILS epoll_create1 fails with EMFILE
//   BASTIVO_TEST_EPOLL_WAIT_HANGS   epoll_wait never returns once a client
//                                   has been accepted: an engine thread that
//                                   does not end
#include <dlfcn.h>
#include <errno.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<bool> g_accepted{false};

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int accept4(int fd, sockaddr* addr, socklen_t* length, int flags) {
  static const auto real = next<int (*)(int, sockaddr*, socklen_t*, int)>("accept4");
  const int accepted = real(fd, addr, length, flags);
  if (accepted >= 0) {
    g_accepted.store(true);
    if (const char* size = std::getenv("BASTIVO_TEST_SEND_BUFFER")) {
      const int bytes = std::atoi(size);
      setsockopt(accepted, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
  }
  return accepted;
}

extern "C" int epoll_create1(int flags) {
  static const auto real = next<int (*)(int)>("epoll_create1");
  if (std::getenv("BASTIVO_TEST_EPOLL_CREATE_FAILS") != nullptr) {
    errno = EMFILE;
    return -1;
  }
  return real(flags);
}

extern "C" int epoll_wait(int fd, epoll_event* events, int max, int timeout) {
  static const auto real = next<int (*)(int, epoll_event*, int, int)>("epoll_wait");
  if (g_accepted.load() && std::getenv("BASTIVO_TEST_EPOLL_WAIT_HANGS") != nullptr) {
    for (;;) pause();
  }
  return real(fd, events, max, timeout);
}
