// The TLS tests listen on port 443. So that they never meet whatever else
// holds that port on the machine (a web server, another run of these tests),
// each test program runs in a network namespace of its own, holding only a
// loopback interface: the client, the firewall and the backend all live in
// it, and they inherit it from this process.
#include "tests/e2e_tls/private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace bastivo::test {

namespace {

std::string g_failure = "the network namespace was never set up";

bool write_text(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Enters a new network namespace; without the privilege for that, inside a
// new user namespace that maps this user to root. Returns an empty text on
// success, else what failed.
std::string enter_namespace() {
  if (unshare(CLONE_NEWNET) == 0) return {};
  const int direct = errno;
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    return std::string("unshare(CLONE_NEWNET): ") + std::strerror(direct) +
           "; unshare(CLONE_NEWUSER | CLONE_NEWNET): " + std::strerror(errno);
  }
  if (!write_text("/proc/self/setgroups", "deny") || !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return std::string("mapping the user into the new user namespace: ") + std::strerror(errno);
  }
  return {};
}

// A new namespace's loopback interface is down.
std::string bring_loopback_up() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string failure;
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    failure = std::string("SIOCGIFFLAGS lo: ") + std::strerror(errno);
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) failure = std::string("SIOCSIFFLAGS lo: ") + std::strerror(errno);
  }
  close(fd);
  return failure;
}

}  // namespace

void enter_private_network() {
  g_failure = enter_namespace();
  if (g_failure.empty()) g_failure = bring_loopback_up();
}

const std::string& private_network_failure() { return g_failure; }

}  // namespace bastivo::test

// Before anything else: unshare(CLONE_NEWUSER) needs a process with a single
// thread.
int main(int argc, char** argv) {
  bastivo::test::enter_private_network();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
