// Loaded into the firewall by tests (LD_PRELOAD): every accepted client
// socket gets a small fixed send buffer, so that what the firewall cannot
// hand to a slow client stays in its own buffer instead of in megabytes of
// kernel queue, and a test can reach the states of that buffer at will.
#include <dlfcn.h>
#include <sys/socket.h>

namespace {

using Accept4 = int (*)(int, sockaddr*, socklen_t*, int);

void shrink(int fd) {
  if (fd < 0) return;
  const int size = 4096;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

}  // namespace

extern "C" int accept4(int fd, sockaddr* addr, socklen_t* length, int flags) {
  static const auto real = reinterpret_cast<Accept4>(dlsym(RTLD_NEXT, "accept4"));
  const int accepted = real(fd, addr, length, flags);
  shrink(accepted);
  return accepted;
}
