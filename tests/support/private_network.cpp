// Test programs that listen on fixed ports (443) or need addresses of their
// own run in a network namespace of their own, holding only a loopback
// interface: the client, the firewall and the backend all live in it, and
// they inherit it from this process.
#include "tests/support/private_network.h"

#include <fcntl.h>
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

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

std::string add_loopback_address(const std::string& address) {
  unsigned char bytes[16];
  const bool v6 = inet_pton(AF_INET6, address.c_str(), bytes) == 1;
  if (!v6 && inet_pton(AF_INET, address.c_str(), bytes) != 1) return address + " is no address";
  const unsigned index = if_nametoindex("lo");
  if (index == 0) return std::string("if_nametoindex lo: ") + std::strerror(errno);
  // RTM_NEWADDR with the address as IFA_LOCAL and IFA_ADDRESS, a host
  // prefix, on lo.
  struct {
    nlmsghdr header;
    ifaddrmsg message;
    char attributes[64];
  } request{};
  const std::size_t size = v6 ? 16 : 4;
  request.header.nlmsg_type = RTM_NEWADDR;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
  request.header.nlmsg_seq = 1;
  request.message.ifa_family = static_cast<unsigned char>(v6 ? AF_INET6 : AF_INET);
  request.message.ifa_prefixlen = static_cast<unsigned char>(v6 ? 128 : 32);
  request.message.ifa_scope = RT_SCOPE_UNIVERSE;
  request.message.ifa_index = index;
  std::size_t length = NLMSG_LENGTH(sizeof request.message);
  for (const unsigned short type : {IFA_LOCAL, IFA_ADDRESS}) {
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(length));
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(attribute), bytes, size);
    length = NLMSG_ALIGN(length) + RTA_ALIGN(attribute->rta_len);
  }
  request.header.nlmsg_len = static_cast<unsigned>(length);
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return std::string("socket(AF_NETLINK): ") + std::strerror(errno);
  std::string failure;
  char reply[512];
  if (send(fd, &request, length, 0) != static_cast<ssize_t>(length)) {
    failure = std::string("RTM_NEWADDR: ") + std::strerror(errno);
  } else {
    const ssize_t n = recv(fd, reply, sizeof reply, 0);
    const auto* answer = reinterpret_cast<const nlmsghdr*>(reply);
    if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))) || answer->nlmsg_type != NLMSG_ERROR) {
      failure = "RTM_NEWADDR: no answer";
    } else if (const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(answer))->error;
               error != 0 && error != EEXIST) {  // EEXIST: given before, by a suite set up again
      failure = "adding " + address + " to lo: " + std::strerror(error);
    }
  }
  close(fd);
  return failure;
}

}  // namespace bastivo::test

